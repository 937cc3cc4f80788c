#!/bin/bash
# Makes the element fixtures under tests/data/elements with dump2dcm and dcmcrle:
#   values_be.dcm   one element of each VR kind, multi-valued values and Japanese text
#                   (ISO 2022 IR 87), written explicit VR big endian;
#   values_le.dcm   the same data set, explicit VR little endian;
#   rle.dcm         a small 8-bit image with RLE-encapsulated pixel data.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$here/data/elements"
mkdir -p "$dir"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

cat > "$tmp/values.utf8" <<'DUMP'
(0008,0005) CS [\ISO 2022 IR 87]
(0008,0008) CS [ORIGINAL\PRIMARY\AXIAL]
(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]
(0008,0018) UI [1.2.826.0.1.3680043.2.1143.7001]
(0008,0020) DA [20200101-20201231]
(0010,0010) PN [Yamada^Tarou=山田^太郎=やまだ^たろう]
(0010,0020) LO [ID-7]
(0010,1000) LO [俑\B]
(0010,4000) LT [first line, (second) part]
(0010,9431) FL 1.5
(0012,0052) FD 0.25\-1.5
(0018,1310) US 0\256\256\65535
(0018,6016) UL 4294967295\16
(0018,6020) SL -5\7
(0028,0009) AT (0018,1063)\(0054,0080)
(0028,0106) SS -2
DUMP
iconv -f UTF-8 -t ISO-2022-JP "$tmp/values.utf8" > "$tmp/values.dump"
# dump2dcm reports a bad line but still exits 0: fail on any message.
make() {  # option dump output
    local log
    log="$(dump2dcm -q "$1" "$2" "$3" 2>&1)"
    if [ -n "$log" ] || [ ! -s "$3" ]; then echo "$log" >&2; exit 1; fi
}
make +tb "$tmp/values.dump" "$dir/values_be.dcm"
make +te "$tmp/values.dump" "$dir/values_le.dcm"

{
    echo '(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]'
    echo '(0008,0018) UI [1.2.826.0.1.3680043.2.1143.7002]'
    echo '(0028,0002) US 1'
    echo '(0028,0004) CS [MONOCHROME2]'
    echo '(0028,0010) US 8'
    echo '(0028,0011) US 8'
    echo '(0028,0100) US 8'
    echo '(0028,0101) US 8'
    echo '(0028,0102) US 7'
    echo '(0028,0103) US 0'
    printf '(7fe0,0010) OB '
    for i in $(seq 0 63); do printf '%02x' $(( (i * 37) % 256 )); [ "$i" -lt 63 ] && printf '\\'; done
    echo
} > "$tmp/image.dump"
make +te "$tmp/image.dump" "$tmp/image.dcm"
dcmcrle -q "$tmp/image.dcm" "$dir/rle.dcm"
