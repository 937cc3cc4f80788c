#!/bin/bash
# Captures real DICOM traffic between the DCMTK tools on the loopback interface (tcpdump, as
# root) into data/assoc/, keeps the files storescp received, and derives damaged copies.
# Every association uses ports of its own so the tests can tell tshark where DICOM runs.
#   echo.pcap        C-ECHO                                  port 11201
#   store.pcap       C-STORE in explicit LE, implicit LE,
#                    JPEG lossless and RLE (four associations) port 11202
#   store_be.pcap    C-STORE in explicit VR big endian        port 11203
#   fragmented.pcap  C-STORE with 4096-byte PDUs              port 11204
#   refused.pcap     association refused                      port 11205
#   aborted.pcap     association aborted by the requestor     port 11206
#   parallel.pcap    three associations at once               port 11207
#   find.pcap        C-FIND against a query/retrieve SCP      port 11208
#   japanese.pcap    C-STORE of a file with ISO 2022 IR 87
#                    names (written by dump2dcm)              port 11209
#   sr.pcap          C-STORE of a basic text SR               port 11210
#   store_deflate.pcap  C-STORE in deflated explicit VR little
#                    endian (1.2.840.10008.1.2.1.99)          port 11212
#   store_large.pcap C-STORE of 192 x 192 16-bit pixels (72 KiB,
#                    longer than a window reads whole)        port 11213
# Damaged copies of fragmented.pcap: a data frame removed, a frame captured short, a
# corrupted PDU type byte, a corrupted PDV item length.
# ONLY="japanese find ..." remakes only the named captures and leaves the others as they are.
set -euo pipefail
want() { [ -z "${ONLY:-}" ] || [[ " $ONLY " == *" $1 "* ]]; }
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/data/assoc"
mkdir -p "$out/received"
work="${WORK:-$(mktemp -d)}"
mkdir -p "$work"
echo "work folder: $work"

# shellcheck source=../../../testsupport/capture_record.sh
source "$(cd "$(dirname "$0")/../../.." && pwd)/testsupport/capture_record.sh"
scp_pid=""
qr_pid=""
capture_file=""
cleanup() {  # ends what this script started, should it stop early
    for pid in $capture_pid $scp_pid $qr_pid; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
start_capture() {  # file port
    capture_file="$1"
    capture_start "$1" "tcp port $2"
}
stop_capture() {  # every recorded connection must be whole before damaged copies are made of it
    capture_stop "$capture_file"
    capture_whole "$capture_file" || { python3 "$capture_helpers/pcap_whole.py" "$capture_file"; exit 1; }
}
start_scp() {  # port folder [options...]
    local port=$1 dir=$2
    shift 2
    mkdir -p "$dir"
    storescp "$@" -od "$dir" "$port" >/dev/null 2>&1 &
    scp_pid=$!
    sleep 0.5
}
stop_scp() {
    kill "$scp_pid" 2>/dev/null || true
    wait "$scp_pid" 2>/dev/null || true
    scp_pid=""
}

# ---- input images: a small secondary capture of 64 x 48 16-bit pixels
python3 - "$work/pixels.raw" <<'PY'
import struct, sys
w, h = 64, 48
with open(sys.argv[1], "wb") as f:
    for y in range(h):
        for x in range(w):
            f.write(struct.pack("<H", (x * 37 + y * 91) % 4096))
PY
make_image() {  # name instance-number
    cat > "$work/$1.dump" <<DUMP
(0008,0005) CS [ISO_IR 100]
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.9.7433.2.$2]
(0008,0020) DA [20240102]
(0008,0060) CS [OT]
(0008,0064) CS [WSD]
(0010,0010) PN [Capture^Test^$2]
(0010,0020) LO [CAP$2]
(0020,000d) UI [1.2.826.0.1.3680043.9.7433.2.100]
(0020,000e) UI [1.2.826.0.1.3680043.9.7433.2.101]
(0020,0013) IS [$2]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 48
(0028,0011) US 64
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(7fe0,0010) OW =$work/pixels.raw
DUMP
    dump2dcm -q +te "$work/$1.dump" "$work/$1.dcm"
}
for i in 1 2 3 4 5 6 7 8 9 10; do make_image "img$i" "$i"; done
dcmcjpeg -q +e1 "$work/img3.dcm" "$work/img3_jpeg.dcm"
dcmcrle -q "$work/img4.dcm" "$work/img4_rle.dcm"
dcmconv -q +tb "$work/img5.dcm" "$work/img5_be.dcm"
dcmconv -q +td "$work/img10.dcm" "$work/img10_deflated.dcm"

