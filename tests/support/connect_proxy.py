#!/usr/bin/python3
"""A small HTTP CONNECT proxy for tests: tunnels to loopback addresses only.

Usage: connect_proxy.py WORKDIR

Listens on 127.0.0.1 on a free port, prints the port on its own line to
standard output, and appends the target of each CONNECT to
WORKDIR/proxy.log. Targets off this machine are refused with 403, except
those that WORKDIR/stand_ins.json ({"host:port": local port}, read on every
CONNECT) sends to a local server instead.
"""

import json
import os
import socket
import socketserver
import sys
import threading

from orphan_guard import exit_with_parent

WORKDIR = sys.argv[1]
LOG_LOCK = threading.Lock()


def relay(source, sink):
    try:
        while data := source.recv(1 << 16):
            sink.sendall(data)
    except OSError:
        pass
    finally:
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def stand_ins():
    try:
        with open(os.path.join(WORKDIR, "stand_ins.json")) as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        head = b""
        while b"\r\n\r\n" not in head:
            data = client.recv(4096)
            if not data or len(head) > 65536:
                return
            head += data
        line = head.split(b"\r\n", 1)[0].decode("latin-1").split()
        if len(line) != 3 or line[0] != "CONNECT":
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        target = line[1]
        with LOG_LOCK, open(os.path.join(WORKDIR, "proxy.log"), "a") as log:
            log.write(target + "\n")
        host, _, port = target.rpartition(":")
        stand_in = stand_ins().get(target)
        if stand_in is not None:
            host, port = "127.0.0.1", stand_in
        if host not in ("127.0.0.1", "localhost"):
            client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", int(port)))
        except (OSError, ValueError):
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with upstream:
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            rest = head.split(b"\r\n\r\n", 1)[1]
            if rest:
                upstream.sendall(rest)
            back = threading.Thread(target=relay, args=(upstream, client), daemon=True)
            back.start()
            relay(client, upstream)
            back.join()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    exit_with_parent()
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
