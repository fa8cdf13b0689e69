#!/usr/bin/env bash
# Screenshots of a scan in the main window (step 1, step 2 during and after the scan, step 3 with the results and
# the chart) under a virtual X display, into the folder given (default: docs/screenshots). Build first
# (cmake --build build). TWINLARK_BUILD names another build folder; SHOT_LANGS other languages ("en de").
set -euo pipefail
cd "$(dirname "$0")/../.."
out="${1:-docs/screenshots}"
tool="${TWINLARK_BUILD:-build}/tools/scan-ui/twinlark-scan-screenshots"
for lang in ${SHOT_LANGS:-en}; do
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1920x1200x24" "$tool" --out "$out" --lang "$lang"
done
