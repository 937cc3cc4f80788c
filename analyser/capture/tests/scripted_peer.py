#!/usr/bin/env python3
"""A scripted TCP peer on 127.0.0.1 for the replay and gateway tests.

  scripted_peer.py listen [--out FILE] [--connections N] STEP...
      prints its port on the first line, then serves N clients (default 1) one after the
      other, running the steps on each; with --out every byte received is appended to FILE
  scripted_peer.py connect PORT STEP...
      connects to 127.0.0.1:PORT, prints its own port, runs the steps

Steps, in order:
  send:N[:B[:STRIDE]]  sends N bytes in one piece, byte k being (B + STRIDE * k) % 256;
                       without B counting bytes 0, 1, ... 255, 0, ...; STRIDE defaults to 0
  hex:HEX      sends the bytes the hexadecimal text spells, in one piece
  trickle:HEX:MS  sends those bytes one at a time, MS milliseconds apart
  file:PATH    sends the bytes of the file PATH in one piece
  recv:N       receives until N bytes came (or 5 s passed, or the other side closed)
  sleep:MS     waits (and reads nothing)
  drain        receives until the other side closes (at most 10 s)
  close        closes the connection now
  shutwr       closes the sending side only (a FIN); the steps after it may still receive
  reset        closes the connection with a reset (SO_LINGER 0)
A socket error ends the steps of that connection. When it ends it prints one line
"received N1 N2 ... eof=0|1" with the bytes each recv or drain step got and whether the other
side closed. Every wait is bounded.
"""
import os
import socket
import struct
import sys
import time


def pattern(n, first, stride):
    if first is None:
        return bytes(i % 256 for i in range(n))
    return bytes((first + stride * k) % 256 for k in range(n))


def run(conn, steps, out, got):
    """Runs the steps on one connection; True when the other side closed."""
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    eof = False
    try:
        for step in steps:
            parts = step.split(":")
            if parts[0] == "send":
                first = int(parts[2]) if len(parts) > 2 else None
                stride = int(parts[3]) if len(parts) > 3 else 0
                conn.settimeout(10)
                conn.sendall(pattern(int(parts[1]), first, stride))
            elif parts[0] == "hex":
                conn.settimeout(10)
                conn.sendall(bytes.fromhex(parts[1]))
            elif parts[0] == "trickle":
                conn.settimeout(10)
                for b in bytes.fromhex(parts[1]):
                    time.sleep(int(parts[2]) / 1000.0)
                    conn.sendall(bytes([b]))
            elif parts[0] == "file":
                with open(step[len("file:"):], "rb") as f:
                    conn.settimeout(10)
                    conn.sendall(f.read())
            elif parts[0] in ("recv", "drain"):
                want = int(parts[1]) if parts[0] == "recv" else None
                limit = time.monotonic() + (5 if want is not None else 10)
                n = 0
                while (want is None or n < want) and time.monotonic() < limit:
                    conn.settimeout(max(0.01, limit - time.monotonic()))
                    try:
                        chunk = conn.recv(65536 if want is None else min(want - n, 65536))
                    except socket.timeout:
                        break
                    except ConnectionResetError:
                        chunk = b""
                    if not chunk:
                        eof = True
                        break
                    if out is not None:
                        out.write(chunk)
                    n += len(chunk)
                got.append(n)
            elif parts[0] == "sleep":
                time.sleep(int(parts[1]) / 1000.0)
            elif parts[0] == "close":
                break
            elif parts[0] == "shutwr":
                conn.shutdown(socket.SHUT_WR)
            elif parts[0] == "reset":
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                break
    except OSError:
        pass
    finally:
        if out is not None:
            out.flush()
        conn.close()
    return eof


def main():
    args = sys.argv[1:]
    mode = args.pop(0)
    out_path, connections = None, 1
    while args and args[0] in ("--out", "--connections"):
        option, value = args.pop(0), args.pop(0)
        if option == "--out":
            out_path = value
        else:
            connections = int(value)
    out = open(out_path, "ab") if out_path is not None else None
    got = []
    eof = False
    if mode == "listen":
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("127.0.0.1", 0))
        server.listen(4)
        print(server.getsockname()[1], flush=True)
        server.settimeout(20)
        for _ in range(connections):
            try:
                conn, _ = server.accept()
            except OSError:
                break
            eof = run(conn, args, out, got) or eof
    else:
        conn = socket.create_connection(("127.0.0.1", int(args.pop(0))), timeout=10)
        print(conn.getsockname()[1], flush=True)
        eof = run(conn, args, out, got)
    try:
        print("received", *got, "eof=%d" % (1 if eof else 0), flush=True)
    except BrokenPipeError:
        # The test read only the port; nobody reads the rest.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())


if __name__ == "__main__":
    main()
