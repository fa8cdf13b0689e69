#!/usr/bin/env bash
# Screenshots of the main window (step 1, and step 3 with the preview at a wide and a narrow window) under a
# virtual X display, in English and German, into the folder given
# (default: docs/screenshots). Build first (cmake --build build). ONLY=small takes the smallest window's shots
# instead (step 3 of a file scan and of the e-mail mode, Search / Filter, the file properties box).
set -euo pipefail
cd "$(dirname "$0")/../.."
out="${1:-docs/screenshots}"
tool="${TWINLARK_BUILD:-build}/tools/screenshots/twinlark-screenshots"
for lang in en de; do
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" "$tool" --out "$out" --lang "$lang" ${ONLY:+--only "$ONLY"}
done
