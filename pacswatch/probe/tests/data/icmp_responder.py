#!/usr/bin/env python3
"""Answers ICMP echo requests DELAY_MS milliseconds late, from a raw socket.

Meant for a network namespace of its own: it turns the kernel's own answers off there
(net.ipv4.icmp_echo_ignore_all=1), so that every reply comes from here, each one after the
delay however many requests are waiting. Prints "ready" once it listens.

    icmp_responder.py DELAY_MS
"""
import socket
import struct
import sys
import threading


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def reply_to(packet):
    """The echo reply to an IPv4 datagram holding an echo request, or None."""
    if len(packet) < 20 or packet[0] >> 4 != 4:
        return None
    header = (packet[0] & 0x0F) * 4
    icmp = bytearray(packet[header:])
    if header < 20 or len(icmp) < 8 or icmp[0] != 8 or icmp[1] != 0:
        return None
    icmp[0] = 0
    icmp[2:4] = b"\0\0"
    icmp[2:4] = struct.pack("!H", checksum(bytes(icmp)))
    return bytes(icmp)


def main():
    delay = int(sys.argv[1]) / 1000.0
    # Per namespace: this is the namespace the script runs in.
    with open("/proc/sys/net/ipv4/icmp_echo_ignore_all", "w") as switch:
        switch.write("1")
    sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    print("ready", flush=True)
    while True:
        packet, (source, _) = sock.recvfrom(65535)
        reply = reply_to(packet)
        if reply is None:
            continue
        timer = threading.Timer(delay, sock.sendto, (reply, (source, 0)))
        timer.daemon = True
        timer.start()


if __name__ == "__main__":
    main()
