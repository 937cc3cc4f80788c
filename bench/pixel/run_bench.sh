#!/bin/bash
# Pixel masking of multi-frame files through veshmar's batch run (one area masked in every
# frame) against DCMTK's round trip of the same file (dcmdjpeg then dcmcjpeg with the same
# process, dcmdrle then dcmcrle): JPEG baseline 8 bits, JPEG lossless 16 bits, RLE 16 bits.
#   bench/pixel/run_bench.sh <build dir> [frames, default 300] [rows = columns, default 256]
set -euo pipefail
build="$(cd "$1" && pwd)"
frames="${2:-300}"
size="${3:-256}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$frames" "$size" <<'PY'
import os, struct, sys
work, frames, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def dump(name, bits, data):
    raw = os.path.join(work, name + ".raw")
    with open(raw, "wb") as f:
        f.write(data)
    with open(os.path.join(work, name + ".dump"), "w") as f:
        f.write("(0002,0010) UI =LittleEndianExplicit\n(0008,0016) UI =SecondaryCaptureImageStorage\n"
                "(0008,0018) UI [1.2.826.0.1.3680043.2.1143.78.%d]\n(0010,0010) PN [Doe^Jane]\n"
                "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0008) IS [%d]\n(0028,0010) US %d\n"
                "(0028,0011) US %d\n(0028,0100) US %d\n(0028,0101) US %d\n(0028,0102) US %d\n(0028,0103) US 0\n"
                "(7fe0,0010) %s =%s\n" % (bits, frames, size, size, bits, bits, bits - 1,
                                          "OB" if bits == 8 else "OW", raw))
row8 = bytes((x * 3) % 256 for x in range(size))
dump("grey8", 8, b"".join(bytes((v + r + f) % 256 for v in row8) for f in range(frames) for r in range(size)))
dump("grey16", 16, b"".join(struct.pack("<%dH" % size, *(((x * 97 + r * 13 + f * 7) % 4096) for x in range(size)))
                            for f in range(frames) for r in range(size)))
PY
dump2dcm -q "$work/grey8.dump" "$work/grey8.dcm"
dump2dcm -q "$work/grey16.dump" "$work/grey16.dcm"
dcmcjpeg -q +eb "$work/grey8.dcm" "$work/jpeg8.dcm"
dcmcjpeg -q +el "$work/grey16.dcm" "$work/lossless16.dcm"
dcmcrle -q "$work/grey16.dcm" "$work/rle16.dcm"

mkdir -p "$work/prog"
cp "$build/deidentify/app/veshmar" "$build/deidentify/app/DCMDic.Txt" "$build/deidentify/app/veshmar.Ini" "$work/prog/"
ini="$work/prog/veshmar.Ini"
sed -i "s|^DCMDict=.*|DCMDict=$work/prog/DCMDic.Txt|; s|^LogFileDict=.*|LogFileDict=$work/logs|" "$ini"
sed -i 's/^PixelEraseRuleCount=0/PixelEraseRuleCount=1\r\nPixelEraseRule_0=Burned/' "$ini"
printf '[Burned]\nPixelEraseCondCount=0\nPixelEraseAreaCount=1\n[Burned_PixelEraseArea_0]\nPixelEraseAreaLeft=10\nPixelEraseAreaTop=10\nPixelEraseAreaRight=120\nPixelEraseAreaBottom=40\nPixelEraseAreaValue=0\nColorSpace=Photometric Interpretation\nPixelEraseAreaOverlayAndPixel=Pixel\n' >> "$ini"

seconds() {  # command...
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
report() {  # label, our seconds, DCMTK seconds
  printf '%-12s veshmar %7.2f s %8.1f frames/s   DCMTK round trip %7.2f s %8.1f frames/s   ratio %.2f\n' "$1" "$2" \
    "$(echo "$frames / $2" | bc -l)" "$3" "$(echo "$frames / $3" | bc -l)" "$(echo "$3 / $2" | bc -l)"
}
sync
for case in "jpeg8 +eb" "lossless16 +el" "rle16 rle"; do
  set -- $case
  ours=$(seconds "$work/prog/veshmar" /T file /S "$work/$1.dcm" /D "$work/out/$1.dcm" /C)
  grep -q "Succeeded:1" "$work/logs/"*.log || { echo "veshmar did not mask $1"; exit 1; }
  rm -rf "$work/logs"
  if [ "$2" = rle ]; then
    theirs=$(echo "$(seconds dcmdrle "$work/$1.dcm" "$work/plain.dcm") + $(seconds dcmcrle "$work/plain.dcm" "$work/again.dcm")" | bc -l)
  else
    theirs=$(echo "$(seconds dcmdjpeg +cn "$work/$1.dcm" "$work/plain.dcm") + $(seconds dcmcjpeg "$2" "$work/plain.dcm" "$work/again.dcm")" | bc -l)
  fi
  report "$1" "$ours" "$theirs"
done
