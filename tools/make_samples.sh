#!/bin/bash
# Makes the bundled sample data of the main job with the DCMTK tools:
#   samples/sample.dcm   a small secondary capture image (32 x 24, 16-bit, ISO_IR 100 names)
#   samples/sample.pcap  real DICOM traffic on the loopback interface (tcpdump, needs root):
#                        a C-ECHO, then a C-STORE of sample.dcm, each in its own association,
#                        storescp listening on port 11290
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$here/samples"
port=11290
mkdir -p "$out"
work="$(mktemp -d)"

# shellcheck source=../testsupport/capture_record.sh
source "$here/testsupport/capture_record.sh"
scp_pid=""
cleanup() {  # ends what this script started, should it stop early
    for pid in $capture_pid $scp_pid; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

python3 - "$work/pixels.raw" <<'PY'
import struct, sys
w, h = 32, 24
with open(sys.argv[1], "wb") as f:
    for y in range(h):
        for x in range(w):
            f.write(struct.pack("<H", (x * 53 + y * 97) % 4096))
PY
# The patient's name holds Latin-1 letters (written as ISO_IR 100 bytes).
printf '(0010,0010) PN [M\xfcller^J\xf6rg]\n' > "$work/name.dump"
cat > "$work/sample.dump" <<DUMP
(0008,0005) CS [ISO_IR 100]
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.9.7433.5.1]
(0008,0020) DA [20240301]
(0008,0030) TM [101500]
(0008,0060) CS [OT]
(0008,0064) CS [WSD]
(0008,1030) LO [Sample study]
$(cat "$work/name.dump")
(0010,0020) LO [SAMPLE1]
(0020,000d) UI [1.2.826.0.1.3680043.9.7433.5.100]
(0020,000e) UI [1.2.826.0.1.3680043.9.7433.5.101]
(0020,0013) IS [1]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 24
(0028,0011) US 32
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(7fe0,0010) OW =$work/pixels.raw
DUMP
dump2dcm -q +te "$work/sample.dump" "$out/sample.dcm"

mkdir -p "$work/received"
storescp -od "$work/received" "$port" >/dev/null 2>&1 &
scp_pid=$!
capture_start "$work/sample.pcap" "tcp port $port"
echoscu -aet SAMPLESCU -aec SAMPLESCP localhost "$port"
storescu -aet SAMPLESCU -aec SAMPLESCP localhost "$port" "$out/sample.dcm"
capture_stop "$work/sample.pcap"
capture_whole "$work/sample.pcap" 2
kill "$scp_pid" 2>/dev/null || true
wait "$scp_pid" 2>/dev/null || true
scp_pid=""
cp "$work/sample.pcap" "$out/sample.pcap"
ls -l "$out"
