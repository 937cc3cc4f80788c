#!/bin/bash
# Whether two builds of the de-identifier write the same. By default each runs over the same
# trees with settings that make no new UIDs (KeepUids=1, the rules that generate or replace UIDs
# left out), once with the benchmark's rules and once with the shipped ones; the outputs are
# compared with diff -r, the printed summaries and the run logs (destination paths aside) too.
# With --uids the rules that make new UIDs stay on (run log written, map exported), and the
# outputs (as dcmdump reads them), the printed summaries, the run logs and the exported maps are
# compared with every new UID numbered by where it first stands, since each run draws its own
# root. Group lengths and DICOMDIR offsets, which follow the lengths of the new UIDs, are left
# out, and so is the run log's line saying that the meta group's SOP Instance UID is set as the
# data set names it: whether it is written depends on whether the new UID's length is odd
# (padded), which the run's random root decides.
#   bench/deidentify/compare_outputs.sh [--uids] <build dir A> <build dir B> <tree | suite>...
# "suite" stands for a folder of the repository's DICOM test files.
set -euo pipefail
uids=0
if [ "${1:-}" = --uids ]; then uids=1; shift; fi
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
buildA="$(cd "$1" && pwd)"
buildB="$(cd "$2" && pwd)"
shift 2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# settings <source ini> <target ini> <UID tags to drop, space separated>
settings() {
  python3 - "$1" "$2" "$3" <<'PY'
import re, sys
source, target, drop = sys.argv[1], sys.argv[2], sys.argv[3].split()
text = open(source, newline="").read()
eol = "\r\n" if "\r\n" in text else "\n"
parts = re.split(r"(?=" + re.escape(eol) + r"\[)", text)
def dropped(part):
    body = part.strip()
    return body.startswith("[FIELD_") and ("Action=5" in body or any("Tag=" + t in body for t in drop))
parts = [p for p in parts if not dropped(p)]
text = "".join(parts)
count = 0
def renumber(_):
    global count
    count += 1
    return "[FIELD_%d]" % (count - 1)
text = re.sub(r"\[FIELD_\d+\]", renumber, text)
text = re.sub(r"FieldCount=\d+", "FieldCount=%d" % count, text)
text = text.replace("[General]" + eol, "[General]" + eol + "KeepUids=1" + eol, 1)
open(target, "w", newline="").write(text)
PY
}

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

uidTags="00020003 00080018 0020000D 0020000E 00081155 00041511 00200052"
for side in A B; do
  build="$buildA"; [ "$side" = B ] && build="$buildB"
  for rules in bench shipped; do
    prog="$work/prog-$side-$rules"
    mkdir -p "$prog"
    cp "$build/deidentify/app/veshmar" "$build/deidentify/app/DCMDic.Txt" "$prog/"
    cp "$build/deidentify/app/"*.so "$prog/" 2>/dev/null || true
    source="$here/bench.Ini"; [ "$rules" = shipped ] && source="$root/data/veshmar.Ini"
    if [ "$uids" = 1 ]; then cp "$source" "$prog/veshmar.Ini"; else settings "$source" "$prog/veshmar.Ini" "$uidTags"; fi
    sed -i "s|^DCMDict=[^\r]*|DCMDict=$prog/DCMDic.Txt|; s|^LogFileDict=[^\r]*|LogFileDict=$prog/logs|; s|^DoNotWriteLog=[^\r]*|DoNotWriteLog=0|" \
      "$prog/veshmar.Ini"
  done
done

status=0
for tree in "$@"; do
  if [ "$tree" = suite ]; then
    tree="$work/suite"
    (cd "$root" && git ls-files | grep -iE '\.dcm$|/DICOMDIR$|^samples/.*\.dcm$' | while read -r f; do
      mkdir -p "$tree/$(dirname "$f")"; cp "$f" "$tree/$f"; done)
  fi
  tree="$(cd "$tree" && pwd)"
  for rules in bench shipped; do
    for side in A B; do
      prog="$work/prog-$side-$rules"
      rm -rf "$work/out-$side" "$prog/logs" "$work/map-$side.txt"
      if [ "$uids" = 1 ]; then
        "$prog/veshmar" /T folder /S "$tree" /D "$work/out-$side" /E "$work/map-$side.txt" /C >"$work/said-$side" 2>&1 || true
        sed "s|$work/out-$side|OUT|g; /^Element 00020003: is set (as the data set names it)\.\r\?$/d" "$prog"/logs/*.log \
          >"$work/log-$side" 2>/dev/null || true
        canonical "$tree" "$side" >"$work/canon-$side"
      else
        "$prog/veshmar" /T folder /S "$tree" /D "$work/out-$side" /C >"$work/said-$side" 2>&1 || true
        sed "s|$work/out-$side|OUT|g" "$prog"/logs/*.log >"$work/log-$side" 2>/dev/null || true
      fi
    done
    if [ "$uids" = 1 ]; then
      if cmp -s "$work/canon-A" "$work/canon-B"; then
        echo "same: $tree, $rules rules ($(grep -c '^== ' "$work/canon-B") files, $(wc -l <"$work/map-B.txt") map lines)"
      else
        echo "DIFFERENT: $tree, $rules rules"
        diff "$work/canon-A" "$work/canon-B" | head -20
        status=1
      fi
    elif diff -r "$work/out-A" "$work/out-B" >/dev/null && diff "$work/said-A" "$work/said-B" >/dev/null &&
       diff "$work/log-A" "$work/log-B" >/dev/null; then
      echo "same: $tree, $rules rules ($(find "$work/out-B" -type f | wc -l) files; $(tr -d '\r\n' <"$work/said-B"))"
    else
      echo "DIFFERENT: $tree, $rules rules"
      status=1
    fi
  done
done
exit $status
