#!/usr/bin/env python3
"""Loopback web server of a folder, for the auto-upgrader tests:
    file_server.py FOLDER
Serves FOLDER's files as they are on disk at each request; files under /private/ need
the user "user" with the password "pw"; anything under /broken/ breaks off mid-body. Prints "PORT <n> PID <pid>" once listening and
serves until SIGTERM, until its parent goes away, or for at most 300 s."""
import base64
import functools
import os
import sys
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from script_server import serve_for_parent  # noqa: E402


class Handler(SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith("/broken/"):
            # Announces 100000 bytes, sends 1000, and hangs up.
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"b" * 1000)
            self.wfile.flush()
            self.close_connection = True
            return
        if self.path.startswith("/private/"):
            expected = "Basic " + base64.b64encode(b"user:pw").decode()
            if self.headers.get("Authorization") != expected:
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="downloads"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        super().do_GET()


def main():
    handler = functools.partial(Handler, directory=sys.argv[1])
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    serve_for_parent(server)


if __name__ == "__main__":
    sys.exit(main())
