#!/bin/bash
# Builds the pixel masking fixtures with DCMTK from the patterns of pixel_fixtures.py:
#   make_pixel_fixtures.sh <output folder>
# native/: uncompressed images (grey 8 and 16 bits with an embedded overlay and an overlay plane,
#          signed, MONOCHROME1, RGB interleaved and planar, 12 bits packed, palettes with 8- and
#          16-bit tables, YBR_FULL, an icon image in a sequence item, an overlay plane alone, a
#          big-endian copy)
# rle/:    dcmcrle copies (8 and 16 bits, RGB planar 0 and 1, three frames)
# jpeg/:   dcmcjpeg copies (baseline grey and colour, extended 12 bits, spectral selection,
#          progression, lossless 8/12/16 bits, first-order prediction, three frames, frames split
#          over fragments)
# other/:  a JPEG-LS copy (a transfer syntax without a codec here)
set -euo pipefail
out="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/native" "$out/rle" "$out/jpeg" "$out/other"
python3 "$here/pixel_fixtures.py" "$work"
for dump in "$work"/*.dump; do
  name="$(basename "$dump" .dump)"
  dump2dcm -q +l 1000000 "$dump" "$out/native/$name.dcm"
done
dcmconv -q +tb "$out/native/mono16ov.dcm" "$out/native/mono16ov_be.dcm"

for name in mono8 mono8x3 mono16ov rgb rgbplanar; do
  dcmcrle -q "$out/native/$name.dcm" "$out/rle/$name.dcm"
done

jpeg() {  # source name, target name, options...
  local source="$1" target="$2"
  shift 2
  dcmcjpeg -q "$@" "$out/native/$source.dcm" "$out/jpeg/$target.dcm"
}
jpeg mono8 baseline8 +eb
jpeg rgb baseline_rgb +eb
jpeg mono8x3 baseline8x3 +eb
jpeg mono16ov extended12 +ee
jpeg mono8 bandsel8 +es
jpeg mono8 progressive8 +ep
jpeg mono8 lossless8 +el
jpeg mono16ov lossless12 +el
jpeg signed16 lossless16 +el
jpeg rgb lossless_rgb +e1
jpeg mono8 firstorder8 +e1
jpeg noise8x2 split8x2 +e1 +fs 1
dcmcjpls -q "$out/native/mono8.dcm" "$out/other/jpegls8.dcm"
