#!/bin/bash
# Live capture against tcpdump on a veth pair between two private network namespaces: storescu
# sends IMAGES copies of a 20 MB image to storescp while live_bench and tcpdump capture the same
# interface with the same filter; first to a file, then with dynamic analysis. Then BURSTS bursts
# of 10 concurrent storescu, each storing one 10 MB image, with dynamic analysis beside tcpdump
# (both with a 10 MB kernel buffer). Prints frames, drops (pcap_stats / tcpdump's "dropped by
# kernel"), handed-over associations and CPU seconds for both.
# Run by hand as root:   bench/live/run.sh BUILD_DIR [IMAGES [BURSTS]]   (defaults 15, ~300 MB; 3)
# IMAGES 0 runs the bursts only; BENCH_PREFIX (e.g. "perf record -g -o FILE") wraps live_bench in
# the bursts.
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR [IMAGES]}" && pwd)"
images="${2:-15}"
bursts="${3:-3}"
bench="$build/bench/live/live_bench"
work="$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)"
chmod 700 "$work"
a="lvb_a_$$"; b="lvb_b_$$"
scp=""
cleanup() {
    [[ -n "$scp" ]] && kill "$scp" 2>/dev/null || true
    ip netns del "$a" 2>/dev/null || true
    ip netns del "$b" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$a"; ip netns add "$b"
ip link add "va$$" type veth peer name "vb$$"
ip link set "va$$" netns "$a"; ip link set "vb$$" netns "$b"
ip -n "$a" addr add 10.77.0.1/24 dev "va$$"; ip -n "$b" addr add 10.77.0.2/24 dev "vb$$"
for ns in "$a" "$b"; do ip -n "$ns" link set lo up; done
ip -n "$a" link set "va$$" up; ip -n "$b" link set "vb$$" up

# One 20 MB image (rows 2560 x cols 4096 x 16 bits) and one of 10 MB (2560 x 2048).
image() {  # $1: output, $2: rows, $3: columns
python3 -c "import sys; sys.stdout.buffer.write(bytes(range(256)) * ($2 * $3 * 2 // 256))" >"$work/pixels.raw"
cat >"$work/img.dump" <<EOD
(0002,0001) OB 00\\01
(0002,0002) UI =SecondaryCaptureImageStorage
(0002,0003) UI 1.2.826.0.1.3680043.2.1125.77.1
(0002,0010) UI =LittleEndianExplicit
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI 1.2.826.0.1.3680043.2.1125.77.1
(0008,0060) CS [OT]
(0010,0010) PN [Live^Bench]
(0020,000d) UI 1.2.826.0.1.3680043.2.1125.77.2
(0020,000e) UI 1.2.826.0.1.3680043.2.1125.77.3
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US $2
(0028,0011) US $3
(0028,0100) US 16
(0028,0101) US 16
(0028,0102) US 15
(0028,0103) US 0
EOD
dump2dcm -q "$work/img.dump" "$1"
python3 - "$1" "$work/pixels.raw" <<'PY'
import struct, sys
path, raw = sys.argv[1], open(sys.argv[2], "rb").read()
with open(path, "ab") as f:
    f.write(struct.pack("<HH2sHI", 0x7FE0, 0x0010, b"OW", 0, len(raw)))
    f.write(raw)
PY
}
image "$work/img.dcm" 2560 4096
image "$work/burst.dcm" 2560 2048
files=(); for _ in $(seq "$images"); do files+=("$work/img.dcm"); done
mb=$(( $(stat -c %s "$work/img.dcm") * images / 1048576 ))
filter="tcp port 11112"
ip netns exec "$b" env TCP_NODELAY=1 storescp --ignore 11112 &
scp=$!
sleep 1

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
round() {  # $1: file|dynamic
    local out="$work/ours.pcap" mode=""
    [[ "$1" == dynamic ]] && { out="-"; mode=dynamic; }
    ip netns exec "$a" tcpdump -i "va$$" -w "$work/tcpdump.pcap" "$filter" 2>"$work/tcpdump.log" &
    local dump=$!
    ip netns exec "$a" "$bench" "va$$" "$filter" "$out" $mode >"$work/ours.txt" 2>"$work/ours.log" &
    local ours=$!
    sleep 2
    ip netns exec "$a" env TCP_NODELAY=1 storescu -q 10.77.0.2 11112 "${files[@]}"
    sleep 1
    # "ip netns exec" runs the program in its own place: the ids are tcpdump's and ours.
    local dumpTicks; dumpTicks=$(ticks "$dump" 2>/dev/null || echo 0)
    kill -INT "$ours" "$dump" 2>/dev/null || true
    wait "$ours" "$dump" 2>/dev/null || true
    local hz; hz=$(getconf CLK_TCK)
    echo "== $1 ($mb MB)"
    echo "ours:    $(cat "$work/ours.txt")  -> $(awk -v mb="$mb" '{printf "%.3f", $10 * 100 / mb}' "$work/ours.txt") s per 100 MB"
    echo "tcpdump: $(grep -E 'captured|dropped by kernel' "$work/tcpdump.log" | tr '\n' ' ') cpu $(awk -v t="$dumpTicks" -v hz="$hz" -v mb="$mb" 'BEGIN{printf "%.3f s -> %.3f s per 100 MB", t/hz, t/hz*100/mb}')"
}
if (( images > 0 )); then
    round file
    round dynamic
fi

# Bursts: 10 concurrent 10 MB stores per burst; both captures with a 10 MB kernel buffer.
burst() {  # $1: burst number
    ip netns exec "$a" tcpdump -B 10240 -i "va$$" -w "$work/tcpdump.pcap" "$filter" 2>"$work/tcpdump.log" &
    local dump=$!
    ip netns exec "$a" ${BENCH_PREFIX:-} "$bench" "va$$" "$filter" - dynamic >"$work/ours.txt" 2>"$work/ours.log" &
    local ours=$!
    sleep 2
    local clients=()
    for _ in $(seq 10); do
        ip netns exec "$a" env TCP_NODELAY=1 storescu -q 10.77.0.2 11112 "$work/burst.dcm" &
        clients+=($!)
    done
    wait "${clients[@]}" || true
    sleep 2
    kill -INT "$ours" "$dump" 2>/dev/null || true
    wait "$ours" "$dump" 2>/dev/null || true
    echo "== burst $1 (10 x 10 MB at once)"
    echo "ours:    $(cat "$work/ours.txt")"
    echo "tcpdump: $(grep -E 'captured|dropped by kernel' "$work/tcpdump.log" | tr '\n' ' ')"
}
for i in $(seq "$bursts"); do burst "$i"; done
