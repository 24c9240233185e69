#!/usr/bin/env python3
"""The update service for the tests: the version answer and the published files over HTTPS.

Serves files below --root. POST .../GetHostAppVersion answers the text of <root>/version.txt
(status from <root>/version.status, 200 when absent). Every request is appended to
<root>/requests.log. Paths with "/hang/" never answer; "/truncated/" promises more than it sends;
"/endless/" answers a body without end, and "/endless-signature/" does so for signatures alone;
"/loop/" redirects to itself. Writes its port to --port-file once it listens.
"""
import argparse
import http.server
import json
import os
import ssl
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    root = args.root

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def answer(self, status, body):
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def note(self, body):
            with open(os.path.join(root, "requests.log"), "a") as log:
                log.write(json.dumps({"method": self.command, "path": self.path, "body": body,
                                      "type": self.headers.get("Content-Type")}) + "\n")

        def endless(self):
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            try:
                while True:
                    self.wfile.write(b"x" * 65536)
            except (OSError, ValueError):
                pass

        def loop(self):
            self.send_response(302)
            self.send_header("Location", self.path)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            self.note(self.rfile.read(length).decode())
            if "/hang/" in self.path:
                time.sleep(3600)
            if "/endless/" in self.path:
                return self.endless()
            if "/loop/" in self.path:
                return self.loop()
            status_file = os.path.join(root, "version.status")
            status = int(open(status_file).read()) if os.path.exists(status_file) else 200
            self.answer(status, open(os.path.join(root, "version.txt"), "rb").read())

        def do_GET(self):
            self.note("")
            if "/hang/" in self.path:
                time.sleep(3600)
            if "/endless/" in self.path or (
                    "/endless-signature/" in self.path and self.path.endswith(".minisig")):
                return self.endless()
            if "/loop/" in self.path:
                return self.loop()
            served = self.path.split("?")[0].replace("/truncated/", "/")
            served = served.replace("/endless-signature/", "/")
            path = os.path.join(root, served.lstrip("/"))
            if not os.path.isfile(path):
                return self.answer(404, b"not here")
            data = open(path, "rb").read()
            if "/truncated/" in self.path:
                self.send_response(200)
                self.send_header("Content-Length", str(len(data) * 2))
                self.end_headers()
                self.wfile.write(data)
                self.wfile.flush()
                self.close_connection = True
                return
            self.answer(200, data)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(args.port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
