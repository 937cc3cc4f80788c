#!/bin/bash
# Records DICOM associations between the DCMTK tools that travel over IPv6 on the loopback
# interface (tcpdump, as root) into data/assoc/ipv6.pcap. The DCMTK tools speak IPv4 only: each
# association goes from the requestor to a relay on 127.0.0.1:11222, over [::1]:11221 to a second
# relay, and on to storescp at 127.0.0.1:11220. The relays pass the bytes as they come, so the
# IPv6 leg carries the tools' PDUs unchanged. Recorded in one file: the IPv6 leg (port 11221) of a
# C-ECHO and of a C-STORE, then a C-ECHO straight over IPv4 to a second storescp (port 11223).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/data/assoc"
work="${WORK:-$(mktemp -d)}"
mkdir -p "$work"
echo "work folder: $work"

# shellcheck source=../../../testsupport/capture_record.sh
source "$(cd "$(dirname "$0")/../../.." && pwd)/testsupport/capture_record.sh"
scp_pid=""
relay_pids=""
cleanup() {  # ends what this script started, should it stop early
    for pid in $capture_pid $scp_pid $relay_pids; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

cat > "$work/relay.py" <<'PY'
# relay.py LISTEN_FAMILY LISTEN_HOST LISTEN_PORT TARGET_FAMILY TARGET_HOST TARGET_PORT
import socket, sys, threading
lf, lh, lp, tf, th, tp = sys.argv[1:7]
family = {"4": socket.AF_INET, "6": socket.AF_INET6}
server = socket.socket(family[lf], socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind((lh, int(lp)))
server.listen(4)

def pump(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    finally:
        try:
            b.shutdown(socket.SHUT_WR)
        except OSError:
            pass

while True:
    client, _ = server.accept()
    target = socket.create_connection((th, int(tp))) if tf == "4" else socket.socket(socket.AF_INET6)
    if tf == "6":
        target.connect((th, int(tp)))
    threading.Thread(target=pump, args=(client, target), daemon=True).start()
    threading.Thread(target=pump, args=(target, client), daemon=True).start()
PY

# ---- a small image to store
python3 - "$work/pixels.raw" <<'PY'
import struct, sys
with open(sys.argv[1], "wb") as f:
    for y in range(16):
        for x in range(16):
            f.write(struct.pack("<H", (x * 37 + y * 91) % 4096))
PY
cat > "$work/img.dump" <<DUMP
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.9.7433.6.1]
(0008,0060) CS [OT]
(0010,0010) PN [Six^Test]
(0010,0020) LO [IP6]
(0020,000d) UI [1.2.826.0.1.3680043.9.7433.6.100]
(0020,000e) UI [1.2.826.0.1.3680043.9.7433.6.101]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 16
(0028,0011) US 16
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(7fe0,0010) OW =$work/pixels.raw
DUMP
dump2dcm -q +te "$work/img.dump" "$work/img.dcm"

mkdir -p "$work/scp"
storescp -od "$work/scp" 11220 >/dev/null 2>&1 &
scp_pid=$!
storescp -od "$work/scp" 11223 >/dev/null 2>&1 &
scp_pid="$scp_pid $!"
python3 "$work/relay.py" 6 ::1 11221 4 127.0.0.1 11220 &
relay_pids="$relay_pids $!"
python3 "$work/relay.py" 4 127.0.0.1 11222 6 ::1 11221 &
relay_pids="$relay_pids $!"
for port in 11220 11221 11222 11223; do  # every listener ready (10 seconds at most)
    for _ in $(seq 100); do
        ss -Hltn "sport = :$port" | grep -q . && break
        sleep 0.1
    done
done

capture_start "$out/ipv6.pcap" "(ip6 and tcp port 11221) or tcp port 11223"
echoscu -aet ECHOSCU6 -aec STORESCP 127.0.0.1 11222
storescu -aet STORESCU6 -aec STORESCP 127.0.0.1 11222 "$work/img.dcm"
echoscu -aet ECHOSCU4 -aec STORESCP 127.0.0.1 11223
sleep 0.5
capture_stop "$out/ipv6.pcap"
capture_whole "$out/ipv6.pcap" 3 || { python3 "$capture_helpers/pcap_whole.py" "$out/ipv6.pcap"; exit 1; }
