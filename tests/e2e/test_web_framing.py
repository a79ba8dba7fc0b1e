"""Header lines a front end and the server could frame differently, against the real web
server and the administration endpoint: a blank before a colon, an obsolete continuation
line, a bare CR, a line without a colon, two Host fields, HTTP/1.1 without Host, a length
beside Transfer-Encoding. Each head is refused with one 400 (411 for a transfer coding)
and the connection closed: the body, itself a whole request, is never answered."""
import socket
import unittest

from webserver_support import Domain, EngineWeb, Folder

# The body of each request: a request of its own, which must never be answered.
SMUGGLED = b"GET /ok.txt HTTP/1.1\r\nHost: x\r\n\r\n"

CASES = [
    ("blank before the colon", b"Content-Length : %d\r\n" % len(SMUGGLED), b"400"),
    ("tab before the colon", b"Content-Length\t: %d\r\n" % len(SMUGGLED), b"400"),
    ("blank before the colon of Transfer-Encoding", b"Transfer-Encoding : chunked\r\n", b"400"),
    ("tab before the colon of Transfer-Encoding", b"Transfer-Encoding\t: chunked\r\n", b"400"),
    ("continuation line", b"X-A: 1\r\n Content-Length: 0\r\n", b"400"),
    ("continuation by a tab", b"X-A: 1\r\n\tContent-Length: 0\r\n", b"400"),
    ("bare CR in a value", b"X-A: a\rContent-Length: 0\r\n", b"400"),
    ("line without a colon", b"Content-Length 0\r\n", b"400"),
    ("second Host", b"Host: y\r\n", b"400"),
    ("length beside Transfer-Encoding",
     b"Content-Length: %d\r\nTransfer-Encoding: chunked\r\n" % len(SMUGGLED), b"411"),
]


def exchange(port, data, timeout=10):
    """Sends data, reads until the server closes; (bytes, closed by the server)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    out = b""
    try:
        s.sendall(data)
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                return out, False
            if not chunk:
                return out, True
            out += chunk
    finally:
        s.close()


class RequestFraming(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.web = web = EngineWeb()
        home = web.folder("www")
        with open(home + "/ok.txt", "wb") as f:
            f.write(b"fine")
        web.write(domains=[Domain("Default", home, paths=[Folder(home, {"Guest": "--d--il"})])])
        web.start()

    @classmethod
    def tearDownClass(cls):
        assert cls.web.stop() == 0, cls.web.output()

    def tearDown(self):
        self.assertEqual(self.web.get("/ok.txt")[2], b"fine", "the server stopped serving")

    def refused_once(self, port, method, what, extra, status):
        head = b"%s /ok.txt HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n" % method + extra
        answer, closed = exchange(port, head + b"\r\n" + SMUGGLED)
        self.assertTrue(answer.startswith(b"HTTP/1.1 " + status), (what, answer[:80]))
        self.assertEqual(answer.count(b"HTTP/1."), 1, (what, answer))  # never a second answer
        self.assertTrue(closed, what)

    def test_web_server_refuses_ambiguous_heads(self):
        for what, extra, status in CASES:
            for method in (b"GET", b"POST"):
                self.refused_once(self.web.port, method, what, extra, status)

    def test_admin_endpoint_refuses_ambiguous_heads(self):
        for what, extra, status in CASES:
            self.refused_once(self.web.admin_port, b"POST", what, extra, status)

    def test_host_is_required_once_in_http_1_1(self):
        for port in (self.web.port, self.web.admin_port):
            answer, closed = exchange(port, b"GET /ok.txt HTTP/1.1\r\n\r\n" + SMUGGLED)
            self.assertTrue(answer.startswith(b"HTTP/1.1 400"), answer[:80])
            self.assertEqual(answer.count(b"HTTP/1."), 1, answer)
            self.assertTrue(closed)
        # HTTP/1.0 names no host and is served; HTTP/1.1 with Host keeps working.
        answer, _ = exchange(self.web.port, b"GET /ok.txt HTTP/1.0\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.0 200") and answer.endswith(b"fine"), answer[:80])

    def test_one_empty_line_before_a_request_line_is_skipped(self):
        # What an old client leaves after a request (CR LF, or LF alone): the request that
        # follows is served, on a new connection and on a kept one.
        get = b"GET /ok.txt HTTP/1.1\r\nHost: x\r\n"
        for data in (b"\r\n" + get + b"Connection: close\r\n\r\n",
                     b"\n" + get + b"Connection: close\r\n\r\n",
                     get + b"Connection: keep-alive\r\n\r\n\r\n" + get + b"Connection: close\r\n\r\n"):
            answer, closed = exchange(self.web.port, data)
            self.assertEqual(answer.count(b"HTTP/1.1 200 OK"), data.count(b"GET"), (data, answer))
            self.assertTrue(answer.endswith(b"fine") and closed, (data, answer))
        # A second empty line is what one was before: an empty request line (501), and a
        # request line read as a header line (400).
        answer, closed = exchange(self.web.port, b"\r\n\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.0 501") and closed, answer[:80])
        for port in (self.web.port, self.web.admin_port):
            answer, closed = exchange(port, b"\r\n\r\n" + get + b"\r\n")
            self.assertTrue(answer.startswith(b"HTTP/1.1 400") and closed, answer[:80])
            self.assertEqual(answer.count(b"HTTP/1."), 1, answer)


if __name__ == "__main__":
    unittest.main()
