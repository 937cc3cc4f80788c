#!/bin/bash
# The de-identifier against DCMTK on the same tree: veshmar's batch run, and as the anchor a
# "cp -r" plus one "dcmodify -nb" over the copy with the same changes (deletions, a fixed
# replacement, private groups, new UIDs); pydicom as a second reference.
#   [BENCH_RUNS=n] [BENCH_WORKERS="1 2 4 8"] bench/deidentify/run_bench.sh <build dir> [files, default 3000]
#       [large multi-frame files, default 4] [side of the other images, default 64] [their frames, default 1]
# BENCH_WORKERS: one veshmar line per worker count (/N), with the speed-up over one worker and the
# peak memory per worker; without it one line of veshmar's default (every core).
set -euo pipefail
build="$(cd "$1" && pwd)"
files="${2:-3000}"
large="${3:-4}"
side="${4:-64}"
frames="${5:-1}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
here="$(cd "$(dirname "$0")" && pwd)"

# One small image and one multi-frame image (64 frames of 512 x 512 x 16 bits, 32 MiB).
python3 "$here/make_tree.py" "$work/src" "$files" "$large" "$side" "$frames"
bytes=$(du -sb "$work/src" | cut -f1)

mkdir -p "$work/prog"
cp "$build/deidentify/app/veshmar" "$build/deidentify/app/DCMDic.Txt" "$work/prog/"
cp "$here/bench.Ini" "$work/prog/veshmar.Ini"
sed -i "s|^DCMDict=.*|DCMDict=$work/prog/DCMDic.Txt|; s|^LogFileDict=.*|LogFileDict=$work/logs|" "$work/prog/veshmar.Ini"

runs="${BENCH_RUNS:-3}"
read -ra workers <<<"${BENCH_WORKERS:-}"
for w in "${workers[@]}"; do [[ "$w" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_WORKERS: '$w' is no worker count" >&2; exit 2; }; done

# One run of a command: its seconds and peak memory appended to the label's lists.
measure() {  # label, command...
  local label="$1"; shift
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$work/mem" "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l >> "$work/secs-$label"
  cat "$work/mem" >> "$work/mem-$label"
}
median() { sort -g "$1" | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
report() {  # label [workers]
  local secs peak; secs=$(median "$work/secs-$1"); peak=$(median "$work/mem-$1")
  printf '%-13s %8.2f s %9.1f files/s %8.1f MB/s  peak %7d KiB' "$(sed 's/-N/ \/N /' <<<"$1")" "$secs" \
    "$(echo "$files / $secs" | bc -l)" "$(echo "$bytes / 1000000 / $secs" | bc -l)" "$peak"
  if [ -n "${2:-}" ]; then
    printf ', %6d KiB per worker, %5.2fx one worker' "$((peak / $2))" \
      "$(echo "$(median "$work/secs-veshmar-N${workers[0]}") / $secs" | bc -l)"
  fi
  echo
}

anchor() {
  cp -r "$work/src" "$work/anchor"
  find "$work/anchor" -type f -print0 | xargs -0 dcmodify -nb -ie -ep -ea "(0010,0030)" -ea "(0010,1040)" \
    -ma "(0010,0010)=ANONYMOUS" -gin -gst -gse
}
export -f anchor; export work
pydicom=0
py="${PYTHON:-/usr/bin/python3}"
"$py" -c "import pydicom" 2>/dev/null && pydicom=1
[ "$pydicom" = 1 ] || echo "pydicom: not installed for $py, no figures (apt-get install python3-pydicom)"

# The page cache warm: every source file read once before the runs.
find "$work/src" -type f -exec cat {} + >/dev/null
sync
# The programs run in turn, BENCH_RUNS times each (default 3); medians are reported.
for ((i = 0; i < runs; ++i)); do
  rm -rf "$work/out" "$work/py" "$work/anchor"
  sync
  if ((${#workers[@]} == 0)); then
    measure veshmar "$work/prog/veshmar" /T folder /S "$work/src" /D "$work/out" /C
  fi
  for w in "${workers[@]}"; do
    rm -rf "$work/out"
    sync
    measure "veshmar-N$w" "$work/prog/veshmar" /T folder /S "$work/src" /D "$work/out" /N "$w" /C
  done
  measure dcmodify bash -c anchor
  if [ "$pydicom" = 1 ]; then measure pydicom "$py" "$here/pydicom_ref.py" "$work/src" "$work/py"; fi
done
labels=()
if ((${#workers[@]} == 0)); then report veshmar; labels=(veshmar); fi
for w in "${workers[@]}"; do report "veshmar-N$w" "$w"; labels+=("veshmar-N$w"); done
report dcmodify
if [ "$pydicom" = 1 ]; then report pydicom; fi
for label in "${labels[@]}"; do
  printf 'ratio dcmodify/%s (medians of %d runs): %.2f\n' "$(sed 's/-N/ \/N /' <<<"$label")" "$runs" \
    "$(echo "$(median "$work/secs-dcmodify") / $(median "$work/secs-$label")" | bc -l)"
done