# ---- echo
if want echo; then
start_scp 11201 "$work/scp_echo"
start_capture "$out/echo.pcap" 11201
echoscu -aet ECHOSCU -aec STORESCP localhost 11201
stop_capture; stop_scp
fi

# ---- stores in several transfer syntaxes, one association each
if want store; then
start_capture "$out/store.pcap" 11202
start_scp 11202 "$work/scp_store"
storescu -R -aet STORESCU -aec STORESCP localhost 11202 "$work/img1.dcm"
storescu -R -aet STORESCU -aec STORESCP -xi localhost 11202 "$work/img2.dcm"
stop_scp
start_scp 11202 "$work/scp_store" +xs
storescu -R -aet STORESCU -aec STORESCP -xs localhost 11202 "$work/img3_jpeg.dcm"
stop_scp
start_scp 11202 "$work/scp_store" +xr
storescu -R -aet STORESCU -aec STORESCP -xr localhost 11202 "$work/img4_rle.dcm"
stop_scp
stop_capture
fi

if want store_be; then
start_scp 11203 "$work/scp_store_be" +xb
start_capture "$out/store_be.pcap" 11203
storescu -R -aet STORESCU -aec STORESCP -xb localhost 11203 "$work/img5_be.dcm"
stop_capture; stop_scp
fi

# ---- fragmented messages: the acceptor takes PDUs of at most 4096 bytes
if want fragmented; then
start_scp 11204 "$work/scp_fragmented" --max-pdu 4096
start_capture "$out/fragmented.pcap" 11204
storescu -R -aet STORESCU -aec STORESCP --max-pdu 4096 localhost 11204 "$work/img6.dcm" "$work/img7.dcm"
stop_capture; stop_scp
fi

# ---- refused and aborted associations
if want refused; then
start_scp 11205 "$work/scp_refused" --refuse
start_capture "$out/refused.pcap" 11205
echoscu -aet ECHOSCU -aec STORESCP localhost 11205 || true
stop_capture; stop_scp
fi

if want aborted; then
start_scp 11206 "$work/scp_aborted"
start_capture "$out/aborted.pcap" 11206
echoscu -aet ECHOSCU -aec STORESCP --abort localhost 11206 || true
stop_capture; stop_scp
fi

# ---- several associations at once
if want parallel; then
start_scp 11207 "$work/scp_parallel" --fork
start_capture "$out/parallel.pcap" 11207
storescu -R -aet STORESCU1 -aec STORESCP localhost 11207 "$work/img8.dcm" &
a=$!
storescu -R -aet STORESCU2 -aec STORESCP localhost 11207 "$work/img9.dcm" &
b=$!
echoscu -aet ECHOSCU3 -aec STORESCP localhost 11207 &
c=$!
wait $a $b $c
stop_capture; stop_scp
fi

# ---- find against a small query/retrieve SCP
if want find; then
mkdir -p "$work/qr/db"
cat > "$work/qr/dcmqrscp.cfg" <<CFG
NetworkTCPPort  = 11208
MaxPDUSize      = 16384
MaxAssociations = 4
HostTable BEGIN
HostTable END
VendorTable BEGIN
VendorTable END
AETable BEGIN
COMMON  $work/qr/db  RW (20, 64mb)  ANY
AETable END
CFG
dcmqrscp -c "$work/qr/dcmqrscp.cfg" >/dev/null 2>&1 &
qr_pid=$!
sleep 0.5
storescu -R -aet STORESCU -aec COMMON localhost 11208 "$work/img1.dcm"
start_capture "$out/find.pcap" 11208
findscu -aet FINDSCU -aec COMMON -P -k QueryRetrieveLevel=PATIENT -k PatientName -k PatientID localhost 11208
stop_capture
kill "$qr_pid"; wait "$qr_pid" 2>/dev/null || true
qr_pid=""
fi

