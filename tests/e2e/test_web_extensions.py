"""Extension libraries run by the real web server, driven with curl and raw sockets: the
in-tree sample extension (engine/web/isapi/examples) and the test-only extensions of
tests/engine/web/isapi/extensions, copied into an extension folder of the domain.

BV_BIN_DIR / BV_TEST_BIN_DIR pick the build (the sanitizer build included); the pending
wait of the server is shortened through its test hook."""
import hashlib
import os
import re
import shutil
import socket
import subprocess
import threading
import time
import unittest

from webserver_support import Domain, EngineWeb, w3c_rows

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("BV_BIN_DIR") or os.path.join(HERE, "..", "..", "build", "bin")
TEST_BIN = os.environ.get("BV_TEST_BIN_DIR") or os.path.join(HERE, "..", "..", "build", "tests")
SAMPLE = os.path.join(BIN, "isapi", "libSampleExtension.so")
TEST_EXT = os.path.join(TEST_BIN, "isapi")
PENDING_MS = 1500  # the server's pending wait in these tests


def pattern(size):
    """The sample's write mode: byte i is i % 251."""
    block = bytes(i % 251 for i in range(251))
    return (block * (size // 251 + 1))[:size]


def fixture(web):
    """A domain whose isapi/ folder runs libraries; files ending ".sx" go to the sample."""
    home = web.folder("www")
    isapi = web.folder("www", "isapi")
    shutil.copy(SAMPLE, os.path.join(isapi, "sample.so"))
    for name, lib in (("test.so", "libIsapiTestExtension.so"), ("noproc.so", "libIsapiTestNoProc.so"),
                      ("noversion.so", "libIsapiTestNoVersion.so"), ("refusing.so", "libIsapiTestRefusing.so")):
        shutil.copy(os.path.join(TEST_EXT, lib), os.path.join(isapi, name))
    with open(os.path.join(isapi, "broken.so"), "wb") as f:
        f.write(b"this is no library\n")
    with open(os.path.join(home, "page.sx"), "wb") as f:
        f.write(b"a script for the sample\n")
    with open(os.path.join(home, "plain.txt"), "wb") as f:
        f.write(b"plain\n")
    log = os.path.join(web.cfg, "w3c.log")
    settings = {"CGI/ISAPI Standard": 0, "ISAPI Timeout": 15,
                "ISAPIExecutable Path Count": 1, "ISAPIExecutable Path 0": "so*" + isapi + "/",
                "ISAPI Path Count": 1, "ISAPI Path 0": "sx*" + os.path.join(isapi, "sample.so"),
                "HTTPLogMode": 2, "FileLoggingEnabled": 1, "HTTPLogFileELFF": log}
    settings.update({"LogField %d" % i: 1 for i in range(22)})
    web.write(domains=[Domain("Default", home, settings=settings)])
    return home, isapi, log


def curl(web, path, *args):
    """(exit code, status, {lower-case header: value}, body) of one curl request."""
    r = subprocess.run(["curl", "-sS", "-i", "--max-time", "30", *args, web.url(path)], capture_output=True)
    head, _, body = r.stdout.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1]) if lines and lines[0].startswith("HTTP/") else None
    headers = {}
    for line in lines[1:]:
        k, _, v = line.partition(":")
        headers[k.strip().lower()] = v.strip()
    return r.returncode, status, headers, body


def lines_of(body):
    return dict(line.split("=", 1) for line in body.decode().splitlines() if "=" in line)


