#!/usr/bin/env python3
"""Loopback HTTP server for the HTTP client tests.

Prints "PORT <n>" once listening on 127.0.0.1, then serves until SIGTERM, until
its parent goes away, or for at most 300 s. Bodies are a fixed pattern:
byte i of /data?size=N&seed=S is (i * 7 + S) % 251.
"""
import base64
import os
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from script_server import serve_for_parent  # noqa: E402

PERIOD = 251
# /cached: per key, the requests seen and the If-None-Match each carried.
CACHED = {}


def pattern_block(seed, length):
    base = bytes((i * 7 + seed) % PERIOD for i in range(PERIOD))
    return base * (length // PERIOD + 2)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def query(self):
        url = urlparse(self.path)
        q = {k: v[0] for k, v in parse_qs(url.query).items()}
        return url.path, q

    def send_pattern(self, size, seed, start, end, status, ranged):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(end - start))
        self.send_header("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT")
        if ranged:
            self.send_header("Accept-Ranges", "bytes")
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end - 1, size))
        self.end_headers()
        block = pattern_block(seed, 65536)
        pos = start
        while pos < end:
            n = min(65536, end - pos)
            off = pos % PERIOD
            self.wfile.write(block[off:off + n])
            pos += n

    def do_GET(self):
        if self.path.startswith("http://"):
            return self.as_proxy()
        path, q = self.query()
        size = int(q.get("size", "1000"))
        seed = int(q.get("seed", "0"))
        if path == "/data":
            rng = self.headers.get("Range")
            if rng and rng.lower().startswith("bytes="):
                first, _, last = rng[6:].partition("-")
                start = int(first)
                end = int(last) + 1 if last else size
                if start >= size:
                    self.send_response(416)
                    self.send_header("Content-Range", "bytes */%d" % size)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_pattern(size, seed, start, min(end, size), 206, True)
            else:
                self.send_pattern(size, seed, 0, size, 200, True)
        elif path == "/norange":
            self.send_pattern(size, seed, 0, size, 200, False)
        elif path == "/redirect":
            self.send_response(302)
            self.send_header("Location", q.get("to", "/data"))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/auth":
            expected = "Basic " + base64.b64encode(b"user:pw").decode()
            if self.headers.get("Authorization") == expected:
                self.reply(200, b"welcome")
            else:
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="zone"')
                self.send_header("Content-Length", "6")
                self.end_headers()
                self.wfile.write(b"denied")
        elif path == "/stallhead":
            time.sleep(float(q.get("hold", "30")))
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            time.sleep(float(q.get("hold", "30")))
        elif path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            try:
                sent = 0
                while sent < size:
                    n = min(1024, size - sent)
                    self.wfile.write(b"s" * n)
                    self.wfile.flush()
                    sent += n
                    time.sleep(0.05)
            except OSError:
                pass
        elif path == "/nolength":
            # No Content-Length: the body ends when the connection closes.
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"n" * size)
            self.close_connection = True
        elif path == "/headers":
            text = "".join("%s: %s\n" % (k, v) for k, v in self.headers.items())
            self.reply(200, text.encode())
        elif path == "/peer":
            # The client's port: the same for requests on one kept connection.
            self.reply(200, str(self.client_address[1]).encode())
        elif path == "/setcookie":
            self.send_response(200)
            self.send_header("Set-Cookie", "flavour=oat; Path=/")
            self.send_header("Content-Length", "3")
            self.end_headers()
            self.wfile.write(b"set")
        elif path == "/early":
            # An intermediate answer before the real one.
            self.wfile.write(b"HTTP/1.1 102 Processing\r\n\r\n")
            self.reply(200, b"after 102")
        elif path == "/cached":
            self.cached(q)
        elif path == "/cachelog":
            seen = CACHED.get(q.get("k", ""), [])
            self.reply(200, ("%d;%s" % (len(seen), ",".join(seen))).encode())
        else:
            self.reply(404, b"not here")

    def cached(self, q):
        """An answer with the validators and lifetime the query names (etag, maxage,
        lm); a matching If-None-Match gets 304."""
        key = q.get("k", "")
        seen = CACHED.setdefault(key, [])
        inm = self.headers.get("If-None-Match", "")
        seen.append(inm)
        etag = q.get("etag")
        extra = []
        if etag:
            extra.append(("ETag", etag))
        if "maxage" in q:
            extra.append(("Cache-Control", "max-age=" + q["maxage"]))
        if "lm" in q:
            extra.append(("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"))
        if etag and inm == etag:
            self.send_response(304)
            for k, v in extra:
                self.send_header(k, v)
            self.end_headers()
            return
        body = ("%s body %d" % (key, len(seen))).encode()
        self.send_response(200)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def as_proxy(self):
        """A forward proxy that wants user "puser", password "ppw"."""
        expected = "Basic " + base64.b64encode(b"puser:ppw").decode()
        if self.headers.get("Proxy-Authorization") != expected:
            self.send_response(407)
            self.send_header("Proxy-Authenticate", 'Basic realm="proxy"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.reply(200, ("via proxy " + self.path).encode())

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.send_response(200)
        self.send_header("X-Request-Content-Type", self.headers.get("Content-Type", ""))
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def tls_context(folder):
    """A self-signed certificate for 127.0.0.1, made with the openssl program."""
    import ssl
    import subprocess
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    return ctx


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if "--tls" in sys.argv:
        import shutil
        import tempfile
        folder = tempfile.mkdtemp(prefix="bv-tls-")
        try:
            server.socket = tls_context(folder).wrap_socket(server.socket, server_side=True)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    serve_for_parent(server)


if __name__ == "__main__":
    sys.exit(main())
