#!/bin/bash
# Makes the folder tree of the file search tests with DCMTK's dump2dcm: varied Patient ID,
# Study Date and Modality, a value inside a sequence item, a damaged copy and a file that is not
# DICOM. The tests add the FIFO, the link loop and the unreadable file themselves (git keeps
# none of them). Run from anywhere; writes beside this script.
set -euo pipefail
cd "$(dirname "$0")"
rm -rf tree
mkdir -p tree/a/b tree/c
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make() {  # make <output> <dump lines...>
    local out=$1; shift
    printf '%s\n' '(0002,0010) UI =LittleEndianExplicit' '(0008,0016) UI =SecondaryCaptureImageStorage' "$@" > "$work/d"
    dump2dcm -q +te "$work/d" "$out"
}

make tree/a/ct1.dcm '(0008,0020) DA [20070225]' '(0008,0060) CS [CT]' '(0010,0010) PN [Alpha^Ann]' \
    '(0010,0020) LO [PID001]' '(0018,1200) DA [20080225\20080506]' '(0028,0010) US 512'
make tree/a/b/mr1.dcm '(0008,0020) DA [20080301]' '(0008,0060) CS [MR]' '(0010,0010) PN [Beta^Bob]' \
    '(0010,0020) LO [PID002]' '(0018,1200) DA [20080225]' '(0028,0010) US 256'
make tree/c/CT2.DCM '(0008,0020) DA [20080506]' '(0008,0060) CS [CT\MR]' '(0010,0010) PN [Gamma^Gil]' \
    '(0010,0020) LO [PID003]' \
    '(0040,0275) SQ (Sequence with undefined length #=1)' \
    '  (fffe,e000) na (Item with undefined length #=1)' \
    '    (0040,1001) SH [RP7]' \
    '  (fffe,e00d) na (ItemDelimitationItem)' \
    '(fffe,e0dd) na (SequenceDelimitationItem)'
make tree/us1.dcm '(0008,0020) DA [20090101]' '(0008,0060) CS [US]'
# Cut inside the patient's name: the reader keeps the elements before it.
head -c "$(( $(grep -obUaP 'Alpha' tree/a/ct1.dcm | head -1 | cut -d: -f1) + 3 ))" tree/a/ct1.dcm > tree/damaged.dcm
printf 'not a DICOM file\n' > tree/notes.txt
