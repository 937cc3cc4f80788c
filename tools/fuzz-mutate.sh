#!/usr/bin/env bash
# Mutation fuzzing of the readers, run by hand (CI only replays the saved corpora).
#
# Builds the libFuzzer harnesses with clang under ASan+UBSan in build-fuzz/, seeds each from the
# real captures and DICOM files of the test data plus its saved corpus, and runs each for a
# bounded time and memory: the PDU readers, the user information item, the extraction of a
# captured association and the data-set reader. A crash, hang or memory blow-up is written to
# build-fuzz/findings/<harness>/ and copied into the harness's saved corpus, so that the corpus
# tests (label unit) replay it once it is fixed and committed.
#
# Usage: tools/fuzz-mutate.sh [seconds per harness, default 300] [harness...]
#   harnesses: pdus userinfo extraction dataset_reader (default: all)
# Needs clang with libFuzzer: apt-get install clang libclang-rt-14-dev
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-300}"
shift || true
harnesses=("$@")
[[ ${#harnesses[@]} -gt 0 ]] || harnesses=(pdus userinfo extraction dataset_reader)
build="$here/build-fuzz"

# Fuzzer name, saved corpus and longest input of each harness.
declare -A fuzzer=([pdus]=fuzz/pdus/pdu_readers_fuzzer [userinfo]=fuzz/userinfo/userinfo_fuzzer
                   [extraction]=fuzz/extraction/extraction_fuzzer [dataset_reader]=fuzz/dataset_reader_fuzzer)
declare -A corpus=([pdus]=fuzz/pdus/corpus [userinfo]=fuzz/userinfo/corpus
                   [extraction]=fuzz/extraction/corpus [dataset_reader]=fuzz/corpus/dataset_reader)
declare -A maxlen=([pdus]=65536 [userinfo]=4096 [extraction]=65536 [dataset_reader]=65536)

for h in "${harnesses[@]}"; do
  [[ -n "${fuzzer[$h]:-}" ]] || { echo "unknown harness: $h" >&2; exit 2; }
done
if ! command -v clang++ >/dev/null || ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
     clang++ -x c++ -fsanitize=fuzzer -o /dev/null - 2>/dev/null; then
  echo "clang with libFuzzer is missing: apt-get install clang libclang-rt-14-dev" >&2
  exit 1
fi

targets=()
for h in "${harnesses[@]}"; do targets+=("$(basename "${fuzzer[$h]}")"); done
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSUITE_FUZZ=ON -DSUITE_SANITIZE=ON >/dev/null
cmake --build "$build" -j3 --target "${targets[@]}"

seeds="$build/seeds"
rm -rf "$seeds"
python3 "$here/tools/fuzz_seeds.py" "$seeds" "$here/core" "$here/analyser" "$here/samples" \
  --streams "$here/fuzz/pdus/corpus"

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
found=0
for h in "${harnesses[@]}"; do
  work="$build/work/$h"
  findings="$build/findings/$h"
  mkdir -p "$work" "$findings"
  echo "== $h: ${seconds}s"
  # New inputs go to the work folder; the seeds and the saved corpus are only read.
  "$build/${fuzzer[$h]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
    -max_len="${maxlen[$h]}" -print_final_stats=1 -artifact_prefix="$findings/" \
    "$work" "$seeds/$h" "$here/${corpus[$h]}" 2>"$build/$h.log" || true
  grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==ERROR|SUMMARY)" "$build/$h.log" || true
  for f in "$findings"/*; do
    [[ -f "$f" ]] || continue
    name="$(basename "$f")"                   # crash-, timeout-, oom-, leak-, slow-unit-...
    cp "$f" "$here/${corpus[$h]}/finding-$name"
    echo "finding: ${corpus[$h]}/finding-$name"
    found=1
  done
done
[[ $found -eq 0 ]] && echo "no findings" || echo "findings were added to the saved corpora: fix them, then commit"
