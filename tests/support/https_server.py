#!/usr/bin/python3
"""A local HTTPS server for download tests.

Usage: https_server.py WORKDIR

Makes a throw-away CA and a server certificate for 127.0.0.1 with openssl in
WORKDIR (ca.pem is what clients trust); the certificate also names the hosts
of the built-in download addresses, so that a proxy may send their requests
here (connect_proxy.py), listens on 127.0.0.1 on a free port,
prints the port on its own line to standard output, then serves until it is
terminated.

Routes are read from WORKDIR/routes.json on every request, so a test may
change them while the server runs: {"/path": route}, where route holds
  "status":        answer status (default 200)
  "location":      send a redirect to this address (status default 302)
  "body":          file whose bytes are the body of a 200 answer
  "cut_after":     announce the whole length, send this many bytes, then close
  "stall_after":   after this many bytes, pause ...
  "stall_seconds": ... this long, or
  "gate":          ... until this file exists (at most two minutes)
  "drip_bytes":    send the body in pieces of this many bytes, ...
  "drip_seconds":  ... this long apart
  "silent":        read the request and answer nothing (for two minutes)
Unknown paths get 404. Each request line is appended to WORKDIR/requests.log
as "GET /path".
"""

import http.server
import json
import os
import ssl
import subprocess
import sys
import threading

from orphan_guard import exit_with_parent
import time

WORKDIR = sys.argv[1]
LOG_LOCK = threading.Lock()


def make_certificates():
    def run(*args):
        subprocess.run(["openssl", *args], cwd=WORKDIR, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=Lumaret test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(WORKDIR, "server.ext"), "w") as ext:
        ext.write("basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n"
                  "subjectAltName=IP:127.0.0.1,DNS:localhost,"
                  "DNS:github.com,DNS:huggingface.co\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem")


def routes():
    try:
        with open(os.path.join(WORKDIR, "routes.json")) as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def do_GET(self):
        with LOG_LOCK, open(os.path.join(WORKDIR, "requests.log"), "a") as log:
            log.write(f"GET {self.path}\n")
        route = routes().get(self.path)
        if route is None:
            return self.answer(404, b"not found\n")
        if route.get("silent"):
            self.wfile.flush()
            time.sleep(120)
            self.close_connection = True
            return
        if "location" in route:
            return self.answer(route.get("status", 302), b"", [("Location", route["location"])])
        status = route.get("status", 200)
        if status != 200 or "body" not in route:
            return self.answer(status, f"status {status}\n".encode())
        self.send_body(route)

    def send_body(self, route):
        size = os.path.getsize(route["body"])
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        end = min(route.get("cut_after", size), size)
        stall = route.get("stall_after")
        sent = 0
        with open(route["body"], "rb") as body:
            while sent < end:
                step = end - sent
                if stall is not None and sent < stall:
                    step = min(step, stall - sent)
                if "drip_bytes" in route:
                    step = min(step, route["drip_bytes"])
                    if sent:
                        time.sleep(route["drip_seconds"])
                chunk = body.read(min(step, 1 << 16))
                self.wfile.write(chunk)
                if "drip_bytes" in route:
                    self.wfile.flush()
                sent += len(chunk)
                if stall is not None and sent == stall:
                    self.wfile.flush()
                    self.pause(route)
                    stall = None
        self.wfile.flush()
        if end < size:
            # A clean TLS close, so the client sees a short body, not a broken link.
            try:
                self.connection.unwrap()
            except (ssl.SSLError, OSError):
                pass

    def pause(self, route):
        if "gate" in route:
            deadline = time.monotonic() + 120
            while not os.path.exists(route["gate"]) and time.monotonic() < deadline:
                time.sleep(0.02)
        else:
            time.sleep(route.get("stall_seconds", 0))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context

    def finish_request(self, request, client_address):
        # The handshake runs in the connection's own thread, so a client that
        # stalls it holds up no one else.
        try:
            connection = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            Handler(connection, client_address, self)
        except (ssl.SSLError, OSError):
            pass

    def handle_error(self, request, client_address):
        pass


def main():
    exit_with_parent()
    make_certificates()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(WORKDIR, "server.pem"), os.path.join(WORKDIR, "server.key"))
    server = Server(context)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
