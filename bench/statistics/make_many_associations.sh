#!/bin/bash
# Records N short associations (storescu sending one small CT image each, modality and frame
# count varying) to storescp on the loopback interface, for statistics_bench's merge figures:
#   bench/statistics/make_many_associations.sh N FILE      (root, dcmtk and tcpdump needed)
set -euo pipefail
count="${1:?usage: $0 N FILE}"
out="${2:?usage: $0 N FILE}"
work="$(mktemp -d)"
chmod 700 "$work"
scp_pid=""
dump_pid=""
cleanup() {
    [[ -n "$dump_pid" ]] && kill "$dump_pid" 2>/dev/null || true
    [[ -n "$scp_pid" ]] && kill "$scp_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')"
head -c 2048 /dev/urandom > "$work/pixels.raw"
for m in CT MR US; do
    cat > "$work/$m.dump" <<DUMP
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.9.7433.4.$m]
(0008,0060) CS [$m]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0008) IS [2]
(0028,0010) US 16
(0028,0011) US 32
(0028,0100) US 16
(0028,0101) US 16
(0028,0102) US 15
(0028,0103) US 0
(7fe0,0010) OW =$work/pixels.raw
DUMP
    dump2dcm -q +te "$work/$m.dump" "$work/$m.dcm"
done
mkdir -p "$work/scp"
storescp --ignore -od "$work/scp" "$port" >/dev/null 2>&1 &
scp_pid=$!
sleep 0.5
tcpdump -i lo -U -s 0 -B 65536 -w "$out" "tcp port $port" >/dev/null 2>&1 &
dump_pid=$!
sleep 1
mods=(CT MR US)
for i in $(seq "$count"); do
    storescu 127.0.0.1 "$port" "$work/${mods[$((i % 3))]}.dcm"
done
sleep 1
kill -INT "$dump_pid"; wait "$dump_pid" || true; dump_pid=""
echo "$out: $count associations, port $port"
