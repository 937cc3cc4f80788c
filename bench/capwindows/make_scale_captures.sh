#!/bin/bash
# Writes the two captures that weigh what the windows keep per message and per association,
# synthesised (no peers, no recording) by bench/report/make_pdu_shapes.py:
#   FOLDER/messages-1000000.pcap       one association of 1,000,000 C-ECHO messages (500,000
#                                      request/response pairs, a P-DATA-TF each), port 11471
#   FOLDER/associations-200000.pcap    200,000 associations of one C-ECHO each, port 11472
# Then: build/bench/capwindows/capture_windows_bench FOLDER/messages-1000000.pcap (and the other).
set -euo pipefail
folder=${1:?usage: make_scale_captures.sh FOLDER}
mkdir -p "$folder"
here=$(cd "$(dirname "$0")/../.." && pwd)
python3 "$here/bench/report/make_pdu_shapes.py" tiny "$folder/messages-1000000.pcap" 500000 11471
python3 "$here/bench/report/make_pdu_shapes.py" many "$folder/associations-200000.pcap" 200000 11472
ls -l "$folder/messages-1000000.pcap" "$folder/associations-200000.pcap"
