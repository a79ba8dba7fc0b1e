"""The administration endpoint of the real engine, spoken to with raw sockets,
http.client and curl."""

import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import QUIET_INI  # noqa: E402
from bvengine import Engine, admin_request, parse_response  # noqa: E402

CHECK_BODY = (b'<?xml version="1.0"?>\r\n<message><type>response</type>'
              b"<responseType>CHECK_CONNECTION</responseType><data><result>true</result>"
              b"</data></message>\r\n")
AUTH_ERROR = "Authentication Error; username and/or password wrong."
MIB = 1048576


_leftover = {}


def read_answer(sock, timeout=10):
    """One HTTP answer from a raw socket: (head bytes, body bytes); b"" head at EOF.
    Bytes of a following answer are kept for the next call on the same socket."""
    sock.settimeout(timeout)
    data = _leftover.pop(sock.fileno(), b"")
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return data, b""
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        rest += chunk
    if len(rest) > length:
        _leftover[sock.fileno()] = rest[length:]
        rest = rest[:length]
    return head + b"\r\n\r\n", rest


def raw_post(body, version="HTTP/1.1", connection="Keep-Alive", length=None):
    hdr = "POST / %s\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n" % (
        version, len(body) if length is None else length)
    if connection:
        hdr += "Connection: %s\r\n" % connection
    return hdr.encode() + b"\r\n" + body


def at_eof(sock, timeout=5):
    sock.settimeout(timeout)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True


