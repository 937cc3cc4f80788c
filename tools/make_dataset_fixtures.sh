#!/usr/bin/env bash
# Makes the small DICOM files the data-set reader tests read, with the DCMTK tools:
# one data set (nested sequences, many VRs, a private group, 8x8 pixels) written in the
# three encodings with defined and undefined lengths, with and without preamble and meta
# group, with group lengths, and with JPEG and RLE encapsulated pixel data.
# Usage: tools/make_dataset_fixtures.sh [output folder]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$here/core/tests/data/dataset}"
for tool in dump2dcm dcmconv dcmcjpeg dcmcrle; do
  command -v "$tool" >/dev/null || { echo "missing $tool (package dcmtk)" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

pixels="$(for i in $(seq 0 63); do printf '%02x\\' $(( (i * 7 + 3) & 255 )); done)"
pixels="${pixels%\\}"

cat > "$work/base.dump" <<EOF
(0008,0005) CS [ISO_IR 100]
(0008,0008) CS [ORIGINAL\PRIMARY\AXIAL]
(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]
(0008,0018) UI [1.2.826.0.1.3680043.2.1125.1.1]
(0008,0020) DA [20240102]
(0008,0030) TM [101112.5]
(0008,1140) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0008,1150) UI [1.2.840.10008.5.1.4.1.1.2]
(0008,1155) UI [1.2.3.4.5.6]
(0040,a730) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0040,a010) CS [CONTAINS]
(0040,a040) CS [TEXT]
(0040,a160) UT [Deep text value]
(0040,a730) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0040,a010) CS [HAS PROPERTIES]
(0040,a040) CS [NUM]
(fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(fffe,e00d) na (ItemDelimitationItem)
(fffe,e000) na (Item with undefined length)
(0008,1150) UI [1.2.840.10008.5.1.4.1.1.4]
(fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0008,1032) SQ (Sequence with undefined length)
(fffe,e0dd) na (SequenceDelimitationItem)
(0009,0010) LO [OTHER]
(0010,0010) PN [Doe^Jane]
(0010,0020) LO [PID-0001]
(0010,1010) AS [042Y]
(0018,0050) DS [2.5]
(0018,1020) LO [SW 1.0\SW 2.0]
(0018,1320) FL 0.25
(0018,9219) SS -300
(0018,9328) FD 1.5
(0020,0013) IS [7]
(0020,0032) DS [-10.5\20.25\0]
(0020,9157) UL 1\2\3
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0009) AT (0018,1063)
(0028,0010) US 8
(0028,0011) US 8
(0028,0100) US 8
(0028,0101) US 8
(0028,0102) US 7
(0028,0103) US 0
(0028,0106) US 3
(0028,0107) US 250
(0028,1050) DS [128]
(0028,1051) DS [256]
(0029,0010) LO [PRIVATE CREATOR]
(0029,1001) SL -70000\70000
(0029,1002) OB 01\02\03\04\05
(7fe0,0010) OB ${pixels}
EOF

dump2dcm -q +te -e "$work/base.dump" "$work/el_undef.dcm"
cp "$work/el_undef.dcm" "$out/el_undef.dcm"
dcmconv -q +e "$work/el_undef.dcm" "$out/el_def.dcm"
dcmconv -q +tb +e "$out/el_def.dcm" "$out/eb_def.dcm"
dcmconv -q +tb -e "$out/el_def.dcm" "$out/eb_undef.dcm"
dcmconv -q +ti -e "$out/el_def.dcm" "$out/il_undef.dcm"
dcmconv -q +ti +e +g "$out/el_def.dcm" "$out/il_def_gl.dcm"
dcmconv -q +te +e +g "$out/el_def.dcm" "$out/el_def_gl.dcm"
# Data sets without preamble and meta group.
dcmconv -q -F +ti -e "$out/el_def.dcm" "$out/il_undef_nometa.dcm"
dcmconv -q -F +te +e "$out/el_def.dcm" "$out/el_def_nometa.dcm"
dcmconv -q -F +tb -e "$out/el_def.dcm" "$out/eb_undef_nometa.dcm"
# A meta group without the preamble in front of it.
tail -c +133 "$out/il_undef.dcm" > "$out/il_undef_nopreamble.dcm"
# Encapsulated pixel data.
dcmcjpeg -q +eb "$out/el_def.dcm" "$out/jpeg_baseline.dcm"
dcmcjpeg -q "$out/el_undef.dcm" "$out/jpeg_lossless.dcm"
dcmcrle -q "$out/el_def.dcm" "$out/rle.dcm"
# 100 sequences nested one in another's item, the innermost item holding one value.
{
  echo "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]"
  echo "(0008,0018) UI [1.2.826.0.1.3680043.2.1125.1.2]"
  for i in $(seq 100); do
    echo "(0040,a730) SQ (Sequence with undefined length)"
    echo "(fffe,e000) na (Item with undefined length)"
  done
  echo "(0040,a160) UT [Innermost]"
  for i in $(seq 100); do
    echo "(fffe,e00d) na (ItemDelimitationItem)"
    echo "(fffe,e0dd) na (SequenceDelimitationItem)"
  done
} > "$work/nested.dump"
dump2dcm -q +te -e "$work/nested.dump" "$out/nested100_undef.dcm"
dcmconv -q +e "$out/nested100_undef.dcm" "$out/nested100_def.dcm"
ls -l "$out"
