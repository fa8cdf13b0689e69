#!/usr/bin/env bash
# Screenshots of the main window (step 1, and step 3 with the preview at a wide and a narrow window) under a
# virtual X display, in English and German, into the folder given
# (default: docs/screenshots). Build first (cmake --build build). ONLY=small takes the smallest window's shots
# instead (step 3 of a file scan and of the e-mail mode, Search / Filter, the file properties box); ONLY=fitted
# the window on a 1024x768 screen, opened from bounds a larger screen left in the settings; ONLY=pictures step 3 of
# the similar-pictures mode with its side-by-side preview, of a copy and of the kept picture.
set -euo pipefail
cd "$(dirname "$0")/../.."
out="${1:-docs/screenshots}"
tool="${TWINLARK_BUILD:-build}/tools/screenshots/twinlark-screenshots"
for lang in en de; do
  # The window fitted to a small screen needs that screen.
  screen=1280x900x24
  [ "${ONLY:-}" = fitted ] && screen=1024x768x24
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 $screen" "$tool" --out "$out" --lang "$lang" ${ONLY:+--only "$ONLY"}
done
