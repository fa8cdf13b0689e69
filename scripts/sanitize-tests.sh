#!/usr/bin/env bash
# Builds Twinlark and every test with AddressSanitizer and UndefinedBehaviorSanitizer (-DTWINLARK_SANITIZE=ON) in
# build-sanitize/ and runs the tests; any finding fails the test that met it. Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# Line tables only (-g1): enough for file and line in every report, and a fraction of the disk full debug info takes.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWINLARK_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake --build build-sanitize --parallel "$(nproc)"
export QT_QPA_PLATFORM=offscreen
# intercept_tls_get_addr=0: this compiler's leak checker crashes at exit ("Tracer caught signal 11") reading the
# dynamic TLS of libraries loaded late (Qt's image plug-ins); the program's own code has no dynamic TLS.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd build-sanitize && ctest --output-on-failure --parallel "$(nproc)" "$@"
