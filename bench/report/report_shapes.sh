#!/bin/bash
# The batch text report of three shapes of capture against tshark's full DICOM dissection of
# the same files, in one run. Each capture is recorded from DCMTK peers (storescu, echoscu ->
# storescp) on the loopback interface of a private network namespace:
#   many    ASSOCIATIONS short associations, half C-ECHO, half C-STORE of a 9 KB CT image
#   ten     OBJECTS objects of OBJECT_MB MB, one association each
#   one     one association of BIG_OBJECTS objects of 20 MB
#   pdus    one association of 2 x PDUS tiny P-DATA-TF PDUs (C-ECHO pairs), written by
#           make_pdu_shapes.py (not recorded): the cost per PDU
#   assocs  ASSOC_COUNT C-ECHO associations, written the same way: the memory per association
# For each it prints our time and peak resident memory (sondrel -s -et) beside tshark -V's
# (tshark -r FILE -d tcp.port==N,dicom -V > /dev/null) and the ratio of the times; with
# EXPORTS=1 the DVT (-ed) and MergeDPM (-em) exports are timed too.
#
#   bench/report/report_shapes.sh BUILD_DIR [small|full|huge]    (root, dcmtk, tcpdump, tshark)
#
#   small (default)  200 associations, 10 x 2 MB, 1 association of 5 x 20 MB   (~ 1 minute);
#                    pdus 2 x 20,000, assocs 10,000
#   full             2,000 associations, 10 x 20 MB, 1 association of 56 x 20 MB (1.18 GB);
#                    pdus 2 x 100,000, assocs 100,000
#   huge             as full, with one association of 500 x 20 MB (10 GB; about 25 GB of
#                    free disk while it is recorded: the objects and the capture)
# ASSOCIATIONS, OBJECTS, OBJECT_MB, BIG_OBJECTS, PDUS and ASSOC_COUNT override the size's figures;
# SHAPES picks shapes ("many ten one pdus assocs"); KEEP=FOLDER keeps the captures there (delete them when done);
# REUSE=FOLDER measures the captures kept there before (SHAPE-portPORT.pcap, as KEEP names
# them) instead of recording them again, and leaves them in place;
# TSHARK=0 skips tshark's turn (tshark -V of a 10 GB capture runs for a long time and may not
# fit in memory) and prints our figures alone. With EXPORTS=1 the DVT folder and the MergeDPM
# file take about as much disk again as the capture, each removed once timed.
# Everything else lives in a private temporary folder (BENCH_TMP, default /var/tmp) removed
# at the end.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:?usage: $0 BUILD_DIR [small|full|huge]}" && pwd)"
size="${2:-small}"
case "$size" in
    small) d_assoc=200;  d_objects=10; d_object_mb=2;  d_big=5;   d_pdus=20000;  d_assocs=10000 ;;
    full)  d_assoc=2000; d_objects=10; d_object_mb=20; d_big=56;  d_pdus=100000; d_assocs=100000 ;;
    huge)  d_assoc=2000; d_objects=10; d_object_mb=20; d_big=500; d_pdus=100000; d_assocs=100000 ;;
    *) echo "usage: $0 BUILD_DIR [small|full|huge]" >&2; exit 2 ;;
esac
associations="${ASSOCIATIONS:-$d_assoc}"
objects="${OBJECTS:-$d_objects}"
object_mb="${OBJECT_MB:-$d_object_mb}"
big_objects="${BIG_OBJECTS:-$d_big}"
pdus="${PDUS:-$d_pdus}"
assoc_count="${ASSOC_COUNT:-$d_assocs}"
shapes="${SHAPES:-many ten one pdus assocs}"
sondrel="$build/analyser/app/sondrel"
[ -x "$sondrel" ] || { echo "no $sondrel: build the target sondrel first" >&2; exit 2; }

if [ "${REPORT_SHAPES_NAMESPACE:-}" != 1 ]; then
    exec env REPORT_SHAPES_NAMESPACE=1 unshare --net -- bash "$0" "$@"
fi
ip link set lo up

