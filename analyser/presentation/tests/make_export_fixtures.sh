#!/bin/bash
# Records the captures of the export tests between the DCMTK tools in a network namespace of
# its own (root; dcmtk, tcpdump, editcap, python3) into data/exports/, and derives the crafted
# copies from them.
#   ac_without_rq.pcap  two associations of storescu proposing its default storage contexts
#                       (about 9.6 KB of A-ASSOCIATE-RQ); the second association's
#                       A-ASSOCIATE-RQ frame is removed                      port 11251
#   abort_during.pcap   C-STORE of a 512 x 384 16-bit image in 16 KB PDUs, aborted by
#                       storescp while it receives the data set            port 11252
#   pdv_past_pdu.pcap   echo.pcap of the capture tests' recordings, its C-ECHO-RQ P-DATA-TF
#                       declaring a length 12 bytes below its PDV's end
#   command_not_last.pcap  the same C-ECHO-RQ with the control header FDH: a command
#                       fragment whose last-fragment bit is clear and whose reserved bits
#                       are set
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
out="$here/data/exports"
mkdir -p "$out"
work="${WORK:-$(mktemp -d)}"
mkdir -p "$work"
ns="sondrel_exports51"
ip netns del "$ns" 2>/dev/null || true
ip netns add "$ns"
ip netns exec "$ns" ip link set lo up
scp_pid=""
cap_pid=""
cleanup() {
    for pid in $scp_pid $cap_pid; do kill "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
}
trap cleanup EXIT
in_ns() { ip netns exec "$ns" "$@"; }

start_capture() {  # file port
    rm -f "$1" "$1.log"
    ip netns exec "$ns" tcpdump -i lo --immediate-mode -U -s 0 -w "$1" "tcp port $2" 2>"$1.log" &
    cap_pid=$!
    for _ in $(seq 200); do grep -q "listening on" "$1.log" 2>/dev/null && break; sleep 0.05; done
}
stop_capture() {  # file
    sleep 1
    kill -INT "$cap_pid" 2>/dev/null || true
    wait "$cap_pid" 2>/dev/null || true
    cap_pid=""
    grep -q "^0 packets dropped by kernel" "$1.log" || { cat "$1.log" >&2; exit 1; }
    rm -f "$1.log"
}
start_scp() {  # port [options...]
    local port=$1
    shift
    mkdir -p "$work/scp"
    ip netns exec "$ns" storescp "$@" -od "$work/scp" "$port" >/dev/null 2>&1 &
    scp_pid=$!
    sleep 0.5
}
stop_scp() {
    kill "$scp_pid" 2>/dev/null || true
    wait "$scp_pid" 2>/dev/null || true
    scp_pid=""
}

make_image() {  # name width height
    python3 - "$work/$1.raw" "$2" "$3" <<'PY'
import struct, sys
w, h = int(sys.argv[2]), int(sys.argv[3])
with open(sys.argv[1], "wb") as f:
    for y in range(h):
        f.write(b"".join(struct.pack("<H", (x * 37 + y * 91) % 4096) for x in range(w)))
PY
    cat > "$work/$1.dump" <<DUMP
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.9.7433.51.$2]
(0008,0060) CS [OT]
(0010,0010) PN [Export^Test]
(0020,000d) UI [1.2.826.0.1.3680043.9.7433.51.100]
(0020,000e) UI [1.2.826.0.1.3680043.9.7433.51.101]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US $3
(0028,0011) US $2
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(7fe0,0010) OW =$work/$1.raw
DUMP
    dump2dcm -q +te "$work/$1.dump" "$work/$1.dcm"
}
make_image small 16 8
make_image large 512 384

# ---- an accept whose request was not captured
start_scp 11251
start_capture "$work/both.pcap" 11251
in_ns storescu -aet STORESCU -aec STORESCP localhost 11251 "$work/small.dcm"
sleep 0.3
in_ns storescu -aet STORESCU -aec STORESCP localhost 11251 "$work/small.dcm"
stop_capture "$work/both.pcap"
stop_scp
# The second A-ASSOCIATE-RQ: the second frame to port 11251 that carries a payload starting 01 00.
rq=$(tshark -r "$work/both.pcap" -Y 'tcp.dstport==11251 && tcp.len>0 && tcp.payload[0:2]==01:00' -T fields -e frame.number | sed -n 2p)
editcap -F pcap "$work/both.pcap" "$out/ac_without_rq.pcap" "$rq"

# ---- a data set cut by an A-ABORT
start_scp 11252 --abort-during
start_capture "$out/abort_during.pcap" 11252
in_ns storescu -R --max-pdu 16384 -aet STORESCU -aec STORESCP localhost 11252 "$work/large.dcm" || true
stop_capture "$out/abort_during.pcap"
stop_scp

# ---- malformed framing, crafted from a C-ECHO
python3 "$here/craft_framing.py" "$root/analyser/capture/tests/data/assoc/echo.pcap" "$out"
echo "written to $out"
