#!/usr/bin/env python3
"""Loopback stand-in for the address services and dynamic-DNS providers.

Usage: fake_address_services.py LOGFILE
Prints "PORT <n> PID <pid>" once listening on 127.0.0.1:0, then serves until
SIGTERM, until its parent goes away, or for at most 300 s. Every request's raw
request line and header bytes are appended to LOGFILE as one JSON line
{"raw": "<latin-1 text>"}.

Routes
  /REVodovazazir3/?mode=M   URL list: M=ok (dead URL first, then /ip/ok), bad
                            (html, garbage, 500, empty), html, empty.
                            "{port}" and "{dead}" are this server's port and the
                            dead port given as ?dead=N.
  /ip/ok                    "203.0.113.7\n"
  /ip/now                   the text of address.txt beside LOGFILE ("203.0.113.7\n"
                            while there is none), so a test can change the answer
  /ip/html, /ip/garbage, /ip/500, /ip/empty
  /nic/update               401 + Basic challenge without credentials; then by
                            hostname: good.* -> "good <myip>", nochg.* -> "nochg <myip>",
                            nohost.* -> "nohost", badauth.* -> 401 "badauth",
                            abuse.* -> 403 "abuse"
  /ducupdate.php            h[]=c<N>[r].* -> "status:<N>" + ("\r\n" if r else "\n")
"""
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from script_server import serve_for_parent  # noqa: E402

LOG = sys.argv[1]
LOCK = threading.Lock()


class Recorder:
    """Wraps the request stream and keeps the bytes read through readline."""

    def __init__(self, raw):
        self.raw = raw
        self.seen = bytearray()

    def readline(self, *args):
        line = self.raw.readline(*args)
        self.seen += line
        return line

    def read(self, *args):
        return self.raw.read(*args)

    def close(self):
        self.raw.close()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        self.rfile = Recorder(self.rfile)

    def record(self):
        raw = bytes(self.rfile.seen)
        self.rfile.seen = bytearray()
        with LOCK, open(LOG, "a", encoding="utf-8") as f:
            f.write(json.dumps({"raw": raw.decode("latin-1")}) + "\n")

    def answer(self, status, body, extra=()):
        data = body.encode("latin-1")
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.record()
        url = urlparse(self.path)
        q = {k: v[0] for k, v in parse_qs(url.query).items()}
        port = self.server.server_address[1]
        if url.path == "/REVodovazazir3/":
            mode = q.get("mode", "ok")
            dead = q.get("dead", "9")
            lists = {
                "ok": "http://127.0.0.1:{dead}/ip/ok\r\nhttp://127.0.0.1:{port}/ip/ok\r\n\r\nhttp://ignored/\r\n",
                "bad": "http://127.0.0.1:{port}/ip/html\nhttp://127.0.0.1:{port}/ip/garbage\n"
                       "http://127.0.0.1:{port}/ip/500\nhttp://127.0.0.1:{port}/ip/empty\n",
                "html": "<html><body>moved</body></html>\n",
                "empty": "",
            }
            body = lists.get(mode, "").replace("{port}", str(port)).replace("{dead}", dead)
            return self.answer(200, body)
        if url.path.startswith("/ip/"):
            kind = url.path[4:]
            if kind == "ok":
                return self.answer(200, "203.0.113.7\n")
            if kind == "now":
                try:
                    with open(os.path.join(os.path.dirname(LOG), "address.txt"), encoding="latin-1") as f:
                        return self.answer(200, f.read())
                except OSError:
                    return self.answer(200, "203.0.113.7\n")
            if kind == "html":
                return self.answer(200, "<html>203.0.113.9</html>")
            if kind == "garbage":
                return self.answer(200, "203.0.113.7\r\nX-Injected: yes")
            if kind == "500":
                return self.answer(500, "203.0.113.8")
            return self.answer(200, "")
        if url.path == "/nic/update":
            if "Authorization" not in self.headers:
                return self.answer(401, "badauth", [("WWW-Authenticate", 'Basic realm="update"')])
            host = q.get("hostname", "")
            ip = q.get("myip", "")
            if host.startswith("good."):
                return self.answer(200, "good " + ip)
            if host.startswith("nochg."):
                return self.answer(200, "nochg " + ip)
            if host.startswith("nohost."):
                return self.answer(200, "nohost")
            if host.startswith("abuse."):
                return self.answer(403, "abuse")
            return self.answer(401, "badauth", [("WWW-Authenticate", 'Basic realm="update"')])
        if url.path == "/ducupdate.php":
            host = q.get("h[]", "")
            label = host.split(".")[0]
            cr = label.endswith("r")
            code = label[1:-1] if cr else label[1:]
            return self.answer(200, "status:" + code + ("\r\n" if cr else "\n"))
        return self.answer(404, "not found")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    serve_for_parent(server)


if __name__ == "__main__":
    main()
