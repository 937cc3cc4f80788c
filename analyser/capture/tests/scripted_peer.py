#!/usr/bin/env python3
"""A scripted TCP peer for the replay and gateway tests.

  scripted_peer.py listen STEP...        prints its port on the first line, serves one client
  scripted_peer.py connect PORT STEP...  connects to 127.0.0.1:PORT, prints its own port

Steps, in order:
  send:N[:B]   sends N bytes of value B (default: counting bytes 0, 1, ... 255, 0, ...)
  recv:N       receives until N bytes came (or 5 s passed, or the other side closed)
  sleep:MS     waits
  drain        receives until the other side closes (at most 10 s)
  close        closes the connection
When it ends it prints one line "received N1 N2 ... eof=0|1" with the bytes each recv or drain
step got and whether the other side closed. Every wait is bounded.
"""
import socket
import sys
import time


def pattern(n, value):
    if value is not None:
        return bytes([value]) * n
    return bytes(i % 256 for i in range(n))


def main():
    mode = sys.argv[1]
    if mode == "listen":
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        print(server.getsockname()[1], flush=True)
        server.settimeout(20)
        conn, _ = server.accept()
        steps = sys.argv[2:]
    else:
        conn = socket.create_connection(("127.0.0.1", int(sys.argv[2])), timeout=10)
        print(conn.getsockname()[1], flush=True)
        steps = sys.argv[3:]
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    got = []
    eof = False
    for step in steps:
        parts = step.split(":")
        if parts[0] == "send":
            value = int(parts[2]) if len(parts) > 2 else None
            conn.sendall(pattern(int(parts[1]), value))
        elif parts[0] in ("recv", "drain"):
            want = int(parts[1]) if parts[0] == "recv" else None
            limit = time.monotonic() + (5 if want is not None else 10)
            n = 0
            while (want is None or n < want) and time.monotonic() < limit:
                conn.settimeout(max(0.01, limit - time.monotonic()))
                try:
                    chunk = conn.recv(65536)
                except socket.timeout:
                    break
                except ConnectionResetError:
                    chunk = b""
                if not chunk:
                    eof = True
                    break
                n += len(chunk)
            got.append(n)
        elif parts[0] == "sleep":
            time.sleep(int(parts[1]) / 1000.0)
        elif parts[0] == "close":
            conn.close()
            conn = None
            break
    print("received", *got, "eof=%d" % (1 if eof else 0), flush=True)
    if conn is not None:
        conn.close()


if __name__ == "__main__":
    main()
