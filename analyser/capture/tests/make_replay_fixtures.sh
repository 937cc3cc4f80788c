#!/bin/bash
# Records DCMTK associations for the replay tests, in a private network namespace of its own
# (needs root): tcpdump on its loopback while
#   echoscu.pcap    echoscu -> storescp                                   port 11301
#   storescu.pcap   storescu sends three images, one of several MB        port 11302
# storescp's stored files of the storescu run are kept in OUT/stored/, the images in OUT/images/.
# The big image is made here, so nothing large is kept in the repository.
# usage: make_replay_fixtures.sh OUT
set -euo pipefail
out="${1:?output folder}"
if [ "${REPLAY_FIXTURE_NAMESPACE:-}" != 1 ]; then
    exec env REPLAY_FIXTURE_NAMESPACE=1 unshare --net -- bash "$0" "$@"
fi
ip link set lo up
mkdir -p "$out/images" "$out/stored" "$out/echo"
out="$(cd "$out" && pwd)"

# shellcheck source=../../../testsupport/capture_record.sh
source "$(cd "$(dirname "$0")/../../.." && pwd)/testsupport/capture_record.sh"
scp_pid=""
cleanup() {  # ends what this script started, should it stop early
    for pid in $capture_pid $scp_pid; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
start_scp() {  # port folder
    storescp -od "$2" "$1" >/dev/null 2>&1 &
    scp_pid=$!
    # listening? (asked without a connection that tcpdump could see; 30 s at most, over when
    # storescp ends)
    for _ in $(seq 600); do
        [ -n "$(ss -Hltn "sport = :$1")" ] && return 0
        kill -0 "$scp_pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "storescp did not listen on port $1" >&2
    return 1
}
stop_scp() {
    kill "$scp_pid" 2>/dev/null || true
    wait "$scp_pid" 2>/dev/null || true
    scp_pid=""
}

# ---- images: secondary captures of 16-bit pixels, two small and one of 1600 x 1200 (3.8 MB)
make_image() {  # name instance-number rows columns
    python3 - "$out/images/$1.raw" "$3" "$4" <<'PY'
import sys
rows, cols = int(sys.argv[2]), int(sys.argv[3])
with open(sys.argv[1], "wb") as f:
    for y in range(rows):
        f.write(b"".join(((x * 37 + y * 91) % 4096).to_bytes(2, "little") for x in range(cols)))
PY
    cat > "$out/images/$1.dump" <<DUMP
(0008,0005) CS [ISO_IR 100]
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.9.7433.3.$2]
(0008,0020) DA [20240102]
(0008,0060) CS [OT]
(0008,0064) CS [WSD]
(0010,0010) PN [Replay^Test^$2]
(0010,0020) LO [RPL$2]
(0020,000d) UI [1.2.826.0.1.3680043.9.7433.3.100]
(0020,000e) UI [1.2.826.0.1.3680043.9.7433.3.101]
(0020,0013) IS [$2]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US $3
(0028,0011) US $4
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(7fe0,0010) OW =$out/images/$1.raw
DUMP
    dump2dcm -q +te "$out/images/$1.dump" "$out/images/$1.dcm"
    rm -f "$out/images/$1.raw" "$out/images/$1.dump"
}
make_image small1 1 48 64
make_image big 2 1200 1600
make_image small2 3 32 40

# record FILE PORT FOLDER COMMAND...: runs COMMAND against a fresh storescp on PORT while
# tcpdump records, and keeps the recording only when every connection in it is whole; a
# recording that is not (frames dropped, a connection without its start or end) is made again,
# three times at most.
record() {
    local file="$1" port="$2" folder="$3" attempt
    shift 3
    for attempt in 1 2 3; do
        rm -rf "${folder:?}"/*
        start_scp "$port" "$folder"
        capture_start "$file" "tcp port $port"
        "$@" || { echo "$1 failed against storescp (attempt $attempt)" >&2; stop_scp; capture_stop "$file" || true; continue; }
        if capture_stop "$file" 1 && capture_whole "$file" 1; then
            stop_scp
            return 0
        fi
        stop_scp
        echo "recording $file was not whole (attempt $attempt)" >&2
    done
    echo "could not record a whole $file in three attempts" >&2
    python3 "$capture_helpers/pcap_whole.py" "$file" 1 >&2 || true
    exit 1
}

# ---- echo
record "$out/echoscu.pcap" 11301 "$out/echo" echoscu -aet ECHOSCU -aec STORESCP 127.0.0.1 11301

# ---- three stores on one association
record "$out/storescu.pcap" 11302 "$out/stored" storescu -aet STORESCU -aec STORESCP 127.0.0.1 11302 \
    "$out/images/small1.dcm" "$out/images/big.dcm" "$out/images/small2.dcm"
