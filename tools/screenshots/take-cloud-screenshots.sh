#!/usr/bin/env bash
# The live folder picker over the loopback Dropbox test service, with its type icons, the main window's results
# of a Dropbox scan, and a Google Drive folder picked through the window's Add Folder (the picker, step 1 and the
# results) and the wait of a sign-in whose browser could not be opened, over the loopback services, under a virtual X display, in English and
# German, into the folder given (default: docs/screenshots). Build the tests first (cmake --build build): the tool
# uses their mock services.
set -euo pipefail
cd "$(dirname "$0")/../.."
out="${1:-docs/screenshots}"
tool="${TWINLARK_BUILD:-build}/tests/twinlark-cloud-screenshots"
for lang in en de; do
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" "$tool" --out "$out" --lang "$lang"
done
