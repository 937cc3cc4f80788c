#!/bin/bash
# Captures DICOM traffic of known content between the DCMTK tools on the loopback interface
# (tcpdump, as root) into data/traffic.pcap, port 11211:
#   association 1  storescu, explicit VR LE: CT of 3 frames, MR of 2 frames
#   association 2  storescu, implicit VR LE: US without (0028,0008), CT of 4 frames
#   association 3  echoscu
# The statistics oracle test compares its reports with tshark's and dcmdump's view of it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/data"
mkdir -p "$out"
work="$(mktemp -d)"
port=11211

# shellcheck source=../../../testsupport/capture_record.sh
source "$here/../../../testsupport/capture_record.sh"
scp_pid=""
cleanup() {  # ends what this script started, should it stop early
    for pid in $capture_pid $scp_pid; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

make_image() {  # name instance modality frames(empty: no (0028,0008))
    local name=$1 instance=$2 modality=$3 frames=$4
    python3 - "$work/$name.raw" "${frames:-1}" <<'PY'
import struct, sys
w, h, n = 16, 8, int(sys.argv[2])
with open(sys.argv[1], "wb") as f:
    for k in range(n):
        for y in range(h):
            for x in range(w):
                f.write(struct.pack("<H", (x * 37 + y * 91 + k * 7) % 4096))
PY
    {
        echo "(0008,0005) CS [ISO_IR 100]"
        echo "(0008,0016) UI =SecondaryCaptureImageStorage"
        echo "(0008,0018) UI [1.2.826.0.1.3680043.9.7433.3.$instance]"
        echo "(0008,0060) CS [$modality]"
        echo "(0010,0010) PN [Statistics^Test]"
        echo "(0020,000d) UI [1.2.826.0.1.3680043.9.7433.3.100]"
        echo "(0020,000e) UI [1.2.826.0.1.3680043.9.7433.3.101]"
        echo "(0028,0002) US 1"
        echo "(0028,0004) CS [MONOCHROME2]"
        if [ -n "$frames" ]; then echo "(0028,0008) IS [$frames]"; fi
        echo "(0028,0010) US 8"
        echo "(0028,0011) US 16"
        echo "(0028,0100) US 16"
        echo "(0028,0101) US 12"
        echo "(0028,0102) US 11"
        echo "(0028,0103) US 0"
        echo "(7fe0,0010) OW =$work/$name.raw"
    } > "$work/$name.dump"
    dump2dcm -q +te "$work/$name.dump" "$work/$name.dcm"
}
make_image ct3 1 CT 3
make_image mr2 2 MR 2
make_image us 3 US ""
make_image ct4 4 CT 4

mkdir -p "$work/scp"
storescp -od "$work/scp" "$port" >/dev/null 2>&1 &
scp_pid=$!
sleep 0.5
capture_start "$out/traffic.pcap" "tcp port $port"
storescu -R -aet STORESCU -aec STORESCP localhost "$port" "$work/ct3.dcm" "$work/mr2.dcm"
storescu -R -aet STORESCU -aec STORESCP -xi localhost "$port" "$work/us.dcm" "$work/ct4.dcm"
echoscu -aet ECHOSCU -aec STORESCP localhost "$port"
capture_stop "$out/traffic.pcap"
capture_whole "$out/traffic.pcap" 3
kill "$scp_pid"
wait "$scp_pid" 2>/dev/null || true
scp_pid=""
ls -l "$out/traffic.pcap"
