#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""recording_server.py PORT_FILE TARGETS_FILE [SECONDS [CERT KEY]]

A raw HTTP server on 127.0.0.1 for the Windows tool's tests: each request
target is appended to TARGETS_FILE as it came on the wire (its bytes, one a
line), and every request gets a flat reply (or one of REPLIES, by target). Writes its port to
PORT_FILE once it listens; stops by itself after SECONDS (default 120).
With CERT and KEY (PEM files) it speaks HTTPS.
"""
import gzip
import os
import socket
import ssl
import sys
import time

REPLY_BODY = b'{"errcode":0,"lat":"1.5","lon":"2.5","radius":"3"}'


def gzip_transfer_reply(body, chunked):
    """The body in the gzip transfer coding, unasked, as some servers send it:
    chunked on top (in two chunks), or running to the close."""
    packed = gzip.compress(body)
    if not chunked:
        return (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                b"Transfer-Encoding: gzip\r\nConnection: close\r\n\r\n" + packed)
    half = len(packed) // 2
    chunks = b"".join(b"%x\r\n%s\r\n" % (len(part), part)
                      for part in (packed[:half], packed[half:]))
    return (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
            b"Transfer-Encoding: gzip, chunked\r\nConnection: close\r\n\r\n" +
            chunks + b"0\r\n\r\n")


def whole_reply(body):
    return (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
            b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)


# Replies by request target, every byte as sent; any other target gets the
# flat reply above.
REPLIES = {
    b"/errcode-string": whole_reply(b'{"errcode":"0","lat":"1.5","lon":"2.5","radius":"3"}'),
    b"/numbers": whole_reply(b'{"errcode":0,"lat":1.5,"lon":2.5,"radius":3}'),
    # The connection closed after a header line, before the head's end.
    b"/head-cut": b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n",
    # Read through zlib, as libcurl on Linux reads them.
    b"/gzip-chunked": gzip_transfer_reply(REPLY_BODY, chunked=True),
    b"/gzip-to-close": gzip_transfer_reply(REPLY_BODY, chunked=False),
}


def serve(port_file, targets_file, seconds, tls):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    listener.settimeout(0.5)
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*tls)
        listener = context.wrap_socket(listener, server_side=True)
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
        except (ssl.SSLError, OSError):
            continue  # a client that refused the certificate
        with connection:
            connection.settimeout(10)
            head = b""
            try:
                while b"\r\n\r\n" not in head and len(head) < 65536:
                    piece = connection.recv(4096)
                    if not piece:
                        break
                    head += piece
            except (socket.timeout, ssl.SSLError, OSError):
                continue
            request_line = head.split(b"\r\n", 1)[0].split(b" ")
            target = request_line[1] if len(request_line) == 3 else b""
            if target:
                with open(targets_file, "ab") as out:
                    out.write(target + b"\n")
            try:
                connection.sendall(REPLIES.get(target, whole_reply(REPLY_BODY)))
            except OSError:
                continue


if __name__ == "__main__":
    serve(sys.argv[1], sys.argv[2], float(sys.argv[3]) if len(sys.argv) > 3 else 120,
          sys.argv[4:6] if len(sys.argv) > 5 else None)
