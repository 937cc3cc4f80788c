#!/bin/bash
# The de-identifier against DCMTK on the same tree: veshmar's batch run, and as the anchor a
# "cp -r" plus one "dcmodify -nb" over the copy with the same changes (deletions, a fixed
# replacement, private groups, new UIDs); pydicom as a second reference.
#   bench/deidentify/run_bench.sh <build dir> [files, default 3000] [large multi-frame files, default 4]
set -euo pipefail
build="$(cd "$1" && pwd)"
files="${2:-3000}"
large="${3:-4}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
here="$(cd "$(dirname "$0")" && pwd)"

# One small image and one multi-frame image (64 frames of 512 x 512 x 16 bits, 32 MiB).
python3 "$here/make_tree.py" "$work/src" "$files" "$large"
bytes=$(du -sb "$work/src" | cut -f1)

mkdir -p "$work/prog"
cp "$build/deidentify/app/veshmar" "$build/deidentify/app/DCMDic.Txt" "$work/prog/"
cp "$here/bench.Ini" "$work/prog/veshmar.Ini"
sed -i "s|^DCMDict=.*|DCMDict=$work/prog/DCMDic.Txt|; s|^LogFileDict=.*|LogFileDict=$work/logs|" "$work/prog/veshmar.Ini"

measure() {  # label, command...
  local label="$1"; shift
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$work/mem" "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
  end=$(date +%s.%N)
  local secs; secs=$(echo "$end - $start" | bc -l)
  printf '%-10s %8.2f s %9.1f files/s %8.1f MB/s  peak %6d KiB\n' "$label" "$secs" \
    "$(echo "$files / $secs" | bc -l)" "$(echo "$bytes / 1000000 / $secs" | bc -l)" "$(cat "$work/mem")"
  echo "$secs" > "$work/secs-$label"
}

sync
measure veshmar "$work/prog/veshmar" /T folder /S "$work/src" /D "$work/out" /C
anchor() {
  cp -r "$work/src" "$work/anchor"
  find "$work/anchor" -type f -print0 | xargs -0 dcmodify -nb -ie -ep -ea "(0010,0030)" -ea "(0010,1040)" \
    -ma "(0010,0010)=ANONYMOUS" -gin -gst -gse
}
export -f anchor; export work
measure dcmodify bash -c anchor
if python3 -c "import pydicom" 2>/dev/null; then
  measure pydicom python3 "$here/pydicom_ref.py" "$work/src" "$work/py"
fi
printf 'ratio dcmodify/veshmar: %.2f\n' "$(echo "$(cat "$work/secs-dcmodify") / $(cat "$work/secs-veshmar")" | bc -l)"
