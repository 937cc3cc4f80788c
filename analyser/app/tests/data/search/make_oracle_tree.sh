#!/bin/bash
# Adds to a search tree (made from data/search/tree) a folder "x" of files that the search oracle
# test reads: the three encodings, a data set without meta information, defined- and
# undefined-length nested sequences with values in their items, multi-valued DA, DS and US, and
# group 0010 present only inside a sequence item. Made with DCMTK's dump2dcm at test time.
#   make_oracle_tree.sh <tree folder>
set -euo pipefail
out=$1/x
mkdir -p "$out/deep"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make() {  # make <output> <dump2dcm options> <dump lines...>
    local file=$1 options=$2; shift 2
    printf '%s\n' '(0008,0016) UI =SecondaryCaptureImageStorage' "$@" > "$work/d"
    # shellcheck disable=SC2086
    dump2dcm -q $options "$work/d" "$file"
}

# Big endian: multi-valued US and DS, a calibration date pair whose range piece and exact
# piece both hold.
make "$out/be.dcm" '+tb' '(0008,0020) DA [20080101]' '(0008,0060) CS [MR]' '(0010,0010) PN [Delta^Dan]' \
    '(0010,0020) LO [PID004]' '(0018,1200) DA [20070301\20080506]' '(0028,0010) US 300' \
    '(0028,0030) DS [0.5\0.75]' '(0028,0106) US 7\9'
# Implicit VR: group 0010 only inside a nested item, the calibration dates inside an item.
make "$out/implicit.dcm" '+ti' '(0008,0020) DA [20081111]' '(0008,0060) CS [OT]' \
    '(0040,0275) SQ (Sequence with explicit length #=1)' \
    '  (fffe,e000) na (Item with explicit length #=3)' \
    '    (0018,1200) DA [20080506\20071231]' \
    '    (0040,0008) SQ (Sequence with explicit length #=1)' \
    '      (fffe,e000) na (Item with explicit length #=2)' \
    '        (0008,0100) SH [CODE1]' \
    '        (0010,0021) LO [Issuer A]' \
    '      (fffe,e00d) na (ItemDelimitationItem)' \
    '    (fffe,e0dd) na (SequenceDelimitationItem)' \
    '    (0040,1001) SH [RP8]' \
    '  (fffe,e00d) na (ItemDelimitationItem)' \
    '(fffe,e0dd) na (SequenceDelimitationItem)' \
    '(0028,0010) US 64'
# Undefined lengths: the range piece fails (no date in 2007-02-25..2008-02-25), an empty
# sequence, an element without value.
make "$out/deep/undefined.dcm" '+te -e' '(0008,0020) DA [20080506]' '(0008,0060) CS [CT]' \
    '(0010,0010) PN [Epsilon^Eve]' '(0010,0020) LO []' \
    '(0008,1115) SQ (Sequence with undefined length #=0)' \
    '(fffe,e0dd) na (SequenceDelimitationItem)' \
    '(0040,0275) SQ (Sequence with undefined length #=1)' \
    '  (fffe,e000) na (Item with undefined length #=2)' \
    '    (0018,1200) DA [20060101\20080506]' \
    '    (0040,1001) SH [RP7X]' \
    '  (fffe,e00d) na (ItemDelimitationItem)' \
    '(fffe,e0dd) na (SequenceDelimitationItem)'
# A data set without preamble or meta information.
make "$out/raw.dcm" '+te -F' '(0008,0020) DA [20080202]' '(0008,0060) CS [US]' '(0010,0020) LO [PID005]' \
    '(0018,1200) DA [20080225\20080506\20090101]'
