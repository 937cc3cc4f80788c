#!/bin/bash
# Makes the DICOM file fixtures of the file reader and writer tests from one dump text:
# the three encodings, with and without group lengths, sequences of defined and undefined
# length, a data set without preamble and meta group, and RLE-encapsulated pixel data.
# Beside them, for the write-back tests: the dictionary's two-way VRs (OX, XS) in implicit VR,
# and a deflated file.
set -euo pipefail
dir="$(cd "$(dirname "$0")/.." && pwd)/core/tests/data/file"
writeback="$dir/../writeback"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

dump2dcm -q +te "$dir/image.dump" "$tmp/base.dcm"
dcmconv -q +te +e -g "$tmp/base.dcm" "$dir/explicit_le.dcm"
dcmconv -q +te +g -e "$tmp/base.dcm" "$dir/explicit_le_grouplengths_undefined.dcm"
dcmconv -q +ti +e -g "$tmp/base.dcm" "$dir/implicit_le.dcm"
dcmconv -q +ti -e +g "$tmp/base.dcm" "$dir/implicit_le_grouplengths_undefined.dcm"
dcmconv -q +tb +e -g "$tmp/base.dcm" "$dir/explicit_be.dcm"
dcmconv -q +te +e -g -F "$tmp/base.dcm" "$dir/dataset_only.dcm"
dcmcrle -q "$dir/explicit_le.dcm" "$dir/rle.dcm"

dump2dcm -q +te "$writeback/ox_xs.dump" "$tmp/ox_xs.dcm"
dcmconv -q +ti +e -g "$tmp/ox_xs.dcm" "$writeback/implicit_ox_xs.dcm"
dcmconv -q +td "$tmp/base.dcm" "$writeback/deflated.dcm"
