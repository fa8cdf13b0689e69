#!/usr/bin/env bash
# Installs what is missing, builds Twinlark (the program and what it needs, not the tests or developer tools;
# ./test.sh builds those) and starts it. Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The job count: CMAKE_BUILD_PARALLEL_LEVEL when set, else one compiler per core.
cmake --build build --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target twinlark
exec ./build/src/twinlark "$@"
