#!/usr/bin/env python3
"""Peers that the waiting benchmark needs, speaking the wire format of
docs/WIRE.md by hand:

  peers.py trickle SOCKET MICROSECONDS   a fake service manager that answers
                                         every request one byte at a time
  peers.py paced SOCKET MICROSECONDS SECONDS
                                         one lookup, then its answer, every
                                         MICROSECONDS for SECONDS on one
                                         connection; prints the lookups made
  peers.py flood SOCKET CONNECTIONS SECONDS
                                         one-way lookups as fast as the
                                         manager takes them, on CONNECTIONS
                                         connections, for SECONDS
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


def lookup(name, flags=0):
    return transaction(1, s16("vornix.os.IServiceManager") + s16(name), flags)


FLAG_ONEWAY = 1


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


def paced(path, micros, seconds):
    conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    conn.connect(path)
    frame = lookup("svc1")
    interval = micros / 1e6
    start = time.monotonic()
    due = start
    made = 0
    # The schedule is kept by spinning on the clock, which a sleep of
    # 60 µs cannot: the manager sees one lookup every interval, or as
    # fast as it answers when it is slower.
    while due - start < seconds:
        while time.monotonic() < due:
            pass
        conn.sendall(frame)
        if read_frame(conn) is None:
            print("closed", file=sys.stderr)
            return 1
        made += 1
        due += interval
    print(made)
    return 0


def flood(path, connections, seconds):
    block = lookup("svc1", FLAG_ONEWAY) * 256
    end = time.monotonic() + seconds

    def send():
        conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        conn.connect(path)
        conn.settimeout(0.5)
        while time.monotonic() < end:
            try:
                conn.sendall(block)
            except socket.timeout:
                pass
            except OSError:
                return
        conn.close()

    threads = [threading.Thread(target=send) for _ in range(connections)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "trickle":
        trickle(sys.argv[2], float(sys.argv[3]))
    elif sys.argv[1] == "paced":
        sys.exit(paced(sys.argv[2], float(sys.argv[3]), float(sys.argv[4])))
    elif sys.argv[1] == "flood":
        sys.exit(flood(sys.argv[2], int(sys.argv[3]), float(sys.argv[4])))
    else:
        sys.exit(__doc__)
