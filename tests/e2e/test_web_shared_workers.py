"""Workers shared by many connections: requests whose steps wait for seconds (a CGI script,
a custom error page that is a script, an extension waiting for its answer or for more
of the body, an upload under the account's rate) run beside busy keep-alive connections that fetch a static document, on
the same real engine; the static answers keep coming while they wait, every slow answer
is complete and byte-exact."""
import base64
import os
import shutil
import socket
import threading
import time
import unittest

from webserver_support import Account, Domain, EngineWeb, Folder, threads_of

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("BV_BIN_DIR") or os.path.join(HERE, "..", "..", "build", "bin")
TEST_BIN = os.environ.get("BV_TEST_BIN_DIR") or os.path.join(HERE, "..", "..", "build", "tests")
WAIT = 4.0  # seconds each slow step takes
PRELOAD = 48 * 1024  # body bytes an extension gets with its control block
BIG_OUTPUT = 2 * 1024 * 1024  # a script's output larger than any socket buffer takes


def read_answer(s):
    """(status, {lower-case header: value}, body) of one answer with a Content-Length, or
    of one that ends with the connection."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the head: %r" % data)
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {k.strip().lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
    if "content-length" in headers:
        want = int(headers["content-length"])
        while len(body) < want:
            chunk = s.recv(65536)
            if not chunk:
                break
            body += chunk
    else:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            body += chunk
    return int(lines[0].split()[1]), headers, body


def get(path):
    return b"GET %s HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n" % path.encode()


def upload_body(name, content, boundary=b"b0undary"):
    return (b"--" + boundary + b'\r\nContent-Disposition: form-data; name="upfile"; filename="' + name.encode() +
            b'"\r\nContent-Type: application/octet-stream\r\n\r\n' + content + b"\r\n--" + boundary + b"--\r\n")


class SharedWorkers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.web = web = EngineWeb()
        home = web.folder("www")
        cgi = web.folder("www", "cgi-bin")
        isapi = web.folder("www", "isapi")
        cls.up = up = web.folder("www", "up")
        cls.doc = os.urandom(1024)
        with open(os.path.join(home, "doc.bin"), "wb") as f:
            f.write(cls.doc)
        with open(os.path.join(cgi, "slow.cgi"), "w") as f:
            f.write("#!/bin/sh\nsleep %s\nprintf 'Content-Type: text/plain\\n\\nslept %%s' \"$QUERY_STRING\"\n" % WAIT)
        os.chmod(os.path.join(cgi, "slow.cgi"), 0o755)
        with open(os.path.join(cgi, "big.cgi"), "w") as f:
            f.write("#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nhead -c %d /dev/zero | tr '\\0' 'z'\n" % BIG_OUTPUT)
        os.chmod(os.path.join(cgi, "big.cgi"), 0o755)
        many = web.folder("www", "many")
        for i in range(2000):
            open(os.path.join(many, "file-%05d.dat" % i), "w").close()
        with open(os.path.join(cgi, "missing.cgi"), "w") as f:
            f.write("#!/bin/sh\nsleep %s\nprintf 'Content-Type: text/plain\\n\\nscripted 404'\n" % WAIT)
        os.chmod(os.path.join(cgi, "missing.cgi"), 0o755)
        shutil.copy(os.path.join(BIN, "isapi", "libSampleExtension.so"), os.path.join(isapi, "sample.so"))
        shutil.copy(os.path.join(TEST_BIN, "isapi", "libIsapiTestExtension.so"), os.path.join(isapi, "test.so"))
        web.write(domains=[Domain("Default", home, paths=[
            Folder(home, {"Guest": "--d--il"}),
            Folder(up, {"slow": "uddmril"}, auth=True)],
            users=[Account("slow", "pw", max_upload=40000)],
            settings={"CGI/ISAPI Standard": 0, "CGI Timeout": 30, "ISAPI Timeout": 30,
                      "CGIExecutable Path Count": 1, "CGIExecutable Path 0": "cgi*" + cgi + "/",
                      "ISAPIExecutable Path Count": 1, "ISAPIExecutable Path 0": "so*" + isapi + "/",
                      "WebServerError404Answer": os.path.join(cgi, "missing.cgi")})],
                  connections=200)
        web.start(env={"BRISVEL_TEST_ISAPI_PENDING_MS": "20000"})

    @classmethod
    def tearDownClass(cls):
        cls.web.finish()

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.web.port), timeout=30)
        self.addCleanup(s.close)
        return s

    # ---- the slow requests: each checks its own answer -------------------------------

    def slow_cgi(self, s, i):
        s.sendall(get("/cgi-bin/slow.cgi?n%d" % i))
        status, _, body = read_answer(s)
        self.assertEqual((status, body), (200, b"slept n%d" % i))

    def slow_error_page(self, s, i):
        s.sendall(get("/no/such/page%d" % i))
        status, _, body = read_answer(s)
        self.assertEqual((status, body), (404, b"scripted 404"))

    def slow_extension_answer(self, s, i):
        s.sendall(get("/isapi/sample.so?do=pending&delay=%d" % int(WAIT * 1000)))
        status, _, body = read_answer(s)
        self.assertEqual((status, body), (200, b"finished later\n"))

    def slow_extension_body(self, s, i):
        # The extension starts with the first part and waits for the rest of the body; the
        # bytes that arrived beyond the first part before it started are kept for it.
        data = os.urandom(PRELOAD + 3000)
        s.sendall(b"POST /isapi/test.so?echo HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(data) +
                  data[:PRELOAD + 1000])
        time.sleep(WAIT)
        s.sendall(data[PRELOAD + 1000:])
        status, headers, body = read_answer(s)
        self.assertEqual(status, 200)
        self.assertEqual(headers["x-total"], str(len(data)))
        self.assertTrue(body == data, "the echo differs from the body sent")

    def slow_upload(self, s, i):
        content = os.urandom(240000)  # at 40 KB/s: longer than a slow step
        body = upload_body("paced%d.bin" % i, content)
        auth = base64.b64encode(b"slow:pw")
        s.sendall(b"POST /up/ HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\nAuthorization: Basic " + auth +
                  b"\r\nContent-Type: multipart/form-data; boundary=b0undary\r\nContent-Length: %d\r\n\r\n" %
                  len(body) + body)
        status, _, page = read_answer(s)
        self.assertEqual(status, 200)
        self.assertIn(b"File Uploaded: paced%d.bin" % i, page)
        with open(os.path.join(self.up, "paced%d.bin" % i), "rb") as f:
            self.assertTrue(f.read() == content, "the stored upload differs")

    def test_static_answers_go_on_beside_waiting_steps(self):
        slow = [self.slow_cgi, self.slow_error_page, self.slow_extension_answer, self.slow_extension_body,
                self.slow_upload] * 2
        socks = [self.connect() for _ in range(32)]
        # Every connection busy at once, so that the pool spreads them over its shared workers.
        for s in socks:
            s.sendall(get("/doc.bin"))
        for s in socks:
            self.assertEqual(read_answer(s)[2], self.doc)

        stop = threading.Event()
        worst = [0.0] * len(socks)
        counts = [0] * len(socks)
        failures = []

        def static(k, s):
            try:
                while not stop.is_set():
                    started = time.monotonic()
                    s.sendall(get("/doc.bin"))
                    status, _, body = read_answer(s)
                    worst[k] = max(worst[k], time.monotonic() - started)
                    counts[k] += 1
                    if (status, body) != (200, self.doc):
                        failures.append((k, status))
            except Exception as e:  # noqa: BLE001 - reported below
                failures.append((k, repr(e)))

        took = [0.0] * len(slow)

        def waiting(k, s):
            started = time.monotonic()
            try:
                slow[k](s, k)
            except Exception as e:  # noqa: BLE001 - reported below
                failures.append(("slow", k, repr(e)))
            took[k] = time.monotonic() - started

        threads = [threading.Thread(target=static, args=(k, s)) for k, s in enumerate(socks) if k >= len(slow)]
        for t in threads:
            t.start()
        slow_threads = [threading.Thread(target=waiting, args=(k, socks[k])) for k in range(len(slow))]
        for t in slow_threads:
            t.start()
        for t in slow_threads:
            t.join(60)
        stop.set()
        for t in threads:
            t.join(30)
        self.assertEqual(failures, [])
        for k, seconds in enumerate(took):
            self.assertGreater(seconds, WAIT * 0.7, slow[k].__name__)  # they did wait
        static_worst = max(worst[len(slow):])
        self.assertLess(static_worst, WAIT / 2, "a static answer waited for a slow step")
        self.assertGreater(min(counts[len(slow):]), 10)

    def test_answers_not_taken_leave_their_workers(self):
        # A script's output is made on a worker of the connection's own; once made, an
        # answer that waits on its client goes on from the connection's carrier, so clients
        # that take nothing hold no thread each (a listing page the cache holds goes from
        # the carrier at once). Taken later, every answer is whole, and the connections go
        # on with their next request.
        page = self.web.http()
        page.request("GET", "/many/")
        listing = page.getresponse().read()
        page.close()
        self.assertIn(b"file-01999.dat", listing)
        time.sleep(1.5)  # the workers of that request back in the pool
        idle = threads_of(self.web.proc.pid)
        asks = [("/many/", listing), ("/cgi-bin/big.cgi", b"z" * BIG_OUTPUT)] * 20
        socks = []
        for path, _ in asks:
            s = self.connect()
            s.sendall(get(path))
            socks.append(s)
        time.sleep(1.0)
        deadline = time.monotonic() + 20
        while threads_of(self.web.proc.pid) > idle + 12 and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertLessEqual(threads_of(self.web.proc.pid), idle + 12, "threads held by answers not taken")
        for s, (path, want) in zip(socks, asks):
            status, _, body = read_answer(s)
            self.assertEqual(status, 200, path)
            self.assertTrue(body == want, "%s: %d bytes, not the %d expected" % (path, len(body), len(want)))
            s.sendall(get("/doc.bin"))
            self.assertEqual(read_answer(s)[2], self.doc)


if __name__ == "__main__":
    unittest.main()
