#!/usr/bin/env bash
# Records the connection windows' capture of many associations: forty C-ECHO associations
# between DCMTK peers on loopback; and of many messages in one association: a C-FIND with 300
# responses, by the capture windows benchmark's script (root, dcmtk, tcpdump, python3).
#
#   make_window_fixtures.sh [OUTDIR]     default: data/capture beside us
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/data/capture}"
work="$(mktemp -d)"
chmod 700 "$work"
# shellcheck source=../../../testsupport/capture_record.sh
source "$here/../../../testsupport/capture_record.sh"
scp_pid=""
cleanup() {
    [[ -n "$scp_pid" ]] && kill "$scp_pid" 2>/dev/null || true
    [[ -n "$capture_pid" ]] && kill "$capture_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')"
storescp --output-directory "$work" "$port" >"$work/scp.log" 2>&1 &
scp_pid=$!
for _ in $(seq 50); do
    if echoscu -to 1 127.0.0.1 "$port" >/dev/null 2>&1; then break; fi
    sleep 0.1
done
mkdir -p "$out"
capture_start "$out/many40.pcap" "tcp port $port"
for _ in $(seq 40); do echoscu 127.0.0.1 "$port"; done
capture_stop "$out/many40.pcap"
capture_whole "$out/many40.pcap" 40
ls -l "$out/many40.pcap"

bash "$here/../../../bench/capwindows/make_message_captures.sh" "$work/messages" 0 300
cp "$work/messages/find-port11462.pcap" "$out/find300.pcap"
ls -l "$out/find300.pcap"
