#!/usr/bin/env python3
"""A scripted TCP peer on 127.0.0.1 for replay tests.

usage: replay_peer.py OUT CONNECTIONS STEP...
Listens on a free port, prints it on one line, then serves CONNECTIONS connections one after
the other, running the steps on each:
  read:N        read exactly N bytes (less when the other side closes)
  send:N:SEED   send N bytes, byte k being (7*k + SEED) % 256, in one piece
  sleep:MS      do nothing for MS milliseconds (also: read nothing)
  drain         read until the other side closes
  close         close the connection now
  reset         close with a reset (SO_LINGER 0)
Every byte received is appended to OUT. Gives up after 30 seconds in all.
"""
import socket
import struct
import sys
import time

out_path, connections, steps = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
deadline = time.monotonic() + 30

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(4)
print(listener.getsockname()[1], flush=True)


def remaining():
    return max(0.01, deadline - time.monotonic())


with open(out_path, "ab") as out:
    for _ in range(connections):
        listener.settimeout(remaining())
        try:
            conn, _ = listener.accept()
        except OSError:
            break
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        open_ = True
        try:
            for step in steps:
                kind, *args = step.split(":")
                conn.settimeout(remaining())
                if kind == "read":
                    want = int(args[0])
                    while want > 0:
                        data = conn.recv(min(want, 65536))
                        if not data:
                            break
                        out.write(data)
                        want -= len(data)
                elif kind == "send":
                    n, seed = int(args[0]), int(args[1])
                    conn.sendall(bytes((7 * k + seed) % 256 for k in range(n)))
                elif kind == "sleep":
                    time.sleep(int(args[0]) / 1000)
                elif kind == "drain":
                    while True:
                        data = conn.recv(65536)
                        if not data:
                            break
                        out.write(data)
                elif kind == "close":
                    break
                elif kind == "reset":
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    break
        except OSError:
            pass
        finally:
            out.flush()
            conn.close()
