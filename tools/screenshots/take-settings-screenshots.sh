#!/usr/bin/env bash
# Screenshots of the settings dialog, the include mask selector and the CRC-32 calculator under a virtual X
# display, in English and German, into the folder given (default: docs/screenshots). Build first.
set -euo pipefail
cd "$(dirname "$0")/../.."
out="${1:-docs/screenshots}"
tool="${TWINLARK_BUILD:-build}/tools/screenshots/twinlark-settings-screenshots"
for lang in ${SHOT_LANGS:-en de}; do
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" "$tool" --out "$out" --lang "$lang"
done
