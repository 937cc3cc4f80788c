#!/bin/bash
# veshmar at one worker and at n beside the kernel's copy of the same files alone (the floor: no
# reading, parsing or changing, only copy_file_range into new files), in turn, and the memory
# bandwidth of one thread and of n copying at once.
#   [BENCH_RUNS=r] bench/deidentify/run_copy_floor.sh <build dir> <tree> [workers, default 8]
# The tree is any folder of DICOM files (make_tree.py DIR 2000 0 512 1: 2,000 files of 512 KiB);
# outputs go to a temporary folder in TMPDIR (put it beside the tree: /dev/shm for a tree there) and
# are removed after each run. Medians of r runs (default 9) of each, with the load average at the
# start and the end; CPU is user plus system time.
set -euo pipefail
build="$(cd "$1" && pwd)"
tree="$(cd "$2" && pwd)"
n="${3:-8}"
runs="${BENCH_RUNS:-9}"
[[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "workers: '$n' is no count" >&2; exit 2; }
floor="$build/bench/deidentify/deidentify_copy_floor"
[ -x "$floor" ] || { echo "no $floor: build the target deidentify_copy_floor" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$work/prog" "$work/tmp"
cp "$build/deidentify/app/veshmar" "$build/deidentify/app/DCMDic.Txt" "$work/prog/"
cp "$here/bench.Ini" "$work/prog/veshmar.Ini"
sed -i "s|^DCMDict=.*|DCMDict=$work/prog/DCMDic.Txt|; s|^LogFileDict=.*|LogFileDict=$work/logs|" "$work/prog/veshmar.Ini"
export VESHMAR_RUN_KEY=5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed TMPDIR="$work/tmp"
find "$tree" -type f -exec cat {} + >/dev/null  # page cache warm

median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
load() { cut -d' ' -f1 /proc/loadavg; }
floor_run() {  # threads
  mkdir "$work/out"
  "$floor" copy "$tree" "$work/out" "$1" | awk '{print $6, $8 + $10}' >> "$work/floor-$1"
  rm -rf "$work/out"
}
veshmar_run() {  # workers
  mkdir "$work/out"
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$work/prog/veshmar" /T folder /S "$tree" /D "$work/out" /N "$1" /C \
    >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
  awk '{print $1, $2 + $3, $4}' "$work/time" >> "$work/veshmar-$1"
  rm -rf "$work/out"
}
start_load=$(load)
for ((r = 0; r < runs; r++)); do
  floor_run 1; veshmar_run 1; floor_run "$n"; veshmar_run "$n"
done
end_load=$(load)
echo "$(find "$tree" -type f | wc -l) files, $(du -sh "$tree" | cut -f1), $runs runs each, load $start_load to $end_load"
printf '%-22s %9s %9s %9s %9s %8s %14s\n' "" "wall /1" "CPU /1" "wall /$n" "CPU /$n" "$n / 1" "peak per worker"
for what in floor veshmar; do
  w1=$(cut -d' ' -f1 "$work/$what-1" | median); c1=$(cut -d' ' -f2 "$work/$what-1" | median)
  wn=$(cut -d' ' -f1 "$work/$what-$n" | median); cn=$(cut -d' ' -f2 "$work/$what-$n" | median)
  peak=""
  [ "$what" = veshmar ] && peak="$(( $(cut -d' ' -f3 "$work/veshmar-$n" | median | cut -d. -f1) / n )) KiB"
  label=$([ "$what" = floor ] && echo "kernel copy alone" || echo "veshmar /N")
  printf '%-22s %8.3fs %8.3fs %8.3fs %8.3fs %7.2fx %14s\n' "$label" "$w1" "$c1" "$wn" "$cn" \
    "$(echo "$w1 / $wn" | bc -l)" "$peak"
done
"$floor" memcpy 1
"$floor" memcpy "$n"
