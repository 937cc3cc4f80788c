#!/usr/bin/env bash
# Installs what is missing, builds the release and sanitizer trees, and runs every test:
# all labels in the release tree, the unit tests again under ASan+UBSan. The sanitizer tree
# builds at the lowest priority while the release tests run (they spend much of their time
# waiting on peers and processes), so the tests keep the processor whenever they need it.
# Each phase prints its time.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash tools/setup.sh || { echo "setup or build failed"; exit 1; }

asan_log="$(mktemp)"
trap 'rm -f "$asan_log"' EXIT
nice -n 19 bash tools/setup.sh --asan-only >"$asan_log" 2>&1 &
asan_build=$!

jobs="$(nproc)"
status=0
start=$SECONDS
echo "== tests (release build)"
ctest --test-dir build --output-on-failure -j "$jobs" || status=1
echo "== release tests took $((SECONDS - start)) s"

start=$SECONDS
wait "$asan_build"
asan_status=$?
cat "$asan_log"
if [ "$asan_status" -ne 0 ]; then
  echo "sanitizer build failed"
  exit 1
fi
echo "== waited $((SECONDS - start)) s more for the sanitizer tree"
start=$SECONDS
echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs" || status=1
echo "== sanitizer unit tests took $((SECONDS - start)) s"
exit $status
