#!/usr/bin/env bash
# Records DICOM traffic between DCMTK peers on loopback and writes it in every capture
# file variant the reader knows. Needs root (tcpdump on lo), dcmtk, tshark tools, python3.
#
#   make_capture_fixtures.sh [OUTDIR]          small fixtures (default: tests/data beside us)
#   make_capture_fixtures.sh --bench FILE MB    one large pcap of about MB megabytes (benchmark)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
chmod 700 "$work"
# shellcheck source=../../../testsupport/capture_record.sh
source "$here/../../../testsupport/capture_record.sh"
scp_pid=""
cleanup() {
    [[ -n "$scp_pid" ]] && kill "$scp_pid" 2>/dev/null || true
    [[ -n "$capture_pid" ]] && kill "$capture_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# A small secondary-capture image of the given size in bytes of pixel data.
make_dicom() {   # out rows cols
    local out="$1" rows="$2" cols="$3"
    python3 - "$work/img.raw" "$rows" "$cols" <<'EOF'
import sys
rows, cols = int(sys.argv[2]), int(sys.argv[3])
with open(sys.argv[1], "wb") as f:
    size = rows * cols
    block = bytes((i * 7 + i // 251) & 0xFF for i in range(min(size, 65536)))
    f.write((block * (size // len(block) + 1))[:size])
EOF
    cat >"$work/img.dump" <<EOF
(0002,0001) OB 00\\01
(0002,0002) UI =SecondaryCaptureImageStorage
(0002,0003) UI 1.2.826.0.1.3680043.2.1125.1.$rows.$cols
(0002,0010) UI =LittleEndianExplicit
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI 1.2.826.0.1.3680043.2.1125.1.$rows.$cols
(0008,0060) CS [OT]
(0010,0010) PN [Capture^Test]
(0010,0020) LO [CAP001]
(0020,000d) UI 1.2.826.0.1.3680043.2.1125.2
(0020,000e) UI 1.2.826.0.1.3680043.2.1125.3
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US $rows
(0028,0011) US $cols
(0028,0100) US 8
(0028,0101) US 8
(0028,0102) US 7
(0028,0103) US 0
(7fe0,0010) OB =$work/img.raw
EOF
    dump2dcm --write-xfer-little "$work/img.dump" "$out" >/dev/null
}

# Starts storescp and tcpdump, runs the given function, stops both; writes the capture.
record() {   # out.pcap function
    local out="$1" body="$2"
    port="$(free_port)"
    mkdir -p "$work/in"
    storescp --output-directory "$work/in" --max-pdu 8192 "$port" >"$work/scp.log" 2>&1 &
    scp_pid=$!
    for _ in $(seq 50); do
        if echoscu -to 1 127.0.0.1 "$port" >/dev/null 2>&1; then break; fi
        sleep 0.1
    done
    capture_start "$out" "tcp port $port"
    "$body"
    capture_stop "$out"
    capture_whole "$out" || { python3 "$capture_helpers/pcap_whole.py" "$out"; exit 1; }
    kill "$scp_pid"; wait "$scp_pid" 2>/dev/null || true; scp_pid=""
}

small_traffic() {
    echoscu 127.0.0.1 "$port"
    storescu -R --max-pdu 4096 127.0.0.1 "$port" "$work/a.dcm" "$work/b.dcm"
}

bench_traffic() {
    local i
    for i in $(seq "$bench_rounds"); do
        storescu --max-pdu 65536 127.0.0.1 "$port" "$work"/big*.dcm
    done
}

if [[ "${1:-}" == "--bench" ]]; then
    out="$2"; mb="$3"
    # Four 8 MB images per association.
    for n in 1 2 3 4; do make_dicom "$work/big$n.dcm" 2048 $((4096 + n)); done
    bench_rounds=$(( (mb + 31) / 32 ))
    record "$out" bench_traffic
    exit 0
fi

out="${1:-$here/data/capture}"
mkdir -p "$out"
make_dicom "$work/a.dcm" 16 40
make_dicom "$work/b.dcm" 60 101
record "$work/base.pcap" small_traffic

# Variants the oracle tools write themselves.
cp "$work/base.pcap" "$out/capture.pcap"
for f in ngwsniffer_1_1 ngwsniffer_2_0 snoop nsecpcap modpcap rh6_1pcap suse6_3pcap \
         netmon1 netmon2 ngsniffer visual 5views; do
    editcap -F "$f" "$work/base.pcap" "$out/capture.$f"
done
# Variants made by our own converters: version patches, the old NetXRay form, big-endian
# pcap and the "DNMC" layout.
python3 "$here/convert_capture.py" netxray-version "$out/capture.ngwsniffer_1_1" 001.000 "$out/capture.ngwsniffer_1_0"
# The Windows Sniffer 2.x writer stamps its files "002.001".
for v in 002.000 002.002 002.003; do
    python3 "$here/convert_capture.py" netxray-version "$out/capture.ngwsniffer_2_0" "$v" "$out/capture.ngwsniffer_${v//./_}"
done
python3 "$here/convert_capture.py" old-netxray "$work/base.pcap" "$out/capture.oldnetxray"
python3 "$here/convert_capture.py" pcap-big-endian "$work/base.pcap" "$out/capture.bepcap"
python3 "$here/convert_capture.py" dnmc "$work/base.pcap" "$out/capture.dnmc"
ls -l "$out"
