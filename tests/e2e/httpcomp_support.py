"""Starts the HTTP component's test server on loopback for the httpcomp protocol tests,
and reads HTTP answers off raw sockets."""
import os
import socket
import subprocess

from ftpcomp_support import ComponentServer, open_fd_count, sha256, wait_for  # noqa: F401 (re-exported)


class HttpServer(ComponentServer):
    """tests/engine/net/http/http_test_server over a fresh root folder."""

    def __init__(self, *args):
        super().__init__("http_test_server", "httpcomp-", *args)

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def write(self, name, data):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path


def run(cmd, timeout=120, **kw):
    return subprocess.run(cmd, capture_output=True, timeout=timeout, **kw)


def connect(port, timeout=20):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    return s, s.makefile("rb")


def read_answer(f, head_only=False):
    """One answer: (status line, {lower-case name: value}, body). The body is read by
    Content-Length (none for a HEAD), or to the end of the connection without one."""
    status = f.readline().decode("latin-1").rstrip("\r\n")
    headers = {}
    while True:
        line = f.readline().decode("latin-1")
        if line in ("\r\n", "\n", ""):
            break
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    if head_only:
        return status, headers, b""
    if "content-length" in headers:
        body = f.read(int(headers["content-length"]))
    else:
        body = f.read()
    return status, headers, body


def request(port, raw, head_only=False):
    """Sends raw bytes on a new connection and reads one answer."""
    s, f = connect(port)
    try:
        s.sendall(raw)
        return read_answer(f, head_only)
    finally:
        f.close()
        s.close()


def peer_closed(sock, timeout=10):
    """True when the server ends the connection (EOF or reset) within timeout."""
    sock.settimeout(timeout)
    try:
        while True:
            if not sock.recv(65536):
                return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False
