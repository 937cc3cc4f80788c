#!/bin/bash
# storescu sends IMAGES copies of a 20 MB image to storescp on the loopback interface, once
# directly and once through the gateway (receive time-out 500 us), and prints both times and
# their ratio (goal: at most 2). The images are made here and removed at the end; everything
# lives in /dev/shm when there is one, so the disk's speed does not weigh on the side that
# writes twice (storescp's files and the burst files).
# Run by hand:   bench/gateway/run.sh BUILD_DIR [IMAGES] [RUNS]   (default 10 images, ~200 MB; 3 runs)
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR [IMAGES] [RUNS]}" && pwd)"
images="${2:-10}"
runs="${3:-3}"
bench="$build/bench/gateway/gateway_bench"
work="$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)"
chmod 700 "$work"
scp=""
cleanup() {
    [[ -n "$scp" ]] && kill "$scp" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# One 20 MB image (2560 x 4096 x 16 bits), copied under new instance UIDs.
python3 -c "import sys; sys.stdout.buffer.write(bytes(range(256)) * (2560 * 4096 * 2 // 256))" >"$work/pixels.raw"
mkdir -p "$work/images"
for i in $(seq 1 "$images"); do
    cat >"$work/img.dump" <<EOD
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI 1.2.826.0.1.3680043.2.1125.78.$i
(0008,0060) CS [OT]
(0010,0010) PN [Gateway^Bench]
(0020,000d) UI 1.2.826.0.1.3680043.2.1125.78.1000
(0020,000e) UI 1.2.826.0.1.3680043.2.1125.78.1001
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 2560
(0028,0011) US 4096
(0028,0100) US 16
(0028,0101) US 16
(0028,0102) US 15
(0028,0103) US 0
(7fe0,0010) OW =$work/pixels.raw
EOD
    dump2dcm -q +te "$work/img.dump" "$work/images/img$i.dcm"
done
total=$(du -sm "$work/images" | cut -f1)

free_port() { python3 -c "import socket; s=socket.socket(); s.bind(('127.0.0.1',0)); print(s.getsockname()[1])"; }
scp_port=$(free_port)
mkdir -p "$work/in"
TCP_NODELAY=1 storescp -od "$work/in" "$scp_port" >/dev/null 2>&1 &
scp=$!
sleep 0.5

now() { date +%s.%N; }
direct=()
relayed=()
for r in $(seq 1 "$runs"); do
    rm -rf "$work/in"/* "$work/bursts"; mkdir -p "$work/bursts"
    t0=$(now)
    TCP_NODELAY=1 storescu -R 127.0.0.1 "$scp_port" "$work/images"/*.dcm
    t1=$(now)
    direct+=("$(echo "$t1 - $t0" | bc)")

    rm -rf "$work/in"/*
    gw_port=$(free_port)
    "$bench" "$gw_port" "$scp_port" "$work/bursts" 500 >"$work/gateway.out" &
    gw=$!
    until grep -q ready "$work/gateway.out" 2>/dev/null; do sleep 0.01; done
    t0=$(now)
    TCP_NODELAY=1 storescu -R 127.0.0.1 "$gw_port" "$work/images"/*.dcm
    wait "$gw"
    t1=$(now)
    notice=$(tail -1 "$work/gateway.out")
    relayed+=("$(echo "$t1 - $t0" | bc)")
    echo "run $r: direct ${direct[-1]} s, through the gateway ${relayed[-1]} s ($notice; bursts $(du -sm "$work/bursts" | cut -f1) MB)"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
d=$(median "${direct[@]}")
g=$(median "${relayed[@]}")
echo "$images images, $total MB: direct $d s, gateway $g s (medians of $runs), ratio $(echo "scale=2; $g / $d" | bc)"
