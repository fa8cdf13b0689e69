#!/usr/bin/env bash
# The result grid's benchmark: 200,000 rows from a real scan, first paint after the scan's end and a scroll
# from end to end (see grid_bench.cpp). Build first (cmake --build build). Under a virtual X display when
# xvfb-run is there, else on the offscreen platform. Extra arguments go to the tool (--pairs N, --fresh).
set -euo pipefail
cd "$(dirname "$0")/../.."
tool="${TWINLARK_BUILD:-build}/tools/scan-ui/twinlark-grid-bench"
if command -v xvfb-run >/dev/null; then
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" "$tool" "$@"
else
  QT_QPA_PLATFORM=offscreen "$tool" "$@"
fi
