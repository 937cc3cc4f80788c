#!/bin/bash
# Builds a source tree for the de-identifier's oracle tests with DCMTK:
#   make_tree.sh <output folder> <ti|te|tb> [damaged]
# Two images with the same patient in two folders (one without a preamble), nested sequences
# with names in items, a private group with its creator, an overlay group, multi-valued and
# Latin-1 values, a DICOMDIR over both folders, an XML report repeating the values; with
# "damaged" also a non-DICOM file and a truncated copy.
set -euo pipefail
out="$1"
enc="$2"
damaged="${3:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/SUB"

image() {  # name uid series-uid patient-name charset-line lengths
  cat > "$work/$1.dump" <<DUMP
(0002,0001) OB 00\\01
(0002,0002) UI =SecondaryCaptureImageStorage
(0002,0003) UI [$2]
(0002,0010) UI =LittleEndianExplicit
(0008,0005) CS [ISO_IR 100]
(0008,0008) CS [ORIGINAL\\PRIMARY]
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [$2]
(0008,0020) DA [20070315]
(0008,0030) TM [120000]
(0008,0050) SH [ACC777]
(0008,0060) CS [OT]
(0008,0064) CS [WSD]
(0008,0080) LO [Saint Elsewhere Hospital]
(0008,0090) PN [Welby^Marcus]
(0008,1115) SQ (Sequence with undefined length #=1)
  (fffe,e000) na (Item with undefined length #=2)
    (0008,1140) SQ (Sequence with undefined length #=1)
      (fffe,e000) na (Item with undefined length #=2)
        (0008,1150) UI =SecondaryCaptureImageStorage
        (0008,1155) UI [1.2.826.0.1.3680043.2.1143.900.2]
      (fffe,e00d) na (ItemDelimitationItem)
    (fffe,e0dd) na (SequenceDelimitationItem)
    (0020,000e) UI [$3]
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0009,0010) LO [ACME MEDICAL]
(0009,1001) LO [Hidden Secret Note]
(0010,0010) PN [$4]
(0010,0020) LO [PID12345]
(0010,0030) DA [19620704]
(0010,0040) CS [M]
(0010,1001) PN [Roe^Jim\\Poe^Ed]
(0010,1040) LO [Hauptstra@SZ@e 5]
(0020,000d) UI [1.2.826.0.1.3680043.2.1143.900.10]
(0020,000e) UI [$3]
(0020,0010) SH [STU42]
(0020,0011) IS [1]
(0020,0013) IS [1]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 2
(0028,0011) US 2
(0028,0100) US 8
(0028,0101) US 8
(0028,0102) US 7
(0028,0103) US 0
(0032,1064) SQ (Sequence with undefined length #=1)
  (fffe,e000) na (Item with undefined length #=1)
    (0032,1032) PN [Kildare^James]
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(6000,0010) US 2
(6000,0011) US 2
(6000,0100) US 1
(6000,3000) OW 0000\\0000
(7fe0,0010) OW 0201\\0403
DUMP
  # A Latin-1 value: the sharp s as the single byte DF.
  sed -i "s/@SZ@/$(printf '\\xdf')/" "$work/$1.dump"
  dump2dcm -q "$work/$1.dump" "$work/$1.raw"
}

image IMG1 1.2.826.0.1.3680043.2.1143.900.1 1.2.826.0.1.3680043.2.1143.900.20 "Doe^John"
# The second image: a Latin-1 name of the same patient's sibling study, referencing the first.
image IMG2 1.2.826.0.1.3680043.2.1143.900.2 1.2.826.0.1.3680043.2.1143.900.21 "Doe^John"

# Transfer syntax and sequence length form of the tree.
case "$enc" in
  ti) opts=(+ti) ;;
  te) opts=(+te) ;;
  tb) opts=(+tb) ;;
  *) echo "unknown encoding $enc" >&2; exit 2 ;;
esac
# The DICOMDIR is made over explicit little-endian copies (all the general purpose profile
# takes); the images then get the tree's encoding under the same names.
cp "$work/IMG1.raw" "$out/IMG1"
cp "$work/IMG2.raw" "$out/SUB/IMG2"
(cd "$out" && dcmmkdir -q +I +id . IMG1 SUB/IMG2)
dcmconv -q "${opts[@]}" -e "$work/IMG1.raw" "$out/IMG1"
dcmconv -q "${opts[@]}" +e "$work/IMG2.raw" "$out/SUB/IMG2"

# A file without preamble: IMG2 with the first 128 bytes and "DICM" cut away.
tail -c +133 "$out/SUB/IMG2" > "$out/SUB/IMG3"

cat > "$out/REPORT.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<report id="PID12345">
  <patient name="Doe^John">
    Doe^John
  </patient>
  <referrer>Welby^Marcus</referrer>
  <note><![CDATA[Doe^John]]></note>
  <hospital>Saint Elsewhere Hospital</hospital>
  <address>Hauptstraße 5</address>
  <sex>M</sex>
</report>
XML

if [ "$damaged" = damaged ]; then
  printf 'This is not a DICOM file. Doe^John\n' > "$out/NOTES"
  head -c 400 "$out/IMG1" > "$out/SUB/BROKEN"
fi
