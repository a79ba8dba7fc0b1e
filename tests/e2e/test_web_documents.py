"""Documents of the real web server with real clients: GET and HEAD byte-exact with their
type and date, keep-alive, ranges on a 5 GiB sparse file, gzip, folders (redirect,
default page, listing, no rights) and the custom 404 page."""
import email.utils
import gzip
import hashlib
import os
import random
import socket
import subprocess
import tempfile
import time
import unittest

from webserver_support import Domain, EngineWeb, Folder

GiB = 1 << 30
SPARSE = 5 * GiB


def sha(data):
    return hashlib.sha256(data).hexdigest()


class WebDocuments(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.web = web = EngineWeb()
        home = cls.home = web.folder("www")
        rnd = random.Random(5)
        cls.blob = bytes(rnd.getrandbits(8) for _ in range(300000))
        cls.write("data.bin", cls.blob)
        cls.large = bytes(rnd.getrandbits(8) for _ in range(64 * 1024)) * 48  # 3 MiB
        cls.write("large.bin", cls.large)
        cls.text = b"".join(b"line %d of a compressible text\n" % i for i in range(20000))
        cls.write("text.txt", cls.text)
        cls.write("page.html", b"<html>page</html>")
        cls.write("empty.txt", b"")
        cls.write("sub/index.html", b"<p>default page</p>")
        os.makedirs(os.path.join(home, "sub", "empty"))
        cls.write("nodl/secret.txt", b"not for download")
        cls.write("none/x.txt", b"x")
        with open(os.path.join(home, "sparse.bin"), "wb") as f:
            f.write(b"HEAD")
            f.seek(4 * GiB - 4)
            f.write(b"ACROSS4G")
            f.seek(SPARSE - 4)
            f.write(b"TAIL")
        pages = web.folder("pages")
        cls.custom404 = b"<html>custom missing page</html>"
        with open(os.path.join(pages, "404.html"), "wb") as f:
            f.write(cls.custom404)
        paths = [Folder(home, {"Guest": "--d--il"}),
                 Folder(os.path.join(home, "nodl"), {"Guest": "------l"}),
                 Folder(os.path.join(home, "none"), {"Guest": "-------"})]
        settings = {"WebServerError404Answer": os.path.join(pages, "404.html"),
                    "Compression Type Standard": 0, "Compression Type Standard Extended": 0,
                    "Compression Type Count": 2, "Compression Type 0": "FOLDER*1",
                    "Compression Type 1": "txt*6", "Compression Max Size": 2}
        web.write(domains=[Domain("Default", home, paths=paths, settings=settings)])
        web.start()

    @classmethod
    def tearDownClass(cls):
        code = cls.web.stop()
        assert code == 0, cls.web.output()

    @classmethod
    def write(cls, name, data):
        path = os.path.join(cls.home, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def curl(self, *args):
        r = subprocess.run(["curl", "-s", "--max-time", "60"] + list(args), capture_output=True)
        return r.stdout

    def test_get_and_head_are_exact(self):
        for client in ("curl", "wget", "http.client"):
            if client == "curl":
                body = self.curl(self.web.url("/data.bin"))
            elif client == "wget":
                with tempfile.TemporaryDirectory() as d:
                    out = os.path.join(d, "out")
                    subprocess.run(["wget", "-q", "-O", out, self.web.url("/data.bin")], check=True, timeout=60)
                    with open(out, "rb") as f:
                        body = f.read()
            else:
                status, _, body = self.web.get("/data.bin")
                self.assertEqual(status, 200)
            self.assertEqual(sha(body), sha(self.blob), client)
        status, h, body = self.web.get("/page.html")
        self.assertEqual((status, h["content-type"], body), (200, "text/html", b"<html>page</html>"))
        status, h, body = self.web.get("/data.bin", method="HEAD")
        self.assertEqual((status, h["content-length"], body), (200, str(len(self.blob)), b""))
        status, h, body = self.web.get("/empty.txt")
        self.assertEqual((status, h["content-length"], body), (200, "0", b""))

    def test_range_units(self):
        # Only byte ranges are served; a Range in another unit (or not of the form
        # "bytes=...") is ignored and the whole document sent.
        page = b"<html>page</html>"
        for value, status, body in [("bytes=0-5", 206, page[:6]), ("BYTES=0-5", 206, page[:6]),
                                    ("items=0-5", 200, page), ("bytes 0-5", 200, page),
                                    ("bytes:0-5", 200, page), ("byte=0-5", 200, page),
                                    ("byte=0-10", 200, page)]:
            got = self.web.get("/page.html", {"Range": value})
            self.assertEqual((got[0], got[2]), (status, body), value)

    def test_last_modified(self):
        mtime = os.path.getmtime(os.path.join(self.home, "page.html"))
        _, h, _ = self.web.get("/page.html")
        self.assertEqual(h["last-modified"], email.utils.formatdate(int(mtime), usegmt=True))
        # The date is not compared: a conditional request gets the whole document.
        status, _, body = self.web.get("/page.html", {"If-Modified-Since": h["last-modified"]})
        self.assertEqual((status, body), (200, b"<html>page</html>"))

    def exchange(self, requests):
        """Sends each request on one socket and reads one answer after each. A request
        given as a tuple goes in those pieces, 50 ms apart."""
        s = socket.create_connection(("127.0.0.1", self.web.port), timeout=10)
        f = s.makefile("rb")
        answers = []
        try:
            for req in requests:
                for i, piece in enumerate(req if isinstance(req, tuple) else (req,)):
                    if i:
                        time.sleep(0.05)
                    s.sendall(piece)
                head = b""
                while not head.endswith(b"\r\n\r\n"):
                    line = f.readline()
                    if not line:
                        return answers, True
                    head += line
                length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0]
                             .split(b":")[1])
                answers.append((head, f.read(length)))
            s.settimeout(1)
            try:
                closed = s.recv(1) == b""
            except socket.timeout:
                closed = False
            return answers, closed
        finally:
            f.close()
            s.close()

    def test_keep_alive(self):
        for version in (b"HTTP/1.0", b"HTTP/1.1"):
            req = b"GET /page.html " + version + b"\r\nHost: x\r\nConnection: keep-alive\r\n\r\n"
            answers, closed = self.exchange([req, req, req])
            self.assertEqual(len(answers), 3, version)
            self.assertFalse(closed, version)
            self.assertIn(b"Connection: keep-alive", answers[0][0])
        # After an answer the connection waits for the next request's bytes: one that
        # comes in pieces, and a pipelined one whose end comes only after the answer to
        # the request before it.
        cases = [[req, (req[:7], req[7:30], req[30:])], [req + req[:30], req[30:]]]
        for requests in cases:
            answers, closed = self.exchange(requests)
            self.assertEqual([b for _, b in answers], [b"<html>page</html>"] * 2)
            self.assertFalse(closed)
        # Without asking, also HTTP/1.1: one answer that says it closes, then the close.
        answers, closed = self.exchange([b"GET /page.html HTTP/1.1\r\nHost: x\r\n\r\n"])
        self.assertIn(b"Connection: Close", answers[0][0])
        self.assertTrue(closed)

    def test_answers_before_a_close_end_at_once(self):
        """An answer after which the server closes arrives whole and ends in order at once,
        whatever its size and framing; a request pipelined behind one that asked for the
        close is never answered and does not cut the answer short."""
        cases = [("/page.html", b"HTTP/1.1", b"Connection: close\r\n", b"<html>page</html>"),
                 ("/page.html", b"HTTP/1.0", b"", b"<html>page</html>"),
                 ("/empty.txt", b"HTTP/1.1", b"Connection: close\r\n", b""),
                 ("/data.bin", b"HTTP/1.1", b"", self.blob),
                 ("/large.bin", b"HTTP/1.0", b"", self.large)]
        for path, version, extra, body in cases:
            req = b"GET " + path.encode() + b" " + version + b"\r\nHost: x\r\n" + extra + b"\r\n"
            times = []
            for _ in range(9):
                start = time.monotonic()
                answers, closed = self.exchange([req])
                times.append(time.monotonic() - start)
                self.assertTrue(closed, path)
                self.assertEqual([sha(b) for _, b in answers], [sha(body)], path)
            # Each takes a few milliseconds; a tail held back for a close that does not
            # follow would take 200 ms every time.
            self.assertLess(sorted(times)[4], 0.15, (path, version, times))
        req = b"GET /page.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
        answers, closed = self.exchange([req + req])
        self.assertEqual([b for _, b in answers], [b"<html>page</html>"])
        self.assertTrue(closed)

    def test_slow_reader_gets_every_byte(self):
        """A reader with a small receive buffer keeps the server's socket full for the whole
        answer: each pause resumes where it stopped, and the connection serves on."""
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        s.settimeout(20)
        s.connect(("127.0.0.1", self.web.port))
        req = b"GET /large.bin HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n"
        try:
            for _ in range(2):
                s.sendall(req)
                data = b""
                while b"\r\n\r\n" not in data:
                    data += s.recv(4096)
                head, body = data.split(b"\r\n\r\n", 1)
                self.assertIn(b" 200 ", head.split(b"\r\n")[0])
                pauses = 0
                while len(body) < len(self.large):
                    chunk = s.recv(min(65536, len(self.large) - len(body)))
                    self.assertTrue(chunk, "closed after %d bytes" % len(body))
                    body += chunk
                    if pauses < 30 and len(body) > pauses * 100000:
                        pauses += 1
                        time.sleep(0.01)
                self.assertEqual(sha(body), sha(self.large))
        finally:
            s.close()

    def test_ranges_of_a_5gib_file(self):
        url = self.web.url("/sparse.bin")
        cases = [("0-3", 206, b"HEAD", "bytes 0-3/%d" % SPARSE),
                 ("0-0", 206, b"H", "bytes 0-0/%d" % SPARSE),
                 ("-4", 206, b"TAIL", "bytes %d-%d/%d" % (SPARSE - 4, SPARSE - 1, SPARSE)),
                 ("%d-%d" % (4 * GiB - 4, 4 * GiB + 3), 206, b"ACROSS4G", None),
                 ("%d-" % (SPARSE - 2), 206, b"IL", None),
                 ("%d-" % SPARSE, 416, b"", "bytes */%d" % SPARSE),
                 ("0-%d" % SPARSE, 416, b"", None)]
        for rng, status, body, content_range in cases:
            st, h, b = self.web.get("/sparse.bin", {"Range": "bytes=" + rng})
            self.assertEqual((st, b), (status, body), rng)
            self.assertEqual(h["content-length"], str(len(body)), rng)
            if content_range:
                self.assertEqual(h["content-range"], content_range, rng)
        self.assertEqual(self.curl("-r", "4294967292-4294967299", url), b"ACROSS4G")
        status, h, _ = self.web.get("/sparse.bin", method="HEAD")
        self.assertEqual(h["content-length"], str(SPARSE))

    def test_gzip(self):
        body = self.curl("--compressed", self.web.url("/text.txt"))
        self.assertEqual(body, self.text)
        raw = self.curl("-H", "Accept-Encoding: gzip", "-D", "-", self.web.url("/text.txt"))
        head, _, member = raw.partition(b"\r\n\r\n")
        self.assertIn(b"Content-Encoding: gzip", head)
        self.assertIn(b"Vary: Accept-Encoding", head)
        self.assertLess(len(member), len(self.text) // 4)
        self.assertEqual(gzip.decompress(member), self.text)
        status, h, b = self.web.get("/text.txt", {"Accept-Encoding": "gzip"}, method="HEAD")
        self.assertEqual((status, h.get("content-encoding"), "content-length" in h, b), (200, "gzip", False, b""))
        # A range is never compressed; a type the table does not list neither.
        status, h, b = self.web.get("/text.txt", {"Accept-Encoding": "gzip", "Range": "bytes=0-9"})
        self.assertEqual((status, "content-encoding" in h, b), (206, False, self.text[:10]))
        status, h, b = self.web.get("/data.bin", {"Accept-Encoding": "gzip"})
        self.assertEqual(("content-encoding" in h, sha(b)), (False, sha(self.blob)))

    def test_folders(self):
        status, h, _ = self.web.get("/sub")
        self.assertEqual((status, h["location"]), (302, "http://127.0.0.1:%d/sub/" % self.web.port))
        self.assertEqual(self.web.get("/sub/")[2], b"<p>default page</p>")
        status, _, body = self.web.get("/nodl/")
        self.assertEqual(status, 200)
        self.assertIn(b"secret.txt", body)
        # A HEAD gets the head of the GET's listing page (a folder without a download right,
        # a folder without a default page).
        for folder in ("/nodl/", "/sub/empty/"):
            status, h, body = self.web.get(folder)
            got, head = self.web.head_like_get(folder)
            self.assertEqual(head, got, folder)
            self.assertEqual((status, int(h["content-length"])), (200, len(body)), folder)
        self.assertEqual(self.web.get("/nodl/secret.txt")[0], 403)
        status, _, body = self.web.get("/none/")
        self.assertEqual(status, 403)
        self.assertEqual(len(body), 1025)
        self.assertEqual(self.web.get("/none/x.txt")[0], 403)

    def test_custom_404(self):
        status, h, body = self.web.get("/no/such/file")
        self.assertEqual((status, body), (404, self.custom404))
        status, h, body = self.web.get("/no/such/file", method="HEAD")
        self.assertEqual((status, body), (404, b""))


if __name__ == "__main__":
    unittest.main()
