#!/bin/bash
# Whether two builds of the de-identifier write the same with the rules that make new UIDs on:
# each runs over the same trees with the benchmark's rules and with the shipped ones (run log
# written, map exported), and the outputs (as dcmdump reads them), the printed summaries, the
# run logs and the exported maps are compared with every new UID numbered by where it first
# stands, since each run draws its own root. Group lengths and DICOMDIR offsets, which follow
# the lengths of the new UIDs, are left out, and so is the run log's line saying that the meta
# group's SOP Instance UID is set as the data set names it: whether it is written depends on
# whether the new UID's length is odd (padded), which the run's random root decides.
#   bench/deidentify/compare_uid_outputs.sh <build dir A> <build dir B> <tree | suite>...
# "suite" stands for a folder of the repository's DICOM test files.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
buildA="$(cd "$1" && pwd)"
buildB="$(cd "$2" && pwd)"
shift 2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# canonical <tree> <side>: one text of everything the side wrote, new UIDs numbered.
canonical() {
  local tree="$1" side="$2"
  (cd "$work/out-$side" && find . -type f | LC_ALL=C sort | while read -r f; do
    echo "== $f"
    dcmdump -q +L +uc "$f" 2>&1 | sed 's/#.*//' | grep -avE '\([0-9a-f]{4},0000\) UL|\(0004,1(200|202|400|410|420)\)' || true
  done) >"$work/dump-$side"
  touch "$work/map-$side.txt"
  (cd "$tree" && find . -type f -print0 | xargs -0 cat | grep -aoE '[0-9]+(\.[0-9]+){3,}' | sort -u) >"$work/source-uids"
  cat "$work/dump-$side" "$work/said-$side" "$work/log-$side" "$work/map-$side.txt" | python3 -c '
import re, sys
source = set(open(sys.argv[1]).read().split())
seen = {}
def number(m):
    t = m.group(0)
    if t in source:
        return t
    return seen.setdefault(t, "UID%d" % len(seen))
sys.stdout.write(re.sub(r"[0-9]+(\.[0-9]+){3,}", number, sys.stdin.read()))
' "$work/source-uids"
}

for side in A B; do
  build="$buildA"; [ "$side" = B ] && build="$buildB"
  for rules in bench shipped; do
    prog="$work/prog-$side-$rules"
    mkdir -p "$prog"
    cp "$build/deidentify/app/veshmar" "$build/deidentify/app/DCMDic.Txt" "$prog/"
    cp "$build/deidentify/app/"*.so "$prog/" 2>/dev/null || true
    source="$here/bench.Ini"; [ "$rules" = shipped ] && source="$root/data/veshmar.Ini"
    cp "$source" "$prog/veshmar.Ini"
    sed -i "s|^DCMDict=[^\r]*|DCMDict=$prog/DCMDic.Txt|; s|^LogFileDict=[^\r]*|LogFileDict=$prog/logs|; s|^DoNotWriteLog=[^\r]*|DoNotWriteLog=0|" \
      "$prog/veshmar.Ini"
  done
done

status=0
for tree in "$@"; do
  if [ "$tree" = suite ]; then
    tree="$work/suite"
    (cd "$root" && git ls-files | grep -iE '\.dcm$|/DICOMDIR$' | while read -r f; do
      mkdir -p "$tree/$(dirname "$f")"; cp "$f" "$tree/$f"; done)
  fi
  tree="$(cd "$tree" && pwd)"
  for rules in bench shipped; do
    for side in A B; do
      prog="$work/prog-$side-$rules"
      rm -rf "$work/out-$side" "$prog/logs" "$work/map-$side.txt"
      "$prog/veshmar" /T folder /S "$tree" /D "$work/out-$side" /E "$work/map-$side.txt" /C >"$work/said-$side" 2>&1 || true
      sed "s|$work/out-$side|OUT|g; /^Element 00020003: is set (as the data set names it)\.\r\?$/d" "$prog"/logs/*.log \
        >"$work/log-$side" 2>/dev/null || true
      canonical "$tree" "$side" >"$work/canon-$side"
    done
    if cmp -s "$work/canon-A" "$work/canon-B"; then
      echo "same: $tree, $rules rules ($(grep -c '^== ' "$work/canon-B") files, $(wc -l <"$work/map-B.txt") map lines)"
    else
      echo "DIFFERENT: $tree, $rules rules"
      diff "$work/canon-A" "$work/canon-B" | head -20
      status=1
    fi
  done
done
exit $status
