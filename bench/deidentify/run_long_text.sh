#!/bin/bash
# The cost of one long text: a DICOM Text Value (UT) and an XML side file's element of about
# 4 MiB each (make_long_text.py), de-identified with the shipped settings. Prints wall, user
# and system seconds and the peak memory of each run, and fails when an original stays.
#   bench/deidentify/run_long_text.sh <build dir> [size in bytes, default 4 MiB]
set -euo pipefail
build="$(cd "$1" && pwd)"
size="${2:-4194304}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/prog"
cp "$build/deidentify/app/veshmar" "$build/deidentify/app/DCMDic.Txt" "$work/prog/"
cp "$here/../../data/veshmar.Ini" "$work/prog/veshmar.Ini"
sed -i "s|^DCMDict=.*|DCMDict=$work/prog/DCMDic.Txt|; s|^LogFileDict=.*|LogFileDict=$work/logs|" "$work/prog/veshmar.Ini"
python3 "$here/make_long_text.py" "$work/src" "$size"

printf '%-6s %8s %8s %8s %10s\n' tree wall user sys "peak KiB"
for tree in ut xml; do
  rm -rf "$work/out" "$work/logs"
  sync
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$work/prog/veshmar" /T folder /S "$work/src/$tree" /D "$work/out" /C \
    >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
  read -r wall user sys peak <"$work/time"
  printf '%-6s %8s %8s %8s %10s\n' "$tree" "$wall" "$user" "$sys" "$peak"
  if grep -rlqi "zqx" "$work/out"; then echo "an original name stayed in $(grep -rli zqx "$work/out" | head -1)"; exit 1; fi
done
