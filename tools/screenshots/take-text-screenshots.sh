#!/usr/bin/env bash
# Screenshots of what a person reads (dates, counts, questions, reports) under a virtual X display, in English
# and German, into the folder given (default: docs/screenshots). Build first (cmake --build build).
set -euo pipefail
cd "$(dirname "$0")/../.."
out="${1:-docs/screenshots}"
tool="${TWINLARK_BUILD:-build}/tools/screenshots/twinlark-text-screenshots"
for lang in ${SHOT_LANGS:-en de}; do
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" "$tool" --out "$out" --lang "$lang"
done
