#!/bin/bash
# Records the two captures of many small messages in one association that the capture windows
# benchmark opens, from DCMTK peers on the loopback interface of a private network namespace:
#   stores-portPORT.pcap   one association of STORES C-STOREs of one small CT image (storescu
#                          sending a folder of links to the same file, to storescp)
#   find-portPORT.pcap     one C-FIND whose query matches RESPONSES worklist entries
#                          (findscu -W to wlmscpfs), so that it has RESPONSES pending responses
#
#   bench/capwindows/make_message_captures.sh FOLDER [STORES [RESPONSES]]   (root, dcmtk, tcpdump)
#
# Defaults: 20,000 stores and 50,000 responses (about 30 and 16 MB; a few minutes). A count of 0
# leaves that capture out. Everything but the captures lives in a private temporary folder
# removed at the end.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:?usage: $0 FOLDER [STORES [RESPONSES]]}"
stores="${2:-20000}"
responses="${3:-50000}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

if [ "${MESSAGE_CAPTURES_NAMESPACE:-}" != 1 ]; then
    exec env MESSAGE_CAPTURES_NAMESPACE=1 unshare --net -- bash "$0" "$@"
fi
ip link set lo up

work="$(mktemp -d -p "${BENCH_TMP:-/var/tmp}" message_captures.XXXXXX)"
chmod 700 "$work"
cd "$work"
scp_pid=""
cleanup() {
    [ -n "${capture_pid:-}" ] && kill "$capture_pid" 2>/dev/null || true
    [ -n "$scp_pid" ] && kill "$scp_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=../../testsupport/capture_record.sh
source "$here/../../testsupport/capture_record.sh"
# The peers send each PDU's header on its own: without this the loopback's delayed
# acknowledgements hold every message back about 40 ms.
export TCP_NODELAY=1
export CAPTURE_BUFFER_KIB=524288

wait_listening() {  # PORT
    for _ in $(seq 200); do [ -n "$(ss -Hltn "sport = :$1")" ] && return 0; sleep 0.05; done
    echo "nothing listens on port $1" >&2
    return 1
}
stop_scp() {
    kill "$scp_pid" 2>/dev/null || true
    wait "$scp_pid" 2>/dev/null || true
    scp_pid=""
}

# ---- one association of many C-STOREs of an 8 x 8 CT image
port=11461
if [ "$stores" -gt 0 ]; then
python3 - "$work/pixels.raw" <<'PY'
import sys
open(sys.argv[1], "wb").write(bytes((i * 7) & 0xFF for i in range(128)))
PY
cat >"$work/ct.dump" <<EOF
(0008,0005) CS [ISO_IR 100]
(0008,0016) UI =CTImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.9.7433.46.1]
(0008,0020) DA [20240102]
(0008,0060) CS [CT]
(0010,0010) PN [Bench^Stores]
(0010,0020) LO [BENCHSTORES]
(0020,000d) UI [1.2.826.0.1.3680043.9.7433.46.2]
(0020,000e) UI [1.2.826.0.1.3680043.9.7433.46.3]
(0020,0013) IS [1]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 8
(0028,0011) US 8
(0028,0100) US 16
(0028,0101) US 16
(0028,0102) US 15
(0028,0103) US 0
(7fe0,0010) OW =$work/pixels.raw
EOF
dump2dcm -q +te "$work/ct.dump" "$work/ct.dcm"
mkdir -p "$work/stores"
python3 - "$work/ct.dcm" "$work/stores" "$stores" <<'PY'
import os, sys
source, folder, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
for i in range(count):
    os.link(source, os.path.join(folder, "%06d.dcm" % i))
PY
mkdir -p "$work/scp"
storescp --ignore -od "$work/scp" "$port" >/dev/null 2>&1 &
scp_pid=$!
wait_listening "$port"
capture_start "$out/stores-port$port.pcap" "tcp port $port"
storescu +sd 127.0.0.1 "$port" "$work/stores" >/dev/null 2>&1
capture_stop "$out/stores-port$port.pcap"
stop_scp
rm -rf "$work/stores" "$work/scp"
fi

# ---- one C-FIND with many responses: a worklist of as many entries
port=11462
if [ "$responses" -gt 0 ]; then
mkdir -p "$work/worklist/BENCH"
touch "$work/worklist/BENCH/lockfile"  # wlmscpfs refuses a folder without it
cat >"$work/entry.dump" <<EOF
(0008,0005) CS [ISO_IR 100]
(0008,0050) SH [ACC]
(0010,0010) PN [Bench^Worklist]
(0010,0020) LO [BENCHWL]
(0010,0030) DA [19700101]
(0010,0040) CS [O]
(0020,000d) UI [1.2.826.0.1.3680043.9.7433.47.1]
(0040,0100) SQ (Sequence with undefined length #=1)
  (fffe,e000) na (Item with undefined length #=6)
    (0008,0060) CS [CT]
    (0040,0001) AE [BENCHCT]
    (0040,0002) DA [20240102]
    (0040,0003) TM [120000]
    (0040,0009) SH [STEP]
    (0040,0010) SH [STATION]
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0040,1001) SH [PROC]
EOF
dump2dcm -q "$work/entry.dump" "$work/entry.wl"
python3 - "$work/entry.wl" "$work/worklist/BENCH" "$responses" <<'PY'
import os, sys
source, folder, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
for i in range(count):
    os.link(source, os.path.join(folder, "%06d.wl" % i))
PY
cat >"$work/query.dump" <<EOF
(0008,0005) CS [ISO_IR 100]
(0008,0050) SH []
(0010,0010) PN []
(0010,0020) LO []
(0010,0030) DA []
(0010,0040) CS []
(0020,000d) UI []
(0040,0100) SQ (Sequence with undefined length #=1)
  (fffe,e000) na (Item with undefined length #=4)
    (0008,0060) CS []
    (0040,0001) AE []
    (0040,0002) DA []
    (0040,0003) TM []
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0040,1001) SH []
EOF
dump2dcm -q "$work/query.dump" "$work/query.dcm"
wlmscpfs -dfr -dfp "$work/worklist" "$port" >/dev/null 2>&1 &
scp_pid=$!
wait_listening "$port"
capture_start "$out/find-port$port.pcap" "tcp port $port"
findscu -W -aec BENCH 127.0.0.1 "$port" "$work/query.dcm" >/dev/null 2>&1
capture_stop "$out/find-port$port.pcap"
stop_scp
fi

for f in "$out/stores-port11461.pcap" "$out/find-port11462.pcap"; do
    [ -f "$f" ] || continue
    capture_whole "$f"
    echo "$f: $(capinfos -M -c "$f" | sed -n 's/^Number of packets: *//p') frames, $(stat -c %s "$f") bytes"
done
