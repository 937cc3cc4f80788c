#!/bin/bash
# The SCU replay against the original run, as root, in a private network namespace:
# storescu sends about MEGABYTES of images (default 200) to storescp while tcpdump records the
# association; then replay_bench replays it to a fresh storescp with the page's default receive
# time-out (1000 us) and a send wait time of 10 ms. Prints both wall times and their ratio and
# checks that both storescp folders hold the same files. Work files go to BUILD/bench-replay
# and are deleted at the end (KEEP=1 keeps them).
# usage: bench/gateway/run_replay.sh BUILD [MEGABYTES]
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
megabytes="${2:-200}"
if [ "${REPLAY_BENCH_NAMESPACE:-}" != 1 ]; then
    exec env REPLAY_BENCH_NAMESPACE=1 unshare --net -- bash "$0" "$@"
fi
ip link set lo up
work="$build/bench-replay"
rm -rf "$work"
mkdir -p "$work/images" "$work/direct" "$work/replayed"
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    [ "${KEEP:-}" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT
wait_port() { for _ in $(seq 200); do [ -n "$(ss -Hltn "sport = :$1")" ] && return; sleep 0.05; done; }
now() { date +%s.%N; }

# ---- images of 1600 x 1200 16-bit pixels (3.8 MB each), one pixel pattern, their own UIDs
python3 - "$work/pixels.raw" <<'PY'
import sys
with open(sys.argv[1], "wb") as f:
    for y in range(1200):
        f.write(b"".join(((x * 37 + y * 91) % 4096).to_bytes(2, "little") for x in range(1600)))
PY
count=$(( (megabytes * 1000000 + 3839999) / 3840000 ))
for i in $(seq "$count"); do
    cat > "$work/images/$i.dump" <<DUMP
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.9.7433.4.$i]
(0008,0060) CS [OT]
(0010,0010) PN [Replay^Bench]
(0020,000d) UI [1.2.826.0.1.3680043.9.7433.4.1000]
(0020,000e) UI [1.2.826.0.1.3680043.9.7433.4.1001]
(0020,0013) IS [$i]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 1200
(0028,0011) US 1600
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(7fe0,0010) OW =$work/pixels.raw
DUMP
done
ls "$work/images/"*.dump | xargs -P 3 -I{} sh -c 'dump2dcm -q +te "$1" "${1%.dump}.dcm" && rm "$1"' _ {}
rm "$work/pixels.raw"

# ---- the original run, recorded
storescp -od "$work/direct" 11401 >/dev/null 2>&1 & scp=$!; pids="$scp"
wait_port 11401
tcpdump -i lo -U -s 0 -B 262144 -w "$work/original.pcap" "tcp port 11401" 2>"$work/tcpdump.log" & dump=$!; pids="$pids $dump"
for _ in $(seq 100); do grep -q "listening on" "$work/tcpdump.log" && break; sleep 0.05; done
start=$(now)
storescu -aet STORESCU -aec STORESCP 127.0.0.1 11401 "$work/images/"*.dcm
direct=$(echo "$(now) - $start" | bc)
# tcpdump ends without reading what the kernel still holds for it: wait until the file stops growing
last=-1; steady=0
for _ in $(seq 300); do
    size=$(stat -c %s "$work/original.pcap")
    if [ "$size" = "$last" ]; then steady=$((steady + 1)); else steady=0; fi
    last=$size; [ "$steady" -ge 5 ] && break; sleep 0.1
done
kill -INT "$dump"; wait "$dump" || true
kill "$scp"; wait "$scp" 2>/dev/null || true
grep "dropped by kernel" "$work/tcpdump.log"

# ---- the replay
storescp -od "$work/replayed" 11401 >/dev/null 2>&1 & scp=$!; pids="$scp"
wait_port 11401
start=$(now)
"$build/bench/gateway/replay_bench" "$work/original.pcap" 11401 1000 10
replay=$(echo "$(now) - $start" | bc)
kill "$scp"; wait "$scp" 2>/dev/null || true

if diff -r "$work/direct" "$work/replayed" >/dev/null; then same=yes; else same=NO; fi
printf 'images %d (%d MB)  storescu %.2f s  replay %.2f s (with reading the capture)  ratio %.2f  same files: %s\n' \
    "$count" "$(du -sm "$work/images" | cut -f1)" "$direct" "$replay" "$(echo "$replay / $direct" | bc -l)" "$same"
