#!/usr/bin/env bash
# Installs what is missing, builds the release and sanitizer trees, and runs every test:
# all labels in the release tree, the unit tests again under ASan+UBSan. Each phase prints its
# time.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash tools/setup.sh --asan || { echo "setup or build failed"; exit 1; }

jobs="$(nproc)"
status=0
start=$SECONDS
echo "== tests (release build)"
ctest --test-dir build --output-on-failure -j "$jobs" || status=1
echo "== release tests took $((SECONDS - start)) s"
start=$SECONDS
echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs" || status=1
echo "== sanitizer unit tests took $((SECONDS - start)) s"
exit $status
