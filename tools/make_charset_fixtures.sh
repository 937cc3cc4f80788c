#!/bin/bash
# Makes the character set fixtures: each core/tests/data/charset/<name>.dump (UTF-8 text)
# is encoded in its data set's character set and turned into <name>.dcm with dump2dcm.
set -euo pipefail
dir="$(cd "$(dirname "$0")/.." && pwd)/core/tests/data/charset"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

encode() {  # name iconv-target
    local name="$1" target="$2"
    sed 's/{KSC}/\x1b$)C/g' "$dir/$name.dump" | iconv -f UTF-8 -t "$target" > "$tmp/$name.dump"
    dump2dcm -q +te "$tmp/$name.dump" "$dir/$name.dcm"
}

encode japanese ISO-2022-JP
encode korean EUC-KR
encode gb18030 GB18030
encode utf8 UTF-8
encode latin1 ISO-8859-1
