#!/usr/bin/env bash
# Installs what is missing, builds Twinlark with its tests and runs them all.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel
export QT_QPA_PLATFORM=offscreen
cd build && ctest --output-on-failure --parallel "$(nproc)" "$@"
