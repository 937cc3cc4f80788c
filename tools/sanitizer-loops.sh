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

# Each entry: the executable (below the tree) and the test file whose tests it runs; the test
# files of a module join into one executable per label, so only that file's tests are chosen.
loop_test=analyser/app/analyser_app_gui_tests:analyser/app/tests/CaptureOpenClose_gui_test.cpp
if [[ "$kind" == asan ]]; then
  build=build-asan
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSUITE_SANITIZE=ON -DSUITE_BENCH=OFF \
    -DSUITE_TEST_LABELS="unit;gui" >/dev/null || exit 1
  tests=("$loop_test")
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  build=build-tsan
  flags="-fsanitize=thread -fno-omit-frame-pointer"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_BENCH=OFF \
    -DSUITE_TEST_LABELS="unit;gui" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null || exit 1
  tests=()
  for name in CaptureReader CaptureMapping FrameBytes LiveFrameQueue LiveCapture CGuardedPtrList; do
    tests+=("analyser/capture/analyser_capture_unit_tests:analyser/capture/tests/${name}_test.cpp")
  done
  for name in CmdProcessRun ExportDeterminism; do
    tests+=("analyser/presentation/analyser_presentation_unit_tests:analyser/presentation/tests/${name}_test.cpp")
  done
  tests+=("$loop_test")
  export TSAN_OPTIONS="suppressions=$here/tools/tsan-qt.supp:second_deadlock_stack=1:exitcode=66"
fi
executables=()
for t in "${tests[@]}"; do executables+=("$(basename "${t%%:*}")"); done
ninja -C "$build" -j "$jobs" $(printf '%s\n' "${executables[@]}" | sort -u) || exit 1

# The GoogleTest filter of the tests a test file defines (parameterised ones under any instance).
filter_of() {
  sed -nE 's/^[[:space:]]*TEST(_F)?[[:space:]]*\([[:space:]]*([A-Za-z0-9_]+)[[:space:]]*,[[:space:]]*([A-Za-z0-9_]+).*/\2.\3/p
           s/^[[:space:]]*TEST_P[[:space:]]*\([[:space:]]*([A-Za-z0-9_]+)[[:space:]]*,[[:space:]]*([A-Za-z0-9_]+).*/*\/\1.\2\/*/p' "$here/$1" |
    paste -sd:
}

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
    exe="${t%%:*}" source="${t#*:}"
    name="$(basename "$source" .cpp)"
    # The tests read their data beside their executable, as ctest runs them.
    (cd "$build/$(dirname "$exe")" && "./$(basename "$exe")" --gtest_brief=1 --gtest_filter="$(filter_of "$source")") \
      >"$build/$name.log" 2>&1
    rc=$?
    reports=$(grep -c '^WARNING: ThreadSanitizer\|^==[0-9]*==ERROR' "$build/$name.log")
    echo "round $round: $name: exit $rc, $reports sanitizer reports, $((SECONDS - start)) s"
    if [[ $rc -ne 0 ]]; then
      status=1
      cp "$build/$name.log" "$build/$name.round$round.log"
    fi
  done
done
exit $status
