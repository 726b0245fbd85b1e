#!/usr/bin/env python3
"""A receiver that only discards: reads each request body in 1 MB pieces and answers
{"id": "p"} to /api/projects and {} to anything else, so run.sh can show how fast a sender
itself is once the receiver is not the limit. Prints its port on the first line."""
import socket
import threading


def serve(conn):
    with conn:
        data = b""
        while b"\r\n\r\n" not in data:
            more = conn.recv(65536)
            if not more:
                return
            data += more
        head, rest = data.split(b"\r\n\r\n", 1)
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            name = name.strip().lower()
            if name == b"content-length":
                length = int(value)
            elif name == b"expect" and value.strip().lower() == b"100-continue":
                # curl waits a second for this before a large body.
                conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        left = length - len(rest)
        piece = bytearray(1 << 20)
        while left > 0:
            n = conn.recv_into(piece, min(len(piece), left))
            if not n:
                return
            left -= n
        body = b'{"id":"p"}' if head.split(b" ")[1] == b"/api/projects" else b"{}"
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                     b"Content-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body))


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
