#!/usr/bin/env python3
"""Peers that the waiting benchmark needs, speaking the wire format of
docs/WIRE.md by hand:

  peers.py trickle SOCKET MICROSECONDS   a fake service manager that answers
                                         every request one byte at a time
  peers.py pipeline SOCKET COUNT         sends COUNT lookups at once on one
                                         connection to the manager at SOCKET,
                                         reads every answer, prints seconds
"""
import os
import socket
import struct
import sys
import threading
import time

MAGIC = b"VXF1"


def s16(text):
    units = text.encode("utf-16-le")
    body = units + b"\0\0"
    body += b"\0" * (-len(body) % 4)
    return struct.pack("<i", len(units) // 2) + body


def transaction(code, data, flags=0):
    body = bytes(16) + struct.pack("<IIII", code, flags, len(data), 0) + data
    return MAGIC + struct.pack("<II", 1, len(body)) + body


def reply(status, data):
    body = struct.pack("<iII", status, len(data), 0) + data
    return MAGIC + struct.pack("<II", 2, len(body)) + body


def lookup(name):
    return transaction(1, s16("vornix.os.IServiceManager") + s16(name))


def read_frame(conn):
    header = b""
    while len(header) < 12:
        chunk = conn.recv(12 - len(header))
        if not chunk:
            return None
        header += chunk
    size = struct.unpack("<I", header[8:12])[0]
    body = b""
    while len(body) < size:
        chunk = conn.recv(size - len(body))
        if not chunk:
            return None
        body += chunk
    return header + body


def trickle(path, micros):
    # A reply that announces 200,000 bytes and sends them a byte at a time:
    # longer than any deadline.
    page = reply(0, bytes(200000))
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    if os.path.exists(path):
        os.unlink(path)
    server.bind(path)
    server.listen(16)
    while True:
        conn, _ = server.accept()
        try:
            while read_frame(conn) is not None:
                for i in range(len(page)):
                    conn.send(page[i:i + 1])
                    time.sleep(micros / 1e6)
        except OSError:
            pass
        conn.close()


def pipeline(path, count):
    conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    conn.connect(path)
    frames = b"".join(lookup("svc%d" % (i % 100)) for i in range(count))
    start = time.monotonic()
    # Sent from a thread of its own, so that replies are read meanwhile.
    sender = threading.Thread(target=conn.sendall, args=(frames,))
    sender.start()
    for _ in range(count):
        if read_frame(conn) is None:
            print("closed", file=sys.stderr)
            return 1
    elapsed = time.monotonic() - start
    sender.join()
    print("%.4f" % elapsed)
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "trickle":
        trickle(sys.argv[2], float(sys.argv[3]))
    elif sys.argv[1] == "pipeline":
        sys.exit(pipeline(sys.argv[2], int(sys.argv[3])))
