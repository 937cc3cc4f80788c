# Recording DICOM traffic with tcpdump for fixtures, sourced by the fixture scripts (bash).
#
#   capture_start FILE FILTER [INTERFACE]   starts tcpdump and returns once it is listening
#                                           (CAPTURE_BUFFER_KIB: its kernel buffer, 65536 KiB)
#   capture_stop FILE [CONNECTIONS]         ends it once every frame is written (and, given
#                                           CONNECTIONS, once that many have ended); fails
#                                           when the kernel dropped frames
#   capture_whole FILE [CONNECTIONS]        fails unless every TCP connection in FILE is whole
#                                           (SYN to FIN on both sides, no holes, no cut frames)
#
# tcpdump runs in immediate mode: without it, frames wait in the kernel's ring until a block
# fills or times out, and an interrupt ends tcpdump before it has read them. On a quiet
# machine that cut the end of short recordings.
capture_pid=""
capture_helpers="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

capture_start() {
    local file="$1" filter="$2" interface="${3:-lo}"
    rm -f "$file" "$file.log"
    tcpdump -i "$interface" --immediate-mode -U -s 0 -B "${CAPTURE_BUFFER_KIB:-65536}" -w "$file" "$filter" 2>"$file.log" &
    capture_pid=$!
    local _
    for _ in $(seq 600); do
        grep -q "listening on" "$file.log" 2>/dev/null && return 0
        kill -0 "$capture_pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "tcpdump did not start:" >&2
    cat "$file.log" >&2
    return 1
}

capture_stop() {
    local file="$1" connections="${2:-}" last=-1 size steady=0 _
    # Every frame reaches tcpdump at once, but a loaded machine may let it run late. Where the
    # caller knows its connections end, wait first until that many have ended in the file on
    # both sides, their FINs acknowledged (their last frames are written then; 120 seconds at
    # most). Then wait until the file has not grown for half a second (20 seconds at most) so
    # that the last frames are written too.
    if [ -n "$connections" ]; then
        for _ in $(seq 1200); do
            python3 "$capture_helpers/pcap_whole.py" --ended "$file" "$connections" >/dev/null 2>&1 && break
            kill -0 "$capture_pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
    for _ in $(seq 200); do
        size=$(stat -c %s "$file" 2>/dev/null || echo 0)
        if [ "$size" = "$last" ]; then steady=$((steady + 1)); else steady=0; fi
        last=$size
        [ "$steady" -ge 5 ] && break
        sleep 0.1
    done
    kill -INT "$capture_pid" 2>/dev/null || true
    wait "$capture_pid" 2>/dev/null || true
    capture_pid=""
    if ! grep -q "^0 packets dropped by kernel" "$file.log"; then
        echo "tcpdump dropped frames recording $file:" >&2
        cat "$file.log" >&2
        return 1
    fi
    rm -f "$file.log"
}

capture_whole() {
    python3 "$capture_helpers/pcap_whole.py" "$1" "${2:-1}" >/dev/null
}
