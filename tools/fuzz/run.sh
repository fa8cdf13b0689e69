#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer) in their own
# build folder and runs each for a fixed time on a corpus seeded from the test fixtures.
#   tools/fuzz/run.sh [seconds per target, default 25] [target ...]
# A finding stops the run with a non-zero status; the input that caused it is kept under
# <build>/artifacts/<target>/. Turn it into a fixture (tests/data/results/damaged/ for the result-file loader)
# and a test, then fix the fault.
# Every target but the preview's holds each input to a heap peak of a multiple of its size plus a floor
# (TWINLARK_FUZZ_HEAP_MULTIPLE, default 16; TWINLARK_FUZZ_HEAP_FLOOR_MB, default 64): a reader whose memory grows
# with its input's shape is a finding; so is one whose processor time for an input passes a floor plus so much per
# MiB (TWINLARK_FUZZ_TIME_FLOOR_MS, default 2000; TWINLARK_FUZZ_TIME_MS_PER_MB, default 4000). CI runs each target
# 25 s on inputs of up to 64 KiB; before a release, run longer on larger inputs, where shapes past the readers'
# floors show:
#   TWINLARK_FUZZ_MAX_LEN=4194304 tools/fuzz/run.sh 1200
set -euo pipefail
cd "$(dirname "$0")/../.."

SECONDS_EACH=${1:-25}
MAX_LEN=${TWINLARK_FUZZ_MAX_LEN:-65536}
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(fuzz_result_file fuzz_tags fuzz_ini fuzz_settings fuzz_preview_picture fuzz_exif
  fuzz_lng fuzz_ssc fuzz_queue fuzz_itunes fuzz_mail fuzz_mail_files fuzz_cloud_listing fuzz_mime_parts fuzz_rest_answer
  fuzz_pictures)
BUILD=${TWINLARK_FUZZ_BUILD:-build-fuzz}
CC=$(command -v clang-14 || command -v clang)
CXX=$(command -v clang++-14 || command -v clang++)

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$CC" \
  -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" -DTWINLARK_FUZZ=ON -DTWINLARK_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --parallel "$(nproc)" --target "${TARGETS[@]}"

dict_of() {
  [ -f "tools/fuzz/${1#fuzz_}.dict" ] && echo "-dict=tools/fuzz/${1#fuzz_}.dict"
  return 0
}

seeds_of() {
  case "$1" in
    fuzz_queue) echo tests/data/queue ;;
    fuzz_result_file) echo tests/data/results tests/data/results/damaged ;;
    fuzz_tags) echo tests/data/tags ;;
    fuzz_ini | fuzz_settings) echo tests/data/ini ;;
    fuzz_preview_picture | fuzz_exif | fuzz_pictures) echo tests/data/pictures ;;
    fuzz_lng) echo tests/data/lng ;;
    fuzz_ssc) echo tests/data/ssc ;;
    fuzz_itunes) echo tests/data/itunes ;;
    fuzz_mail) echo tests/data/mail/mbox tests/data/mail/contacts tests/data/mail ;;
    fuzz_mail_files) echo tests/data/mail/Personal/cur tests/data/mail/Work/cur tests/data/mail/contacts tests/data/mail ;;
    fuzz_cloud_listing) echo tests/data/cloud/pages tests/data/cloud ;;
    fuzz_mime_parts) echo tests/data/mail/Personal/cur tests/data/mail/Work/cur ;;
    fuzz_rest_answer) echo tests/data/cloud/pages ;;
  esac
}

# Options of one target, after the common ones (the later of two equal options counts).
options_of() {
  case "$1" in
    # The preview may allocate what its limit allows (128 MB) and a little more; the sanitizers' own memory
    # comes on top of the resident size.
    fuzz_preview_picture) echo -malloc_limit_mb=160 -rss_limit_mb=1536 ;;
    # The EXIF reader reads through a 64 KiB buffer: inputs have to run past it.
    fuzz_exif) echo -max_len=200000 -len_control=0 ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
# Targets run side by side, one per core (TWINLARK_FUZZ_JOBS sets another count): each keeps its own time.
JOBS=${TWINLARK_FUZZ_JOBS:-$(nproc)}
run_one() {
  local t=$1 corpus="$BUILD/corpus/$1" artifacts="$BUILD/artifacts/$1" log="$BUILD/$1.log"
  mkdir -p "$corpus" "$artifacts"
  # shellcheck disable=SC2046
  if ! "$BUILD/tools/fuzz/$t" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2560 \
      -max_len="$MAX_LEN" $(options_of "$t") -artifact_prefix="$artifacts/" $(dict_of "$t") "$corpus" $(seeds_of "$t") \
      >"$log" 2>&1; then
    return 1
  fi
}
declare -A PIDS=()
failed=()
wait_for_one() {
  local done_pid t
  wait -n -p done_pid && rc=0 || rc=$?
  t=${PIDS[$done_pid]}
  unset "PIDS[$done_pid]"
  if [ "$rc" -ne 0 ]; then
    tail -n 60 "$BUILD/$t.log"
    echo "fuzz target $t found a fault; the input is in $BUILD/artifacts/$t/" >&2
    failed+=("$t")
  else
    echo "== $t: $(grep -E "^(Done|#[0-9]+ *DONE)" "$BUILD/$t.log" | tail -n 1 || true)"
  fi
}
for t in "${TARGETS[@]}"; do
  while [ "${#PIDS[@]}" -ge "$JOBS" ]; do wait_for_one; done
  echo "== $t: ${SECONDS_EACH} s"
  run_one "$t" &
  PIDS[$!]=$t
done
while [ "${#PIDS[@]}" -gt 0 ]; do wait_for_one; done
[ ${#failed[@]} -eq 0 ] || exit 1
