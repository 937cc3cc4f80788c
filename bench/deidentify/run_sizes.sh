#!/bin/bash
# The de-identifier against cp + dcmodify (and pydicom) over trees of one file size each, from
# 8 KiB to 50 MiB, and folder trees of 10,000 files: one line of medians per program and tree.
#   [BENCH_RUNS=n] [BENCH_WORKERS="1 2 4 8"] bench/deidentify/run_sizes.sh <build dir> [tree labels...]
# With labels only those trees, e.g. the workers' runs: BENCH_WORKERS="1 2 4 8" ... 8KiB 10000x512KiB
set -euo pipefail
build="$1"
shift
here="$(cd "$(dirname "$0")" && pwd)"
# label, files, side, frames (16-bit pixels: side * side * 2 * frames bytes)
configs=(
  "8KiB 2000 64 1"
  "128KiB 2000 256 1"
  "176KiB 1000 300 1"
  "512KiB 500 512 1"
  "2MiB 200 1024 1"
  "8MiB 40 1024 4"
  "50MiB 6 512 100"
  "10000x8KiB 10000 64 1"
  "10000x512KiB 10000 512 1"
)
for config in "${configs[@]}"; do
  read -r label files side frames <<<"$config"
  if [ "$#" -gt 0 ] && ! printf '%s\n' "$@" | grep -qxF "$label"; then continue; fi
  echo "== $label: $files files"
  bash "$here/run_bench.sh" "$build" "$files" 0 "$side" "$frames"
done