class Extensions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.web = EngineWeb()
        cls.home, cls.isapi, cls.log = fixture(cls.web)
        cls.web.start(env={"BRISVEL_TEST_ISAPI_PENDING_MS": str(PENDING_MS)})

    @classmethod
    def tearDownClass(cls):
        cls.web.finish()

    def still_serving(self):
        rc, status, _, body = curl(self.web, "/plain.txt")
        self.assertEqual((rc, status, body), (0, 200, b"plain\n"))

    def test_server_variables(self):
        rc, status, headers, body = curl(self.web, "/isapi/sample.so?do=vars&x=1")
        self.assertEqual((rc, status, headers["content-type"]), (0, 200, "text/plain"))
        v = lines_of(body)
        self.assertRegex(v["INSTANCE_ID"], r"^[0-9]+$")
        self.assertEqual((v["SERVER_PORT"], v["QUERY_STRING"], v["REQUEST_METHOD"], v["REMOTE_ADDR"]),
                         (str(self.web.port), "do=vars&x=1", "GET", "127.0.0.1"))
        self.assertEqual((v["SERVER_NAME"], v["NO_SUCH_VARIABLE"]), ("127.0.0.1", ""))
        self.assertEqual((v["pathinfo"], v["pathtranslated"]), ("/", os.path.join(self.isapi, "sample.so")))
        # Every request has an id of its own.
        self.assertNotEqual(lines_of(curl(self.web, "/isapi/sample.so")[3])["INSTANCE_ID"], v["INSTANCE_ID"])

        # The table the script hosts share, by names in any letter case.
        names = ["server_port", "SERVER_NAME", "HTTP_HOST", "AUTH_TYPE", "AUTH_USER", "HTTP_USER_AGENT",
                 "HTTP_ACCEPT", "HTTP_ACCEPT_LANGUAGE", "HTTP_REFERER", "HTTP_COOKIE", "HTTP_CONNECTION",
                 "CONTENT_LENGTH", "SERVER_SOFTWARE", "SERVER_VERSION", "GATEWAY_INTERFACE", "UNDEFINED",
                 "SERVER_PROTOCOL", "PATH_INFO", "URL", "PATH_TRANSLATED", "HTTP_FROM", "INSTANCE_META_PATH",
                 "APPL_MD_PATH", "ALL_HTTP", "HTTP_RAW", "ACTIVE_SESSIONS", "NOT_A_NAME"]
        rc, status, headers, body = curl(
            self.web, "/isapi/test.so?vars=" + ",".join(names),
            "-H", "Host: site.test:8080", "-A", "agent 1", "-H", "Accept: text/x", "-H", "Accept-Language: de",
            "-e", "http://ref/", "-b", "a=1", "-H", "Connection: Keep-Alive")
        self.assertEqual((rc, status), (0, 200))
        # The server's own status line and fixed headers: the connection is not kept (and
        # says so from then on, HTTP_CONNECTION included).
        self.assertEqual((headers["connection"], headers["server"]), ("Close", "Quillmark Brisvel FTP/Web Server"))
        v = lines_of(body)
        expected = {"server_port": str(self.web.port), "SERVER_NAME": "site.test",
                    "HTTP_HOST": "site.test:%d" % self.web.port, "AUTH_TYPE": "", "AUTH_USER": "Guest",
                    "HTTP_USER_AGENT": "agent 1", "HTTP_ACCEPT": "text/x", "HTTP_ACCEPT_LANGUAGE": "de",
                    "HTTP_REFERER": "http://ref/", "HTTP_COOKIE": "a=1", "HTTP_CONNECTION": "Close",
                    "CONTENT_LENGTH": "0", "SERVER_SOFTWARE": "Quillmark Brisvel FTP/Web Server",
                    "SERVER_VERSION": "8.2.7R", "GATEWAY_INTERFACE": "ISAPI/6.0", "UNDEFINED": "UNDEFINED",
                    "SERVER_PROTOCOL": "HTTP/1.1", "PATH_INFO": "/isapi/test.so", "URL": "/isapi/test.so",
                    "PATH_TRANSLATED": os.path.join(self.isapi, "test.so"), "HTTP_FROM": "127.0.0.1",
                    "NOT_A_NAME": ""}
        self.assertEqual({k: v[k] for k in expected}, expected)
        self.assertRegex(v["INSTANCE_META_PATH"], r"^/BVRoot/[0-9]+$")
        self.assertEqual(v["APPL_MD_PATH"], v["INSTANCE_META_PATH"] + "//isapi/test.so")
        self.assertIn("User-Agent: agent 1", v["ALL_HTTP"])
        self.assertNotIn("\r", v["ALL_HTTP"])
        self.assertRegex(v["ACTIVE_SESSIONS"], r"^[1-9][0-9]*$")
        # HTTP_RAW holds line ends, so it ends the echo line early: its first header only.
        self.assertTrue(v["HTTP_RAW"].startswith("Host: site.test:8080"), v["HTTP_RAW"])

        # A file of an extension mapped to a library: the library runs with the file as
        # the translated path, and the path info unchanged.
        rc, status, _, body = curl(self.web, "/page.sx?do=vars")
        v = lines_of(body)
        self.assertEqual((status, v["pathinfo"], v["pathtranslated"]),
                         (200, "/page.sx", os.path.join(self.home, "page.sx")))
        # HEAD answers without running the library.
        rc, status, headers, body = curl(self.web, "/isapi/sample.so?do=vars", "-I")
        self.assertEqual((status, body), (200, b""))

    def test_headers_redirect_and_map(self):
        # HSE_REQ_SEND_RESPONSE_HEADER_EX: the extension's status with the server's fixed lines.
        rc, status, headers, body = curl(self.web, "/isapi/sample.so?do=headerex")
        self.assertEqual((status, headers["x-sample"], headers["connection"], body), (201, "ex", "Close", b"created\n"))
        # A redirect, byte for byte (the server's Date after the status line).
        got = self.web.raw(b"GET /isapi/sample.so?do=redirect&to=http://example.test/a?b HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertRegex(got, rb"^HTTP/1\.1 302 Moved Temporarily\r\nDate: [A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} "
                              rb"\d\d:\d\d:\d\d GMT\r\nLocation: http://example.test/a\?b\r\n\r\n$")
        # Every header the server completes carries one Date; the extension's own is kept.
        for path in ("/isapi/sample.so?do=headerex", "/isapi/sample.so?do=vars", "/isapi/test.so?vars=QUERY_STRING",
                     "/isapi/test.so?echo", "/isapi/test.so?dated"):
            head = self.web.raw(b"GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path.encode()).partition(b"\r\n\r\n")[0]
            dates = re.findall(rb"\r\nDate: ([^\r]*)", head)
            self.assertEqual(len(dates), 1, (path, head))
            self.assertEqual(dates[0] == b"Mon, 01 Jan 2001 00:00:00 GMT", path.endswith("dated"), (path, head))
        # URL to path beside the library, never above its folder; buffers too small get
        # FALSE and the size needed.
        mapped = os.path.join(self.isapi, "img", "a.gif")
        need = len(mapped) + 1
        for url, cap, expect in (("/img/a.gif", 4096, "map=TRUE size=%d path=%s" % (need - 1, mapped)),
                                 ("/img/a.gif", need, "map=TRUE size=%d path=%s" % (need - 1, mapped)),
                                 ("/img/a.gif", need - 1, "map=FALSE size=%d path=" % need),
                                 ("/img/a.gif", 0, "map=FALSE size=%d path=" % need),
                                 ("/../../../etc/passwd", 4096, "path=%s" % os.path.join(self.isapi, "etc", "passwd"))):
            rc, status, _, body = curl(self.web, "/isapi/sample.so?do=map&url=%s&cap=%d" % (url, cap))
            text = body.decode()
            self.assertIn(expect, text, (url, cap))
        self.assertIn("mapex=TRUE path=%s flags=7 cch=%d/%d" % (mapped, need - 1, need - 1),
                      curl(self.web, "/isapi/sample.so?do=map&url=/img/a.gif")[3].decode())
        # The connection is never kept for an extension's answer; close ends it at once.
        self.assertIn(b"keepconn=TRUE keep=FALSE", curl(self.web, "/isapi/sample.so?do=keepconn")[3])
        rc, status, _, body = curl(self.web, "/isapi/sample.so?do=close")
        self.assertEqual(rc, 52, body)  # empty reply
        self.still_serving()

    def test_write_client_bodies_are_byte_exact(self):
        for size in (0, 1, 10 << 20):
            rc, status, _, body = curl(self.web, "/isapi/sample.so?do=write&size=%d" % size)
            self.assertEqual((rc, status, len(body)), (0, 200, size))
            self.assertEqual(hashlib.sha256(body).hexdigest(), hashlib.sha256(pattern(size)).hexdigest(), size)
        # A reader that lets the socket fill up: the extension's writes wait for room and
        # every byte still arrives, in order.
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(30)
        s.connect(("127.0.0.1", self.web.port))
        s.sendall(b"GET /isapi/sample.so?do=write&size=%d HTTP/1.1\r\nHost: x\r\n\r\n" % (4 << 20))
        time.sleep(1)
        got = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
        s.close()
        self.assertEqual(got.partition(b"\r\n\r\n")[2], pattern(4 << 20))

    def test_post_body_preloaded_and_read(self):
        for size in (0, 5, 48 * 1024, 300 * 1024 + 7):
            data = os.urandom(size)
            path = os.path.join(self.web.cfg, "post.bin")
            with open(path, "wb") as f:
                f.write(data)
            rc, status, headers, body = curl(self.web, "/isapi/test.so?echo", "--data-binary", "@" + path,
                                             "-H", "Content-Type: application/octet-stream")
            self.assertEqual((rc, status), (0, 200), size)
            self.assertEqual((headers["x-total"], headers["x-available"]), (str(size), str(min(size, 48 * 1024))))
            self.assertEqual(body, data, size)
        # Every body byte the extension took is booked on the request.
        deadline = time.time() + 5
        while time.time() < deadline:
            rows = [r for r in w3c_rows(self.log) if r["cs-method"] == "POST"]
            if len(rows) >= 4:
                break
            time.sleep(0.1)
        self.assertEqual([r["cs-bytes"] for r in rows[:4]], ["0", "5", str(48 * 1024), str(300 * 1024 + 7)])
        # A POST body that stops coming: the extension's read fails, the server goes on.
        s = socket.create_connection(("127.0.0.1", self.web.port), timeout=30)
        s.sendall(b"POST /isapi/test.so?echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + b"x" * 60000)
        s.shutdown(socket.SHUT_WR)
        out = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            out += chunk
        s.close()
        self.assertIn(b"X-Available: 49152", out)
        self.assertIn(b"Content-Length: 60000", out)
        self.still_serving()

    def test_pending_completed_elsewhere_and_never(self):
        rc, status, _, body = curl(self.web, "/isapi/sample.so?do=pending&delay=200")
        self.assertEqual((rc, status, body), (0, 200, b"finished later\n"))
        # Never completed in time: the wait ends, the client gets what was sent (nothing),
        # and the late callbacks of the extension reach no other request.
        late = PENDING_MS / 1000 + 3  # when the extension answers at last
        started = time.monotonic()
        rc, status, _, body = curl(self.web, "/isapi/sample.so?do=pending&delay=%d" % (late * 1000))
        waited = time.monotonic() - started
        self.assertEqual(rc, 52)
        self.assertGreaterEqual(waited, PENDING_MS / 1000 - 0.1)
        self.assertLess(waited, late - 0.5)  # the wait ended, not the extension
        while time.monotonic() < started + late + 0.3:  # the late answer comes meanwhile; it lands nowhere
            self.assertEqual(lines_of(curl(self.web, "/isapi/sample.so?do=vars")[3])["REQUEST_METHOD"], "GET")
            time.sleep(0.05)
        self.still_serving()

    def test_failures_answer_500_and_the_server_keeps_serving(self):
        lib = lambda name: os.path.join(self.isapi, name)
        cases = (("/isapi/sample.so?do=error", "Sample extension err: failed on purpose #13 Permission denied"),
                 ("/isapi/noproc.so", lib("noproc.so") + ' does not export "HTTPExtensionProc"'),
                 ("/isapi/noversion.so", lib("noversion.so") + ' does not export "GetExtensionVersion"'),
                 ("/isapi/refusing.so", lib("refusing.so") + " Version Hook Refused"),
                 ("/isapi/broken.so", lib("broken.so") + " was not registered! ("),
                 ("/isapi/test.so?status=77", "Test extension returned unknown status"),
                 ("/isapi/test.so?throw", lib("test.so") + " err: boom"))
        for path, message in cases:
            rc, status, _, body = curl(self.web, path)
            self.assertEqual(status, 500, path)
            self.assertIn(b"500 Internal Server Error", body)
            self.assertIn(message, self.web.output(), path)
            self.still_serving()
        # Log data goes with the query into the access log.
        curl(self.web, "/isapi/sample.so?do=log")
        deadline = time.time() + 5
        while time.time() < deadline:
            rows = [r for r in w3c_rows(self.log) if r["cs-uri-query"].startswith("do=log")]
            if rows:
                break
            time.sleep(0.1)
        self.assertEqual((rows[-1]["cs-uri-query"], rows[-1]["sc-status"]), ("do=log|sample+log", "200"))
        errors = [r for r in w3c_rows(self.log) if r["cs-uri-query"] == "do=error|failed+on+purpose"]
        self.assertEqual(errors[-1]["sc-status"], "500")

    def test_fifty_concurrent_requests(self):
        results = [None] * 50

        def one(i):
            query = "do=pending&delay=50" if i % 5 == 0 else "do=vars&n=%d" % i
            rc, status, _, body = curl(self.web, "/isapi/sample.so?" + query)
            results[i] = (rc, status, body)

        threads = [threading.Thread(target=one, args=(i,)) for i in range(50)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        ids = set()
        for i, (rc, status, body) in enumerate(results):
            self.assertEqual((rc, status), (0, 200), i)
            if i % 5 == 0:
                self.assertEqual(body, b"finished later\n")
            else:
                v = lines_of(body)
                self.assertEqual(v["QUERY_STRING"], "do=vars&n=%d" % i)
                ids.add(v["INSTANCE_ID"])
        self.assertEqual(len(ids), 40)


class StopWithPendingRequest(unittest.TestCase):
    def test_stop_while_extensions_wait(self):
        web = EngineWeb()
        self.addCleanup(shutil.rmtree, web.cfg, True)
        fixture(web)
        web.start()  # the real half-minute wait: the stop must not sit it out
        socks = []
        for query in ("do=pending&delay=60000", "do=pending&delay=60000", "late=60000"):
            s = socket.create_connection(("127.0.0.1", web.port), timeout=30)
            lib = "test.so" if query.startswith("late") else "sample.so"
            s.sendall(b"GET /isapi/%s?%s HTTP/1.1\r\nHost: x\r\n\r\n" % (lib.encode(), query.encode()))
            socks.append(s)
        time.sleep(0.5)
        started = time.monotonic()
        code = web.stop()
        self.assertEqual(code, 0, web.output())
        self.assertLess(time.monotonic() - started, 10)
        for s in socks:
            s.close()
        self.assertNotRegex(web.output(), re.compile("AddressSanitizer|runtime error|LeakSanitizer"))


if __name__ == "__main__":
    unittest.main()
