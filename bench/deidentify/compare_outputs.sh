#!/bin/bash
# Whether two builds of the de-identifier write the same bytes: each runs over the same trees
# with settings that make no new UIDs (KeepUids=1, the rules that generate or replace UIDs
# left out), once with the benchmark's rules and once with the shipped ones; the outputs are
# compared with diff -r, the printed summaries and the run logs (destination paths aside) too.
#   bench/deidentify/compare_outputs.sh <build dir A> <build dir B> <tree | suite>...
# "suite" stands for a folder of the repository's DICOM test files.
set -euo pipefail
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

uidTags="00020003 00080018 0020000D 0020000E 00081155 00041511 00200052"
for side in A B; do
  build="$buildA"; [ "$side" = B ] && build="$buildB"
  for rules in bench shipped; do
    prog="$work/prog-$side-$rules"
    mkdir -p "$prog"
    cp "$build/deidentify/app/veshmar" "$build/deidentify/app/DCMDic.Txt" "$prog/"
    source="$here/bench.Ini"; [ "$rules" = shipped ] && source="$root/data/veshmar.Ini"
    settings "$source" "$prog/veshmar.Ini" "$uidTags"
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
      rm -rf "$work/out-$side" "$prog/logs"
      "$prog/veshmar" /T folder /S "$tree" /D "$work/out-$side" /C >"$work/said-$side" 2>&1 || true
      sed "s|$work/out-$side|OUT|g" "$prog"/logs/*.log >"$work/log-$side" 2>/dev/null || true
    done
    if diff -r "$work/out-A" "$work/out-B" >/dev/null && diff "$work/said-A" "$work/said-B" >/dev/null &&
       diff "$work/log-A" "$work/log-B" >/dev/null; then
      echo "same: $tree, $rules rules ($(find "$work/out-B" -type f | wc -l) files; $(tr -d '\r\n' <"$work/said-B"))"
    else
      echo "DIFFERENT: $tree, $rules rules"
      status=1
    fi
  done
done
exit $status
