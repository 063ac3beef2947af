#!/usr/bin/env python3
"""A scripted HTTP server on 127.0.0.1 for the fetcher's tests.

Usage: scripted_server.py <folder> [<owner pid>]. Prints "PORT <n>" once it
listens, and appends one JSON line per request (path and headers) to
<folder>/requests.log. It ends by itself when its owner process has gone.

Paths:
  /status/<code>            answers <code>, with a body unless the code forbids one
  /redirect/<n>             302 to /redirect/<n-1>; /redirect/0 answers 200 "redirected"
  /redirect-to?url=<url>    302 to <url>
  /slow?chunks=<n>&ms=<t>   200 with n chunks of 16 bytes, one every t milliseconds
  /stall                    200 announcing 1000 bytes, sends 10, then holds the connection
  /scripted/<name>          the response that <folder>/<name>.json describes:
                            {"status": 200, "headers": [["ETag", "\\"x\\""]], "body": "...",
                             "held": false}  (held: answered only once the file
                            <folder>/<name>.go exists, or after 60 s)
"""
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FOLDER = sys.argv[1]
NO_BODY = {204, 304}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes: without this, Nagle's
    # algorithm and the client's delayed ACK hold the body back 40 ms.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def record(self):
        with open(os.path.join(FOLDER, "requests.log"), "a") as log:
            log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if status not in NO_BODY:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status not in NO_BODY:
            self.wfile.write(body)

    def do_GET(self):
        self.record()
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        parts = url.path.strip("/").split("/")
        if parts[0] == "status":
            code = int(parts[1])
            self.answer(code, ("status %d" % code).encode())
        elif parts[0] == "redirect":
            left = int(parts[1])
            if left == 0:
                self.answer(200, b"redirected")
            else:
                self.answer(302, b"", [("Location", "/redirect/%d" % (left - 1))])
        elif parts[0] == "redirect-to":
            self.answer(302, b"", [("Location", query["url"][0])])
        elif parts[0] == "slow":
            chunks, delay = int(query["chunks"][0]), int(query["ms"][0]) / 1000.0
            self.send_response(200)
            self.send_header("Content-Length", str(16 * chunks))
            self.end_headers()
            for _ in range(chunks):
                self.wfile.write(b"0123456789abcdef")
                self.wfile.flush()
                time.sleep(delay)
        elif parts[0] == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            # Held until the client gives up or the server is stopped.
            self.connection.settimeout(30)
            try:
                self.connection.recv(1)
            except OSError:
                pass
            self.close_connection = True
        elif parts[0] == "scripted":
            with open(os.path.join(FOLDER, parts[1] + ".json")) as script:
                response = json.load(script)
            if response.get("held"):
                gate = os.path.join(FOLDER, parts[1] + ".go")
                until = time.time() + 60
                while not os.path.exists(gate) and time.time() < until:
                    time.sleep(0.01)
            self.answer(response["status"], response.get("body", "").encode(),
                        [tuple(header) for header in response.get("headers", [])])
        else:
            self.answer(404, b"unknown path")


def leave_with(owner):
    """A test program that crashed cannot stop its server: it stops itself."""
    while True:
        try:
            os.kill(owner, 0)
        except ProcessLookupError:
            os._exit(0)
        time.sleep(0.5)


if len(sys.argv) > 2:
    threading.Thread(target=leave_with, args=(int(sys.argv[2]),), daemon=True).start()
server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
