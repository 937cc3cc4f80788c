#!/bin/bash
# Maximum length sub-items whose item length is not 4, derived from data/assoc/echo.pcap by
# changing two bytes in place (the TCP checksums are left as they were) into data/assoc/:
#   maxlen0.pcap      the A-ASSOCIATE-RQ's maximum length sub-item with item length 0
#   maxlen65535.pcap  the A-ASSOCIATE-AC's maximum length sub-item with item length 65535
# tshark reads both PDUs as malformed (UserInfoItems_oracle_test).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
python3 - "$here/data/assoc" <<'PY'
import sys
folder = sys.argv[1]
data = open(folder + "/echo.pcap", "rb").read()
item = b"\x51\x00\x00\x04"  # type 51H, reserved, item length 4
at = [i for i in range(len(data)) if data.startswith(item, i)]
assert len(at) == 2, at  # the RQ's, then the AC's
for name, where, length in (("maxlen0.pcap", at[0], b"\x00\x00"), ("maxlen65535.pcap", at[1], b"\xff\xff")):
    open(folder + "/" + name, "wb").write(data[:where + 2] + length + data[where + 4:])
PY
