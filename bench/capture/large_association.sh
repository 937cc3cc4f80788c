#!/bin/bash
# One association that carries more than 1 GiB in one direction: storescu sends N images of
# about 20 MB each to storescp on the loopback interface while tcpdump records it (into
# memory, with a large kernel buffer, so that no frame is dropped; a capture with drops is
# refused). The capture is then read by extraction_bench (which saves every data set, against
# tshark --export-objects dicom) and report_bench (the text report, against tshark -V), each
# BENCH_RUNS times (default 3, medians), and every saved object is checked against the file
# storescp received: dcmdump's text of the data set (pixel data left out) and the pixel bytes
# written by dcmdump +W must be equal. A benchmark with a check, run by hand as root (needs
# dcmtk, tcpdump, tshark, several GB of free disk and twice the capture in free memory):
#
#   bench/capture/large_association.sh BUILD_DIR [IMAGES]     (default 60 images, ~1.2 GB)
#
# Everything lives in temporary folders that are removed at the end; with KEEP_CAPTURE=FILE the
# capture is moved there first (for timing other programs on it; delete it when done).
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR [IMAGES]}" && pwd)"
images="${2:-60}"
work="$(mktemp -d)"
memory="$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)"
chmod 700 "$work" "$memory"
export BENCH_RUNS="${BENCH_RUNS:-3}"
scp_pid=""
dump_pid=""
cleanup() {
    [[ -n "$dump_pid" ]] && kill "$dump_pid" 2>/dev/null || true
    [[ -n "$scp_pid" ]] && kill "$scp_pid" 2>/dev/null || true
    rm -rf "$work" "$memory"
}
trap cleanup EXIT
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')"