class EndpointProtocol(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # no server of its own: nothing listens outside loopback
        cls.eng = Engine(ini=QUIET_INI)

    @classmethod
    def tearDownClass(cls):
        cls.eng.__exit__(None, None, None)

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.eng.port), timeout=10)
        self.addCleanup(s.close)
        return s

    def assert_answered_then_served(self, request, status):
        """Sends request and a CHECK_CONNECTION after it on one connection: the first is
        answered with status, the second is still served."""
        s = self.connect()
        s.sendall(request + raw_post(admin_request("CHECK_CONNECTION")))
        head, _ = read_answer(s)
        self.assertTrue(head.startswith(b"HTTP/1.1 " + status), head)
        self.assertEqual(read_answer(s)[1], CHECK_BODY)

    def test_check_connection_golden_bytes(self):
        s = self.connect()
        s.sendall(raw_post(admin_request("CHECK_CONNECTION")))
        head, body = read_answer(s)
        self.assertEqual(head, b"HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n"
                               b"Connection: Keep-Alive\r\nContent-Length: 144\r\n\r\n")
        self.assertEqual(body, CHECK_BODY)
        # request types match ignoring case; the answer uses the catalogue's spelling
        s.sendall(raw_post(admin_request("check_connection")))
        self.assertEqual(read_answer(s)[1], CHECK_BODY)

    def test_curl_golden_and_http10(self):
        out = subprocess.run(
            ["curl", "-s", "-i", "-0", "-H", "Connection: keep-alive", "--data-binary",
             admin_request("CHECK_CONNECTION").decode(), "http://127.0.0.1:%d/" % self.eng.port],
            capture_output=True, check=True, timeout=30).stdout
        self.assertTrue(out.startswith(b"HTTP/1.0 200 OK\r\nContent-Type: application/xml\r\n"
                                       b"Connection: Keep-Alive\r\nContent-Length: 144\r\n\r\n"), out)
        self.assertTrue(out.endswith(CHECK_BODY))

    def test_wrong_password_and_unknown_user_same_error(self):
        answers = []
        for user, pw in (("root", "nope"), ("nobody", ""), ("nobody", "x")):
            status, headers, body = self.eng.post(admin_request("CHECK_CONNECTION", user=user, password=pw))
            self.assertEqual(status, 200)
            answers.append(body)
        self.assertEqual(answers[0], answers[1])
        self.assertEqual(answers[0], answers[2])
        self.assertEqual(parse_response(answers[0]), ("ERROR", {"errorMessage": AUTH_ERROR}))

    def test_unreadable_bodies_answer_the_authentication_error(self):
        for body in (b"", b"<not xml", admin_request("CHECK_CONNECTION").replace(b">request<", b">reply<")):
            with self.subTest(body=body[:20]):
                status, _, answer = self.eng.post(body)
                self.assertEqual(status, 200)
                self.assertEqual(parse_response(answer), ("ERROR", {"errorMessage": AUTH_ERROR}))

    def test_document_type_declarations_refused(self):
        # Entities are never expanded: a body with a DTD is not read at all, so it cannot
        # even carry credentials (the authentication error), and the engine keeps serving.
        good = admin_request("CHECK_CONNECTION")
        for dtd in (b'<!DOCTYPE message [<!ENTITY pw "">]>',
                    b'<!DOCTYPE message [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;">]>',
                    b'<!DOCTYPE message SYSTEM "file:///etc/passwd">'):
            with self.subTest(dtd=dtd[:30]):
                body = good.replace(b"?>\r\n", b"?>\r\n" + dtd, 1).replace(
                    b"<password></password>", b"<password>&pw;</password>")
                status, _, answer = self.eng.post(body)
                self.assertEqual(status, 200)
                self.assertEqual(parse_response(answer), ("ERROR", {"errorMessage": AUTH_ERROR}))
        self.assertEqual(self.eng.call("CHECK_CONNECTION"), ("CHECK_CONNECTION", {"result": "true"}))

    def test_hostile_input_leaves_files_intact(self):
        files = [os.path.join(self.eng.config_dir, n) for n in ("BrisvelServer.ini", "AdminServerUsers.ini")]
        self.eng.call("CHECK_CONNECTION")  # the main file exists from here on

        def snapshot():
            return [(open(f, "rb").read(), os.stat(f).st_mtime_ns) if os.path.exists(f) else None
                    for f in files]
        before = snapshot()
        time.sleep(0.02)  # a rewrite would show in the modification times
        hostile = [admin_request("CHANGE_ADMIN_SETTINGS", {"ip": "127.0.0.1", "listeningPort": 1},
                                 password="wrong"),
                   admin_request("CHANGE_ADMIN_SETTINGS", {"ip": "127.0.0.1"}),  # a field missing
                   admin_request("ADD_ADMIN_USER", {"adminUsername": "x\n[Admin Server]",
                                                    "adminPassword": "p"}, user="nobody"),
                   b"<message><type>request</type>" + b"<a>" * 5000,
                   b"\xff\xfe<\x00m\x00"]
        for body in hostile:
            status, _, answer = self.eng.post(body)
            self.assertEqual(status, 200)
            self.assertEqual(parse_response(answer)[0], "ERROR", answer)
        for raw in (b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -5\r\n\r\n",
                    b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
                    b"POST /%00/../../etc HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"):
            s = self.connect()
            s.sendall(raw)
            read_answer(s)
        self.assertEqual(snapshot(), before)
        self.assertEqual(self.eng.call("CHECK_CONNECTION"), ("CHECK_CONNECTION", {"result": "true"}))

    def test_command_not_defined(self):
        for sent, named, fields in (("NO_SUCH_TYPE", "NO_SUCH_TYPE", None),
                                    ("clear_ftp_cache", "CLEAR_FTP_CACHE", {"serverName": "Default"}),
                                    ("ERROR", "ERROR", None)):
            with self.subTest(sent=sent):
                kind, data = self.eng.call(sent, fields)
                self.assertEqual((kind, data), ("ERROR", {"errorMessage": "Command Not Defined: " + named}))

    def test_get_and_head_forbidden(self):
        for method in ("GET", "HEAD"):
            with self.subTest(method=method):
                conn = self.eng.connection()
                conn.request(method, "/anything?x=1")
                r = conn.getresponse()
                self.assertEqual(r.status, 403)
                self.assertNotIn(b"<message>", r.read())
                conn.close()

    def test_body_size_limit(self):
        # exactly 1 MiB: accepted and dispatched (not well-formed, so the auth error)
        big = b" " * MIB
        status, _, body = self.eng.post(big, {"Connection": "Keep-Alive"})
        self.assertEqual(status, 200)
        self.assertEqual(parse_response(body)[0], "ERROR")
        # one byte more: refused without reading the body, connection closed
        s = self.connect()
        s.sendall(raw_post(b"", length=MIB + 1))
        head, _ = read_answer(s)
        self.assertTrue(head.startswith(b"HTTP/1.1 404"), head)
        self.assertTrue(at_eof(s))
        # curl with a real 1 MiB + 1 body sees the refusal too
        out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--data-binary", "@-",
                              "http://127.0.0.1:%d/" % self.eng.port],
                             input=b"x" * (MIB + 1), capture_output=True, timeout=30).stdout
        self.assertEqual(out, b"404")

    def test_bad_lengths_and_chunked_refused(self):
        cases = ((b"Content-Length: -1\r\n", b"400"), (b"Content-Length: abc\r\n", b"400"),
                 (b"Content-Length: 99999999999999999999\r\n", b"400"),
                 (b"Transfer-Encoding: chunked\r\n", b"411"))
        for header, code in cases:
            with self.subTest(header=header):
                s = self.connect()
                s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n" + header + b"\r\n"
                          b"0\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n")
                head, _ = read_answer(s)
                self.assertTrue(head.startswith(b"HTTP/1.1 " + code), head)
                self.assertTrue(at_eof(s), "connection must close after " + code.decode())

    def test_oversized_head_431(self):
        s = self.connect()
        s.sendall(b"POST / HTTP/1.1\r\nHost: h\r\n" + b"X-Filler: " + b"a" * 70000 + b"\r\n\r\n")
        head, _ = read_answer(s)
        self.assertTrue(head.startswith(b"HTTP/1.1 431"), head)
        self.assertTrue(at_eof(s))

    def test_content_length_zero_answers_at_once(self):
        s = self.connect()
        s.sendall(raw_post(b""))
        head, body = read_answer(s, timeout=5)
        self.assertTrue(head.startswith(b"HTTP/1.1 200"), head)
        self.assertEqual(parse_response(body), ("ERROR", {"errorMessage": AUTH_ERROR}))

    def test_body_fed_byte_by_byte(self):
        s = self.connect()
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        req = raw_post(admin_request("CHECK_CONNECTION"))
        for i in range(len(req)):
            s.send(req[i:i + 1])
            if i % 40 == 0:
                time.sleep(0.001)
        head, body = read_answer(s)
        self.assertTrue(head.startswith(b"HTTP/1.1 200 OK"))
        self.assertEqual(body, CHECK_BODY)

    def test_keep_alive_rules(self):
        # (version, Connection header, stays open)
        cases = (("HTTP/1.1", "Keep-Alive", True), ("HTTP/1.1", None, False),
                 ("HTTP/1.1", "close", False), ("HTTP/1.0", "keep-alive", True),
                 ("HTTP/1.0", None, False))
        for version, conn, stays in cases:
            with self.subTest(version=version, conn=conn):
                s = self.connect()
                for _ in range(3 if stays else 1):
                    s.sendall(raw_post(admin_request("CHECK_CONNECTION"), version, conn))
                    head, body = read_answer(s)
                    self.assertTrue(head.startswith(version.encode() + b" 200 OK"), head)
                    self.assertIn(b"Connection: Keep-Alive" if stays else b"Connection: Close", head)
                    self.assertEqual(body, CHECK_BODY)
                if not stays:
                    self.assertTrue(at_eof(s))

    def test_pipelined_requests_answered_in_order(self):
        s = self.connect()
        s.sendall(raw_post(admin_request("CHECK_CONNECTION", password="bad")) +
                  raw_post(admin_request("CHECK_CONNECTION")) + raw_post(admin_request("NOPE")))
        # the delayed answer to the failed login still comes first
        self.assertEqual(parse_response(read_answer(s)[1]), ("ERROR", {"errorMessage": AUTH_ERROR}))
        self.assertEqual(read_answer(s)[1], CHECK_BODY)
        self.assertEqual(parse_response(read_answer(s)[1])[1], {"errorMessage": "Command Not Defined: NOPE"})

    def test_refused_then_second_request(self):
        # a GET carrying a body: 403, its body is dropped, the next request is served
        self.assert_answered_then_served(
            b"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\nConnection: keep-alive\r\n\r\nPOST / HT", b"403")
        # a refused POST: the answer, then the close; its body never becomes a request
        s = self.connect()
        s.sendall(raw_post(raw_post(admin_request("CHECK_CONNECTION")), length=MIB + 5))
        head, _ = read_answer(s)
        self.assertTrue(head.startswith(b"HTTP/1.1 404"), head)
        self.assertTrue(at_eof(s))
        # and the endpoint serves the next connection
        self.assertEqual(self.eng.call("CHECK_CONNECTION"), ("CHECK_CONNECTION", {"result": "true"}))

    def test_expect_continue_and_odd_versions(self):
        body = admin_request("CHECK_CONNECTION")
        s = self.connect()
        s.sendall(b"POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nConnection: keep-alive\r\n"
                  b"Content-Length: %d\r\n\r\n" % len(body))
        s.settimeout(5)
        self.assertEqual(s.recv(25), b"HTTP/1.1 100 Continue\r\n\r\n")
        s.sendall(body)
        self.assertEqual(read_answer(s)[1], CHECK_BODY)
        # a version that is not "HTTP/d.d" is never echoed into the answer's head
        for line in (b"GET / HTTP/1.1\rX-INJECTED:1\r\n\r\n", b"GET / X-INJECTED:1/\r\n\r\n"):
            s = self.connect()
            s.sendall(line)
            head, _ = read_answer(s)
            self.assertRegex(head, rb"^HTTP/1.1 40[03] ")
            self.assertNotIn(b"X-INJECTED", head)

    def test_other_methods_501(self):
        self.assert_answered_then_served(
            b"PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nConnection: keep-alive\r\n\r\nabc", b"501")


if __name__ == "__main__":
    unittest.main()
