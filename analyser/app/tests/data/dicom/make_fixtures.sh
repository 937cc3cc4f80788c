#!/bin/bash
# Makes the DICOM file fixtures of the DICOM window tests with DCMTK (dump2dcm, dcmconv, dcmcrle)
# and iconv. Run from anywhere; writes beside this script.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Three-group name, multi-valued DS/CS/US/FD, a date range, nested sequences, an empty sequence.
cat > "$work/explicit.dump" <<'DUMP'
(0002,0010) UI =LittleEndianExplicit
(0008,0005) CS [ISO_IR 100]
(0008,0008) CS [ORIGINAL\PRIMARY\AXIAL]
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.2.1143.1.1]
(0008,0020) DA [20070225]
(0008,0060) CS [OT]
(0008,1115) SQ (Sequence with undefined length #=1)
  (fffe,e000) na (Item with undefined length #=2)
    (0008,1140) SQ (Sequence with undefined length #=1)
      (fffe,e000) na (Item with undefined length #=2)
        (0008,1150) UI =CTImageStorage
        (0008,1155) UI [1.2.826.0.1.3680043.2.1143.1.2]
      (fffe,e00d) na (ItemDelimitationItem)
    (fffe,e0dd) na (SequenceDelimitationItem)
    (0020,000e) UI [1.2.826.0.1.3680043.2.1143.1.3]
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0010,0010) PN [Yamada^Tarou=YAMADA^TAROU=yamada^tarou]
(0010,0030) DA [20070225-20080225]
(0018,1200) DA [20070225\20080506]
(0018,9089) FD 0.5\1.25\-2
(0020,0032) DS [1.5\-2.25\3]
(0028,1101) US 256\0\16
(0040,0275) SQ (Sequence with undefined length #=0)
(fffe,e0dd) na (SequenceDelimitationItem)
DUMP
dump2dcm -q +te "$work/explicit.dump" explicit.dcm
# The same data set implicit with undefined lengths, and big endian with defined lengths.
dcmconv -q +ti -e explicit.dcm implicit.dcm
dcmconv -q +tb +e explicit.dcm bigendian.dcm

# A small image, and the same image with RLE-encapsulated pixel data.
cat > "$work/image.dump" <<'DUMP'
(0002,0010) UI =LittleEndianExplicit
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.2.1143.2.1]
(0008,0060) CS [OT]
(0010,0010) PN [Image^Patient]
(0010,0020) LO [PID002]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 4
(0028,0011) US 4
(0028,0100) US 8
(0028,0101) US 8
(0028,0102) US 7
(0028,0103) US 0
(7fe0,0010) OB 00\11\22\33\44\55\66\77\88\99\aa\bb\cc\dd\ee\ff
DUMP
dump2dcm -q +te "$work/image.dump" image.dcm
dcmcrle -q image.dcm encaps.dcm

# Japanese (ISO 2022 IR 87) and GB18030 names.
{
    printf '(0002,0010) UI =LittleEndianExplicit\n'
    printf '(0008,0005) CS [\\ISO 2022 IR 87]\n'
    printf '(0008,0016) UI =SecondaryCaptureImageStorage\n'
    printf '(0010,0010) PN [Yamada^Tarou=\033$B;3ED\033(B^\033$BB@O:\033(B=\033$B$d$^$@\033(B^\033$B$?$m$&\033(B]\n'
} > "$work/japanese.dump"
dump2dcm -q +te "$work/japanese.dump" japanese.dcm
{
    printf '(0002,0010) UI =LittleEndianExplicit\n'
    printf '(0008,0005) CS [GB18030]\n'
    printf '(0008,0016) UI =SecondaryCaptureImageStorage\n'
    printf '(0010,0010) PN [Wang^XiaoDong=%s]\n' "$(printf '王^小东' | iconv -f UTF-8 -t GB18030)"
} > "$work/gb18030.dump"
dump2dcm -q +te "$work/gb18030.dump" gb18030.dcm

# A copy cut inside the name's value: the reader keeps what came before.
head -c "$(( $(grep -obUaP 'Yamada\^Tarou=' explicit.dcm | head -1 | cut -d: -f1) + 8 ))" explicit.dcm > damaged.dcm

# Latin-1 (ISO_IR 100) and Korean (ISO 2022 IR 149) names and texts, with an item of their own.
{
    printf '(0002,0010) UI =LittleEndianExplicit\n'
    printf '(0008,0005) CS [ISO_IR 100]\n'
    printf '(0008,0016) UI =SecondaryCaptureImageStorage\n'
    printf '(0008,0018) UI [1.2.826.0.1.3680043.2.1143.3.1]\n'
    printf '(0008,1030) LO [%s]\n' "$(printf 'Größe der Läsion' | iconv -f UTF-8 -t LATIN1)"
    printf '(0010,0010) PN [%s]\n' "$(printf 'Müller^Hans' | iconv -f UTF-8 -t LATIN1)"
    printf '(0010,0020) LO [PID003]\n'
    printf '(0010,4000) LT [%s]\n' "$(printf 'Überweisung: Dr. Weiß' | iconv -f UTF-8 -t LATIN1)"
} > "$work/latin1.dump"
dump2dcm -q +te "$work/latin1.dump" latin1.dcm
{
    printf '(0002,0010) UI =LittleEndianExplicit\n'
    printf '(0008,0005) CS [\\ISO 2022 IR 149]\n'
    printf '(0008,0016) UI =SecondaryCaptureImageStorage\n'
    printf '(0008,0018) UI [1.2.826.0.1.3680043.2.1143.3.2]\n'
    printf '(0008,1030) LO [\033$)C%s]\n' "$(printf '흉부' | iconv -f UTF-8 -t EUC-KR)"
    printf '(0010,0010) PN [Hong^Gildong=\033$)C%s^\033$)C%s]\n' "$(printf '홍' | iconv -f UTF-8 -t EUC-KR)" "$(printf '길동' | iconv -f UTF-8 -t EUC-KR)"
    printf '(0010,0020) LO [PID004]\n'
} > "$work/korean.dump"
dump2dcm -q +te "$work/korean.dump" korean.dcm