work="$(mktemp -d -p "${BENCH_TMP:-/var/tmp}" report_shapes.XXXXXX)"
chmod 700 "$work"
case "${KEEP:-}" in /*|"") ;; *) KEEP="$PWD/$KEEP" ;; esac
case "${REUSE:-}" in /*|"") ;; *) REUSE="$PWD/$REUSE" ;; esac
cd "$work"  # the program's log goes here, not into the caller's folder
scp_pid=""
cleanup() {
    [ -n "${capture_pid:-}" ] && kill "$capture_pid" 2>/dev/null || true
    [ -n "$scp_pid" ] && kill "$scp_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# ---- images
# make_image NAME ROWS COLS INSTANCE: a secondary capture of 16-bit pixels (explicit little endian)
make_image() {
    local name="$1" rows="$2" cols="$3" n="$4"
    python3 - "$work/$name.raw" "$rows" "$cols" "$n" <<'PY'
import sys
path, rows, cols, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
size = rows * cols * 2
block = bytes((i * 13 + i // 509 + n) & 0xFF for i in range(1 << 16))
with open(path, "wb") as f:
    f.write(b"%08d" % n)
    left = size - 8
    while left > 0:
        f.write(block[: min(left, len(block))])
        left -= min(left, len(block))
PY
    cat >"$work/$name.dump" <<EOF
(0008,0005) CS [ISO_IR 100]
(0008,0016) UI =CTImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.9.7433.45.$n]
(0008,0020) DA [20240102]
(0008,0060) CS [CT]
(0010,0010) PN [Bench^Report^$n]
(0010,0020) LO [BENCH$n]
(0020,000d) UI [1.2.826.0.1.3680043.9.7433.45.1]
(0020,000e) UI [1.2.826.0.1.3680043.9.7433.45.2]
(0020,0013) IS [$n]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US $rows
(0028,0011) US $cols
(0028,0100) US 16
(0028,0101) US 16
(0028,0102) US 15
(0028,0103) US 0
(7fe0,0010) OW =$work/$name.raw
EOF
    dump2dcm -q +te "$work/$name.dump" "$work/$name.dcm"
    rm -f "$work/$name.raw" "$work/$name.dump"
}

start_scp() {  # PORT
    mkdir -p "$work/scp"
    storescp --ignore -od "$work/scp" "$1" >/dev/null 2>&1 &
    scp_pid=$!
    for _ in $(seq 100); do [ -n "$(ss -Hltn "sport = :$1")" ] && break; sleep 0.05; done
}
stop_scp() {
    kill "$scp_pid" 2>/dev/null || true
    wait "$scp_pid" 2>/dev/null || true
    scp_pid=""
}
# Recording: the tests' helpers, with a large kernel buffer (big objects arrive faster than a
# small one drains); a capture with drops is refused.
# shellcheck source=../../testsupport/capture_record.sh
source "$here/../../testsupport/capture_record.sh"
export CAPTURE_BUFFER_KIB=524288
start_dump() { capture_start "$1" "tcp port $2"; }  # FILE PORT
stop_dump() { capture_stop "$1"; }                   # FILE

record_many() {  # FILE PORT
    make_image ct 64 64 1  # 8 KB of pixels, 9 KB with its header
    start_scp "$2"
    start_dump "$1" "$2"
    local i
    for i in $(seq "$associations"); do
        if [ $((i % 2)) = 1 ]; then
            echoscu 127.0.0.1 "$2"
        else
            storescu 127.0.0.1 "$2" "$work/ct.dcm"
        fi
    done
    stop_dump "$1"
    stop_scp
    rm -rf "$work/scp" "$work/ct.dcm"
}

record_ten() {  # FILE PORT
    local i cols=$((object_mb * 256))  # rows 2048 x cols x 2 bytes = object_mb MB
    for i in $(seq "$objects"); do make_image "ten$i" 2048 "$cols" "$i"; done
    start_scp "$2"
    start_dump "$1" "$2"
    for i in $(seq "$objects"); do storescu --max-pdu 65536 127.0.0.1 "$2" "$work/ten$i.dcm"; done
    stop_dump "$1"
    stop_scp
    rm -rf "$work/scp" "$work"/ten*.dcm
}

record_one() {  # FILE PORT
    local i files=()
    for i in $(seq "$big_objects"); do
        make_image "one$i" 2560 4096 "$i"
        files+=("$work/one$i.dcm")
    done
    start_scp "$2"
    start_dump "$1" "$2"
    storescu --max-pdu 65536 127.0.0.1 "$2" "${files[@]}"
    stop_dump "$1"
    stop_scp
    rm -rf "$work/scp" "$work"/one*.dcm
}

# run_measured NAME OUTPUT -- COMMAND...: wall seconds and peak resident MB of the command
# (standard output to OUTPUT, standard error discarded), appended to $work/NAME.times.
run_measured() {
    local name="$1" output="$2"
    shift 3
    python3 - "$work/$name.times" "$output" "$@" <<'PY'
import os, resource, subprocess, sys, time
times, output, args = sys.argv[1], sys.argv[2], sys.argv[3:]
start = time.monotonic()
with open(output, "wb") as out, open(os.devnull, "wb") as err:
    child = subprocess.Popen(args, stdout=out, stderr=err)
    _, status, usage = os.wait4(child.pid, 0)
seconds = time.monotonic() - start
code = os.waitstatus_to_exitcode(status)
with open(times, "a") as f:
    f.write("%.3f %.1f %d\n" % (seconds, usage.ru_maxrss / 1024.0, code))
PY
}

# ---- measure
printf '%-6s %9s %10s | %-28s | %-24s | %s\n' shape "capture" frames "sondrel -s -et (s, peak MB)" \
    "tshark -V (s, peak MB)" "time ratio"
declare -i port=11450
for shape in $shapes; do
    port+=1
    capture="$work/$shape.pcap"
    reused=""
    if [ -n "${REUSE:-}" ] && [ -f "$REUSE/$shape-port$port.pcap" ]; then
        reused="$REUSE/$shape-port$port.pcap"
        capture="$reused"
    else
        case "$shape" in
            many) record_many "$capture" "$port" ;;
            ten) record_ten "$capture" "$port" ;;
            one) record_one "$capture" "$port" ;;
            pdus) python3 "$here/make_pdu_shapes.py" tiny "$capture" "$pdus" "$port" ;;
            assocs) python3 "$here/make_pdu_shapes.py" many "$capture" "$assoc_count" "$port" ;;
            *) echo "unknown shape $shape" >&2; exit 2 ;;
        esac
    fi
    frames="$(capinfos -M -c "$capture" 2>/dev/null | sed -n 's/^Number of packets: *//p')"
    megabytes="$(python3 -c "import os,sys; print('%.0f MB' % (os.path.getsize(sys.argv[1]) / 1e6))" "$capture")"
    run_measured "$shape.ours" /dev/null -- "$sondrel" -s -et -i "$capture" -o "$work/$shape.report.txt"
    report_mb="$(python3 -c "import os,sys; print('%.0f' % (os.path.getsize(sys.argv[1]) / 1e6))" "$work/$shape.report.txt")"
    rm -f "$work/$shape.report.txt"
    read -r ours_s ours_mb ours_rc <"$work/$shape.ours.times"
    if [ "${TSHARK:-1}" = 0 ]; then
        printf '%-6s %9s %10s | %7.2f s %7.0f MB (rc %d) | %-24s | %s (report %s MB)\n' \
            "$shape" "$megabytes" "$frames" "$ours_s" "$ours_mb" "$ours_rc" "skipped (TSHARK=0)" "-" "$report_mb"
    else
        run_measured "$shape.tshark" /dev/null -- tshark -r "$capture" -d "tcp.port==$port,dicom" -V
        read -r ts_s ts_mb ts_rc <"$work/$shape.tshark.times"
        ratio="$(python3 -c "import sys; print('%.1fx' % (float(sys.argv[1]) / max(float(sys.argv[2]), 1e-3)))" "$ts_s" "$ours_s")"
        printf '%-6s %9s %10s | %7.2f s %7.0f MB (rc %d) | %7.2f s %7.0f MB (rc %d) | %s (report %s MB)\n' \
            "$shape" "$megabytes" "$frames" "$ours_s" "$ours_mb" "$ours_rc" "$ts_s" "$ts_mb" "$ts_rc" "$ratio" "$report_mb"
    fi
    if [ "${EXPORTS:-0}" = 1 ]; then
        run_measured "$shape.dvt" /dev/null -- "$sondrel" -s -ed -i "$capture" -o "$work/$shape.dvt"
        run_measured "$shape.dpm" /dev/null -- "$sondrel" -s -em -i "$capture" -o "$work/$shape.mergedpm.txt"
        read -r dvt_s dvt_mb dvt_rc <"$work/$shape.dvt.times"
        read -r dpm_s dpm_mb dpm_rc <"$work/$shape.dpm.times"
        printf '%-6s %9s %10s | DVT -ed %6.2f s %6.0f MB (rc %d) | MergeDPM -em %6.2f s %6.0f MB (rc %d)\n' \
            "" "" "" "$dvt_s" "$dvt_mb" "$dvt_rc" "$dpm_s" "$dpm_mb" "$dpm_rc"
        rm -rf "$work/$shape.dvt" "$work/$shape.mergedpm.txt"
    fi
    if [ -n "$reused" ]; then
        :  # left where it was found
    elif [ -n "${KEEP:-}" ]; then
        mkdir -p "$KEEP"
        mv "$capture" "$KEEP/$shape-port$port.pcap"
    else
        rm -f "$capture"
    fi
done