# ---- Japanese names: ISO 2022 IR 87 with its escape sequences, as dump2dcm writes the bytes given
if want japanese; then
{
    printf '(0008,0005) CS [\\ISO 2022 IR 87]\n'
    printf '(0008,0016) UI =SecondaryCaptureImageStorage\n'
    printf '(0008,0018) UI [1.2.826.0.1.3680043.9.7433.2.20]\n'
    printf '(0008,0060) CS [OT]\n'
    printf '(0008,1030) LO [%s]\n' "$(printf '胸部検査' | iconv -f UTF-8 -t ISO-2022-JP)"
    printf '(0010,0010) PN [Yamada^Tarou=%s=%s]\n' "$(printf '山田^太郎' | iconv -f UTF-8 -t ISO-2022-JP)" \
        "$(printf 'やまだ^たろう' | iconv -f UTF-8 -t ISO-2022-JP)"
    printf '(0010,0020) LO [JP20]\n'
    printf '(0020,000d) UI [1.2.826.0.1.3680043.9.7433.2.102]\n'
    printf '(0020,000e) UI [1.2.826.0.1.3680043.9.7433.2.103]\n'
    printf '(0032,1032) PN [%s]\n' "$(printf '佐藤^花子' | iconv -f UTF-8 -t ISO-2022-JP)"
} > "$work/japanese.dump"
dump2dcm -q +te "$work/japanese.dump" "$work/japanese.dcm"
start_scp 11209 "$work/scp_japanese"
start_capture "$out/japanese.pcap" 11209
storescu -R -aet STORESCU -aec STORESCP localhost 11209 "$work/japanese.dcm"
stop_capture; stop_scp
fi

# ---- a structured report: a container with a text item, nested sequences
if want sr; then
cat > "$work/sr.dump" <<'DUMP'
(0008,0016) UI =BasicTextSRStorage
(0008,0018) UI [1.2.826.0.1.3680043.9.7433.2.30]
(0008,0060) CS [SR]
(0010,0010) PN [Report^Test]
(0010,0020) LO [SR30]
(0020,000d) UI [1.2.826.0.1.3680043.9.7433.2.104]
(0020,000e) UI [1.2.826.0.1.3680043.9.7433.2.105]
(0040,a040) CS [CONTAINER]
(0040,a043) SQ (Sequence with undefined length)
  (fffe,e000) na (Item with undefined length)
    (0008,0100) SH [11528-7]
    (0008,0102) SH [LN]
    (0008,0104) LO [Radiology Report]
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0040,a050) CS [SEPARATE]
(0040,a491) CS [COMPLETE]
(0040,a493) CS [UNVERIFIED]
(0040,a730) SQ (Sequence with undefined length)
  (fffe,e000) na (Item with undefined length)
    (0040,a010) CS [CONTAINS]
    (0040,a040) CS [TEXT]
    (0040,a043) SQ (Sequence with undefined length)
      (fffe,e000) na (Item with undefined length)
        (0008,0100) SH [121071]
        (0008,0102) SH [DCM]
        (0008,0104) LO [Finding]
      (fffe,e00d) na (ItemDelimitationItem)
    (fffe,e0dd) na (SequenceDelimitationItem)
    (0040,a160) UT [No abnormality seen.]
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
DUMP
dump2dcm -q +te "$work/sr.dump" "$work/sr.dcm"
start_scp 11210 "$work/scp_sr"
start_capture "$out/sr.pcap" 11210
storescu -R -aet STORESCU -aec STORESCP localhost 11210 "$work/sr.dcm"
stop_capture; stop_scp
fi

# ---- a deflated data set: the acceptor takes the deflated transfer syntax only
if want store_deflate; then
start_scp 11212 "$work/scp_store_deflate" +xd
start_capture "$out/store_deflate.pcap" 11212
storescu -R -aet STORESCU -aec STORESCP -xd localhost 11212 "$work/img10_deflated.dcm"
stop_capture; stop_scp
fi

# ---- pixel data longer than the windows hold whole: the same pattern on 192 x 192 pixels
if want store_large; then
python3 - "$work/pixels_large.raw" <<'PY'
import struct, sys
with open(sys.argv[1], "wb") as f:
    for y in range(192):
        for x in range(192):
            f.write(struct.pack("<H", (x * 37 + y * 91) % 4096))
