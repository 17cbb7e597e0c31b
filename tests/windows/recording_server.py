#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""recording_server.py PORT_FILE TARGETS_FILE [SECONDS]

A raw HTTP server on 127.0.0.1 for the Windows tool's tests: each request
target is appended to TARGETS_FILE as it came on the wire (its bytes, one a
line), and every request gets the flat sample reply. Writes its port to
PORT_FILE once it listens; stops by itself after SECONDS (default 120).
"""
import os
import socket
import sys
import time

REPLY_BODY = b'{"errcode":0,"lat":"1.5","lon":"2.5","radius":"3"}'


def serve(port_file, targets_file, seconds):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    listener.settimeout(0.5)
    with open(port_file + ".part", "w") as out:
        out.write(str(listener.getsockname()[1]))
    # Renamed into place, so that a reader never sees half the number.
    os.replace(port_file + ".part", port_file)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            continue
        with connection:
            connection.settimeout(10)
            head = b""
            try:
                while b"\r\n\r\n" not in head and len(head) < 65536:
                    piece = connection.recv(4096)
                    if not piece:
                        break
                    head += piece
            except socket.timeout:
                continue
            request_line = head.split(b"\r\n", 1)[0].split(b" ")
            if len(request_line) == 3:
                with open(targets_file, "ab") as out:
                    out.write(request_line[1] + b"\n")
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                               b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(REPLY_BODY)
                               + REPLY_BODY)


if __name__ == "__main__":
    serve(sys.argv[1], sys.argv[2], float(sys.argv[3]) if len(sys.argv) > 3 else 120)
