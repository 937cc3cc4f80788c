#!/bin/bash
# The cost per file of a run as the number of patients grows: trees of 1,000, 10,000 and
# 100,000 small files of one patient each, every file naming the next file's patient in a kept
# text, de-identified with the shipped settings (names and IDs replaced, kept texts matched
# against the whole run's identities, run log written).
#   bench/deidentify/run_identity_scaling.sh <build dir> [counts, default "1000 10000 100000"]
set -euo pipefail
build="$(cd "$1" && pwd)"
counts="${2:-1000 10000 100000}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/prog"
cp "$build/deidentify/app/veshmar" "$build/deidentify/app/DCMDic.Txt" "$work/prog/"
cp "$here/../../data/veshmar.Ini" "$work/prog/veshmar.Ini"
sed -i "s|^DCMDict=.*|DCMDict=$work/prog/DCMDic.Txt|; s|^LogFileDict=.*|LogFileDict=$work/logs|" "$work/prog/veshmar.Ini"

printf '%8s %9s %12s %12s\n' files seconds "ms per file" "peak KiB"
for n in $counts; do
  rm -rf "$work/src" "$work/out" "$work/logs"
  python3 "$here/make_patients.py" "$work/src" "$n"
  sync
  start=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$work/mem" "$work/prog/veshmar" /T folder /S "$work/src" /D "$work/out" /C >/dev/null 2>"$work/err" ||
    { cat "$work/err"; exit 1; }
  end=$(date +%s.%N)
  secs=$(echo "$end - $start" | bc -l)
  printf '%8d %9.2f %12.3f %12d\n' "$n" "$secs" "$(echo "$secs * 1000 / $n" | bc -l)" "$(cat "$work/mem")"
  # Every file's kept text names the next patient: none of the originals may stay.
  if grep -rlq "Zq" "$work/out"; then echo "an original name stayed in $(grep -rl Zq "$work/out" | head -1)"; exit 1; fi
done