PY
sed -e 's/^(0028,0010) US 48/(0028,0010) US 192/' -e 's/^(0028,0011) US 64/(0028,0011) US 192/' \
    -e "s|=$work/pixels.raw|=$work/pixels_large.raw|" "$work/img1.dump" > "$work/img_large.dump"
dump2dcm -q +te "$work/img_large.dump" "$work/img_large.dcm"
start_scp 11213 "$work/scp_store_large"
start_capture "$out/store_large.pcap" 11213
storescu -R -aet STORESCU -aec STORESCP localhost 11213 "$work/img_large.dcm"
stop_capture; stop_scp
fi

# ---- what storescp received (data sets compared with ours)
n=0
for dir in scp_store scp_store_be scp_fragmented scp_parallel scp_japanese scp_sr scp_store_deflate; do
    want "${dir#scp_}" || continue
    rm -f "$out/received/$dir."*
    for f in "$work/$dir"/*; do
        [ -f "$f" ] || continue
        cp "$f" "$out/received/$dir.$(basename "$f").dcm"
        n=$((n + 1))
    done
done
echo "received files: $n"

# ---- damaged copies of the fragmented capture
want fragmented && python3 - "$out" <<'PY'
import struct, sys, os
out = sys.argv[1]

def read_pcap(path):
    data = open(path, "rb").read()
    head, body = data[:24], data[24:]
    frames = []
    while body:
        ts_s, ts_u, incl, orig = struct.unpack("<IIII", body[:16])
        frames.append([ts_s, ts_u, incl, orig, body[16:16 + incl]])
        body = body[16 + incl:]
    return head, frames

def write_pcap(path, head, frames):
    with open(path, "wb") as f:
        f.write(head)
        for ts_s, ts_u, incl, orig, data in frames:
            f.write(struct.pack("<IIII", ts_s, ts_u, len(data), orig) + data)

def tcp_payload_offset(frame):
    # tcpdump on lo writes Ethernet-style (DLT_EN10MB) frames: 14 bytes, IPv4, TCP.
    ihl = (frame[14] & 0x0F) * 4
    doff = (frame[14 + ihl + 12] >> 4) * 4
    return 14 + ihl + doff

def dport(frame):
    ihl = (frame[14] & 0x0F) * 4
    return struct.unpack("!H", frame[14 + ihl + 2:14 + ihl + 4])[0]

head, frames = read_pcap(os.path.join(out, "fragmented.pcap"))
# The requestor's last frame that starts a P-DATA-TF (its PDU and PDV headers) and the
# requestor's last large data frame.
def requestor_payload(f):
    return f[4][tcp_payload_offset(f[4]):] if dport(f[4]) == 11204 else b""
starts = [i for i, f in enumerate(frames) if len(requestor_payload(f)) >= 12 and requestor_payload(f)[0] == 0x04]
large = [i for i, f in enumerate(frames) if len(requestor_payload(f)) > 4096]
assert starts and large, (starts, large)
start, big = starts[-1], large[-1]
assert start < big

# 1. the large data frame removed
write_pcap(os.path.join(out, "damaged_removed.pcap"), head, [f for i, f in enumerate(frames) if i != big])

# 2. the large data frame captured short: its last 1000 payload bytes are missing
damaged = [list(f) for f in frames]
damaged[big][4] = damaged[big][4][:-1000]
write_pcap(os.path.join(out, "damaged_cut.pcap"), head, damaged)

# 3. the PDU type byte of the starting frame corrupted to 0x08
damaged = [list(f) for f in frames]
off = tcp_payload_offset(damaged[start][4])
b = bytearray(damaged[start][4]); b[off] = 0x08; damaged[start][4] = bytes(b)
write_pcap(os.path.join(out, "damaged_type.pcap"), head, damaged)

# 4. the first PDV item length of the starting frame set to 200 MB
damaged = [list(f) for f in frames]
b = bytearray(damaged[start][4]); b[off + 6:off + 10] = struct.pack("!I", 200 * 1024 * 1024); damaged[start][4] = bytes(b)
write_pcap(os.path.join(out, "damaged_length.pcap"), head, damaged)
with open(os.path.join(out, "damaged_frame.txt"), "w") as f:
    f.write("%d %d\n" % (start + 1, big + 1))
PY
ls -la "$out" "$out/received"
