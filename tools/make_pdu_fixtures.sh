#!/bin/bash
# Records Upper Layer traffic between DCMTK peers on loopback into small pcap files, the
# fixtures of the PDU reader and writer tests:
#   echo.pcap           echoscu against storescp (RQ, AC, P-DATA-TF, release RQ/RP)
#   reject.pcap         echoscu against storescp --refuse (A-ASSOCIATE-RJ)
#   abort.pcap          echoscu --abort (A-ABORT)
#   user_identity.pcap  storescu --user/--password (user identity sub-item)
#   fragmented.pcap     storescu and storescp with --max-pdu 4096 (a data set in fragments)
# Needs root (tcpdump on lo). Every capture uses a free port chosen at run time; the tests
# read the port from the capture.
set -euo pipefail
dir="$(cd "$(dirname "$0")/.." && pwd)/core/upperlayer/tests/data/pdus"
mkdir -p "$dir"
tmp="$(mktemp -d)"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT
# shellcheck source=../testsupport/capture_record.sh
source "$(cd "$(dirname "$0")/.." && pwd)/testsupport/capture_record.sh"

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# A small CT image whose pixel data spans a few 4096-byte fragments.
python3 - "$tmp/image.dump" <<'PY'
import sys
rows = cols = 64
with open(sys.argv[1], "w") as f:
    f.write("""(0002,0001) OB 00\\01
(0002,0002) UI =CTImageStorage
(0002,0003) UI [1.2.826.0.1.3680043.2.1143.4242.1]
(0002,0010) UI =LittleEndianExplicit
(0008,0016) UI =CTImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.2.1143.4242.1]
(0008,0060) CS [CT]
(0010,0010) PN [Fixture^Pdu]
(0010,0020) LO [PDU-0001]
(0020,000d) UI [1.2.826.0.1.3680043.2.1143.4242.2]
(0020,000e) UI [1.2.826.0.1.3680043.2.1143.4242.3]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US %d
(0028,0011) US %d
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
""" % (rows, cols))
    values = "\\".join(str((i * 7) % 4096) for i in range(rows * cols))
    f.write("(7fe0,0010) OW " + values + "\n")
PY
dump2dcm -q +l 100000 +te "$tmp/image.dump" "$tmp/image.dcm"

# record NAME SERVER-ARGS -- CLIENT-COMMAND... (@HOST@ and @PORT@ stand for the server)
record() {
    local name="$1"; shift
    local server_args=()
    while [ "$1" != "--" ]; do server_args+=("$1"); shift; done
    shift
    local port; port="$(free_port)"
    mkdir -p "$tmp/out-$name"
    capture_start "$tmp/$name.pcap" "tcp port $port"
    pids+=("$capture_pid")
    storescp -od "$tmp/out-$name" "${server_args[@]}" "$port" &
    local server=$!; pids+=("$server")
    sleep 1
    local client=()
    for a in "$@"; do
        case "$a" in
            @HOST@) client+=(127.0.0.1) ;;
            @PORT@) client+=("$port") ;;
            *) client+=("$a") ;;
        esac
    done
    "${client[@]}" || true
    sleep 1
    capture_stop "$tmp/$name.pcap"
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    capture_whole "$tmp/$name.pcap"
    cp "$tmp/$name.pcap" "$dir/$name.pcap"
}

scu=(-aet FIXTURE_SCU -aec FIXTURE_SCP)
record echo -- echoscu "${scu[@]}" @HOST@ @PORT@
record reject --refuse -- echoscu "${scu[@]}" @HOST@ @PORT@
record abort -- echoscu --abort "${scu[@]}" @HOST@ @PORT@
# A test-only identity: the fixture shows the sub-item, not a real account.
record user_identity -- storescu "${scu[@]}" --user fixture-user --password fixture-only @HOST@ @PORT@ "$tmp/image.dcm"
record fragmented --max-pdu 4096 -- storescu --max-pdu 4096 "${scu[@]}" @HOST@ @PORT@ "$tmp/image.dcm"
ls -l "$dir"

# Seeds of the PDU fuzz corpus: each direction's TCP payload of every capture, and a few
# hand-made malformed streams.
corpus="$(cd "$(dirname "$0")/.." && pwd)/fuzz/pdus/corpus"
mkdir -p "$corpus"
python3 - "$dir" "$corpus" <<'PY'
import os, struct, sys
src, out = sys.argv[1], sys.argv[2]
for name in sorted(os.listdir(src)):
    if not name.endswith(".pcap"):
        continue
    data = open(os.path.join(src, name), "rb").read()
    link = struct.unpack("<I", data[20:24])[0]
    l2 = {1: 14, 113: 16, 0: 4}[link]
    pos, server, streams, seen = 24, None, {}, {}
    while pos + 16 <= len(data):
        caplen = struct.unpack("<I", data[pos + 8:pos + 12])[0]
        frame = data[pos + 16:pos + 16 + caplen]
        pos += 16 + caplen
        ip = frame[l2:]
        if len(ip) < 20 or ip[9] != 6:
            continue
        ihl = (ip[0] & 15) * 4
        total = struct.unpack(">H", ip[2:4])[0]
        tcp = ip[ihl:total]
        sport, dport, seq = struct.unpack(">HHI", tcp[:8])
        if server is None:
            server = dport
        payload = tcp[(tcp[12] >> 4) * 4:]
        if payload and seen.get((sport, seq)) is None:
            seen[(sport, seq)] = True
            streams.setdefault(sport == server, bytearray()).extend(payload)
    base = name[:-5]
    for to_client, stream in streams.items():
        with open(os.path.join(out, "%s_%s.bin" % (base, "rp" if to_client else "rq")), "wb") as f:
            f.write(stream)

def pdu(t, body):
    return bytes([t, 0]) + struct.pack(">I", len(body)) + body
fixed = b"\x00\x01\x00\x00" + b"A" * 16 + b"B" * 16 + bytes(32)
seeds = {
    "rj_long": pdu(3, b"\x00\x01\x02\x03\xee\xee") + pdu(6, bytes(4)),
    "rq_short_length": bytes([1, 0]) + struct.pack(">I", 10) + bytes(10) + pdu(5, bytes(4)),
    "ac_unknown_item": pdu(2, fixed + b"\x60" + bytes(8)) + pdu(7, b"\x00\x00\x02\x00"),
    "rq_pc_overrun": pdu(1, fixed + b"\x20\x00\x00\xc8\x01\x00\x00\x00\x30\x00\x00\x03" + b"1.2"),
    "ui_unknown_subitem": pdu(1, fixed + b"\x50\x00\x00\x0a\x51\x00\x00\x04\x00\x00\x40\x00\x60\x00"),
    "pdata_bad_pdv": pdu(4, struct.pack(">IBB", 1, 1, 3)) + pdu(4, struct.pack(">IBB", 100, 1, 3) + bytes(4)),
    "pdata_two_pdvs": pdu(4, struct.pack(">IBB", 5, 1, 3) + b"abc" + struct.pack(">IBB", 4, 3, 2) + b"de"),
}
for name, data in seeds.items():
    with open(os.path.join(out, name + ".bin"), "wb") as f:
        f.write(data)
PY
ls "$corpus"
