#!/usr/bin/env bash
# Installs what is missing, builds Twinlark with its tests and runs them all.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The job count: CMAKE_BUILD_PARALLEL_LEVEL when set, else one compiler per core; CTEST_PARALLEL_LEVEL likewise
# sets how many tests run at once.
cmake --build build --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export QT_QPA_PLATFORM=offscreen
cd build && ctest --output-on-failure --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@"
