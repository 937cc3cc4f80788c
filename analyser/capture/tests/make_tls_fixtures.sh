#!/bin/bash
# Captures DICOM over TLS between the DCMTK tools on the loopback interface (tcpdump, as root)
# into data/tls/ (the TLS side ends its connections with a reset, so they are not checked for a
# FIN on both sides as the other recordings are). The key and certificate are made for the run and thrown away.
#   tls_echo.pcap   C-ECHO over TLS                                   port 2762
#   tls_mixed.pcap  C-ECHO over TLS (port 2762), a plain C-ECHO (port 11230) and a
#                   connection to port 104 that carries text, neither a PDU nor TLS
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/data/tls"
mkdir -p "$out"
work="${WORK:-$(mktemp -d)}"
mkdir -p "$work"
echo "work folder: $work"

# shellcheck source=../../../testsupport/capture_record.sh
source "$(cd "$(dirname "$0")/../../.." && pwd)/testsupport/capture_record.sh"
pids=()
cleanup() {  # ends what this script started, should it stop early
    for pid in $capture_pid "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
    -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
tls=(+tls "$work/key.pem" "$work/cert.pem" -pw -ic)

start_scp() {  # port [options...]
    local port=$1
    shift
    mkdir -p "$work/received"
    storescp "$@" -od "$work/received" "$port" >/dev/null 2>&1 &
    pids+=($!)
    sleep 0.5
}
text_peer() {  # port: a listener that answers one line of text, once
    python3 - "$1" <<'PY' &
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(1)
c, _ = s.accept()
c.recv(1024)
c.sendall(b"HTTP/1.0 200 OK\r\n\r\n")
c.close()
PY
    pids+=($!)
    sleep 0.5
}
text_client() {  # port
    python3 - "$1" <<'PY'
import socket, sys
c = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
c.sendall(b"GET / HTTP/1.0\r\n\r\n")
c.recv(1024)
c.close()
PY
}
stop_peers() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    pids=()
}

start_scp 2762 "${tls[@]}"
capture_start "$out/tls_echo.pcap" "tcp port 2762"
echoscu "${tls[@]}" -aet ECHOSCU -aec STORESCP localhost 2762
capture_stop "$out/tls_echo.pcap"

start_scp 11230
text_peer 104
capture_start "$out/tls_mixed.pcap" "tcp port 2762 or tcp port 11230 or tcp port 104"
echoscu "${tls[@]}" -aet ECHOSCU -aec STORESCP localhost 2762
echoscu -aet ECHOSCU -aec STORESCP localhost 11230
text_client 104
capture_stop "$out/tls_mixed.pcap"
stop_peers
ls -l "$out"