# ---- N images of 20 MB pixel data (rows 2560 x cols 4096 x 16 bits / 2), each its own UID.
mkdir -p "$work/send" "$work/recv" "$work/ours"
python3 - "$work/pixels.raw" <<'PY'
import sys
size = 2560 * 4096 * 2
block = bytes((i * 13 + i // 509) & 0xFF for i in range(1 << 16))
with open(sys.argv[1], "wb") as f:
    for _ in range(size // len(block)):
        f.write(block)
PY
for n in $(seq "$images"); do
    cat >"$work/img.dump" <<EOF
(0002,0001) OB 00\\01
(0002,0002) UI =SecondaryCaptureImageStorage
(0002,0003) UI 1.2.826.0.1.3680043.2.1125.9.$n
(0002,0010) UI =LittleEndianExplicit
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI 1.2.826.0.1.3680043.2.1125.9.$n
(0008,0060) CS [OT]
(0010,0010) PN [Large^Association]
(0020,000d) UI 1.2.826.0.1.3680043.2.1125.8
(0020,000e) UI 1.2.826.0.1.3680043.2.1125.8.1
(0020,0013) IS [$n]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 2560
(0028,0011) US 4096
(0028,0100) US 16
(0028,0101) US 16
(0028,0102) US 15
(0028,0103) US 0
EOF
    # Each image differs in its first pixel bytes, so a misplaced piece cannot pass unseen.
    printf '%08d' "$n" | dd of="$work/pixels.raw" bs=1 seek=0 conv=notrunc status=none
    dump2dcm -q "$work/img.dump" "$work/send/img$n.dcm"
    python3 - "$work/send/img$n.dcm" "$work/pixels.raw" <<'PY'
import struct, sys
path, raw = sys.argv[1], open(sys.argv[2], "rb").read()
with open(path, "ab") as f:
    f.write(struct.pack("<HH2sHI", 0x7FE0, 0x0010, b"OW", 0, len(raw)))
    f.write(raw)
PY
done
echo "made $images images of $(du -sh "$work/send" | cut -f1)"

# ---- send them in one association while tcpdump records
storescp -od "$work/recv" "$port" >/dev/null 2>&1 &
scp_pid=$!
capture="$memory/large.pcap"
tcpdump -i lo -s 0 -B 524288 -w "$capture" "tcp port $port" >/dev/null 2>"$work/tcpdump.txt" &
dump_pid=$!
# Setting up the large buffer takes a while: send only once tcpdump says it listens.
for _ in $(seq 600); do grep -q "listening on" "$work/tcpdump.txt" && break; sleep 0.1; done
sleep 1
storescu --max-pdu 65536 -aec STORESCP 127.0.0.1 "$port" "$work"/send/img*.dcm
# tcpdump stops at once on SIGINT: let it write out what its buffer still holds first.
size=-1
for _ in $(seq 120); do
    sleep 1
    now="$(stat -c %s "$capture" 2>/dev/null || echo 0)"
    [[ "$now" == "$size" ]] && break
    size="$now"
done
kill -INT "$dump_pid"; wait "$dump_pid" || true; dump_pid=""
kill "$scp_pid"; wait "$scp_pid" 2>/dev/null || true; scp_pid=""
rm -rf "$work/send"
echo "capture: $(du -sh "$capture" | cut -f1), received $(ls "$work/recv" | wc -l) files"
grep -E "captured|dropped" "$work/tcpdump.txt" || true
dropped="$(sed -n 's/^\([0-9]*\) packets* dropped by kernel.*/\1/p' "$work/tcpdump.txt")"
if [[ "${dropped:-1}" != "0" ]]; then
    echo "tcpdump dropped frames (or did not say): the capture is incomplete, nothing measured" >&2
    exit 1
fi
tshark -r "$capture" -q -z conv,tcp 2>/dev/null | grep -E "<->" | head -3

# ---- read, extract and save every object (timed), then check each against storescp's file
BENCH_SAVE_FOLDER="$work/ours" "$build/bench/extraction/extraction_bench" "$capture" | tee "$work/bench.txt"
"$build/bench/report/report_bench" "$capture" | tee -a "$work/bench.txt"
set +e
python3 - "$work" "$images" <<'PY'
import os, subprocess, sys, hashlib
work, images = sys.argv[1], int(sys.argv[2])

def uid_of(path):
    out = subprocess.run(["dcmdump", "-q", "+P", "0008,0018", path], capture_output=True, text=True).stdout
    return out.split("[", 1)[1].split("]", 1)[0] if "[" in out else None

def data_set(path):
    """dcmdump's data set lines without the pixel data line, and the md5 of the pixel bytes."""
    text = subprocess.run(["dcmdump", "-q", path], capture_output=True, text=True).stdout
    lines = text.split("# Dicom-Data-Set", 1)[-1].splitlines()
    lines = [l for l in lines if not l.startswith("# Used") and "(7fe0,0010)" not in l]
    scratch = os.path.join(work, "scratch")
    os.makedirs(scratch, exist_ok=True)
    for f in os.listdir(scratch):
        os.remove(os.path.join(scratch, f))
    subprocess.run(["dcmdump", "-q", "+W", scratch, path], capture_output=True)
    h = hashlib.md5()
    for f in sorted(os.listdir(scratch)):
        h.update(open(os.path.join(scratch, f), "rb").read())
    return lines, h.hexdigest()

received = {}
for f in os.listdir(os.path.join(work, "recv")):
    p = os.path.join(work, "recv", f)
    received[uid_of(p)] = p
bad, matched = 0, set()
for f in sorted(os.listdir(os.path.join(work, "ours"))):
    p = os.path.join(work, "ours", f)
    uid = uid_of(p)
    if uid not in received:
        continue  # a data set of another message (none in this traffic)
    if data_set(p) != data_set(received[uid]):
        print("DIFFERS:", uid)
        bad += 1
    matched.add(uid)
missing = sorted(set(received) - matched)
for uid in missing:
    print("MISSING:", uid)
print("check: %d images sent, %d received, %d saved and equal, %d differ, %d missing"
      % (images, len(received), len(matched) - bad, bad, len(missing)))
sys.exit(0 if bad == 0 and not missing and len(received) == images else 1)
PY
status=$?
if [[ -n "${KEEP_CAPTURE:-}" ]]; then mv "$capture" "$KEEP_CAPTURE"; fi
exit $status
