#!/usr/bin/env bash
# The analyser's threaded paths under the sanitizers, run by hand (CI runs the unit tests under
# ASan+UBSan only).
#
#   asan: build-asan/ (Debug, AddressSanitizer and UndefinedBehaviorSanitizer, unit and window
#         tests) builds the window loop test that opens a cut, a gzip and a pcapng capture fifty
#         times each and closes them again, and runs it ROUNDS times (offscreen).
#   tsan: build-tsan/ (-O1 -g, ThreadSanitizer) builds the capture engine's tests that read files
#         on several threads, the batch export on several threads and the window loop test, and
#         runs each. Qt is not instrumented: tools/tsan-qt.supp holds suppressions for reports that
#         lie wholly inside Qt.
#   With LOAD=1 a busy loop runs on every core for the whole of the runs (ended when they end).
#
# Usage: tools/sanitizer-loops.sh asan|tsan [rounds, default 1]   (JOBS=3 builds, LOAD=1 loads)
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-}"
rounds="${2:-1}"
jobs="${JOBS:-3}"
[[ "$kind" == asan || "$kind" == tsan ]] || { sed -n 's/^# Usage: //p' "$0" >&2; exit 2; }
cd "$here"
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1 QT_QPA_PLATFORM=offscreen

loop_test=analyser_app_CaptureOpenClose_gui_test
if [[ "$kind" == asan ]]; then
  build=build-asan
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSUITE_SANITIZE=ON -DSUITE_BENCH=OFF \
    -DSUITE_TEST_LABELS="unit;gui" >/dev/null || exit 1
  tests=("analyser/app/$loop_test")
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  build=build-tsan
  flags="-fsanitize=thread -fno-omit-frame-pointer"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_BENCH=OFF \
    -DSUITE_TEST_LABELS="unit;gui" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null || exit 1
  tests=(analyser/capture/analyser_capture_CaptureReader_test analyser/capture/analyser_capture_CaptureMapping_test
         analyser/capture/analyser_capture_FrameBytes_test analyser/capture/analyser_capture_LiveFrameQueue_test
         analyser/capture/analyser_capture_LiveCapture_test analyser/capture/analyser_capture_CGuardedPtrList_test
         analyser/presentation/analyser_presentation_CmdProcessRun_test
         analyser/presentation/analyser_presentation_ExportDeterminism_test "analyser/app/$loop_test")
  export TSAN_OPTIONS="suppressions=$here/tools/tsan-qt.supp:second_deadlock_stack=1:exitcode=66"
fi
ninja -C "$build" -j "$jobs" "${tests[@]##*/}" || exit 1

busy=()
stop_load() { for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null; done; }
trap stop_load EXIT
if [[ "${LOAD:-0}" == 1 ]]; then
  for _ in $(seq "$(nproc)"); do
    bash -c 'while :; do :; done' &
    busy+=($!)
  done
  echo "load: ${#busy[@]} busy loops"
fi

status=0
for round in $(seq "$rounds"); do
  for t in "${tests[@]}"; do
    start=$SECONDS
    # The tests read their data beside their executable, as ctest runs them.
    (cd "$build/$(dirname "$t")" && "./$(basename "$t")" --gtest_brief=1) >"$build/$(basename "$t").log" 2>&1
    rc=$?
    reports=$(grep -c '^WARNING: ThreadSanitizer\|^==[0-9]*==ERROR' "$build/$(basename "$t").log")
    echo "round $round: $(basename "$t"): exit $rc, $reports sanitizer reports, $((SECONDS - start)) s"
    if [[ $rc -ne 0 ]]; then
      status=1
      cp "$build/$(basename "$t").log" "$build/$(basename "$t").round$round.log"
    fi
  done
done
exit $status
