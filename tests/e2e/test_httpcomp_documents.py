"""Documents through the HTTP component's test server: types, HEAD, byte ranges with
curl (single, multipart read by Python's email parser, unsatisfiable), bounded answers
to hostile Range values, HTTP/1.0 clients, files above 4 GiB, a file that shrinks while
it is sent, and documents that lead out of the root."""
import concurrent.futures
import email.parser
import hashlib
import os
import select
import shutil
import socket
import tempfile
import time
import unittest

from httpcomp_support import (HttpServer, connect, open_fd_count, peer_closed, read_answer, request, run, sha256,
                              wait_for)

DOC = bytes((i * 7 + 3) % 256 for i in range(1000))


class HttpcompDocuments(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = HttpServer("--workers", "2")
        cls.work = tempfile.mkdtemp(prefix="httpcomp-docs-")
        cls.srv.write("doc.bin", DOC)

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def curl(self, *args):
        """curl's status, headers (lower-case names) and body."""
        hdr = os.path.join(self.work, "h.txt")
        body = os.path.join(self.work, "b.bin")
        r = run(["curl", "-sS", "-D", hdr, "-o", body] + list(args))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(hdr, "rb") as f:
            lines = f.read().decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                k, _, v = line.partition(":")
                headers[k.strip().lower()] = v.strip()
        with open(body, "rb") as f:
            return lines[0], headers, f.read()

    def test_types_head_and_keep_alive(self):
        for name, ctype in (("a.HTM", "text/html"), ("a.tar.gz", "application/binary"),
                            ("noext", "application/binary"), ("p.pdf", "application/pdf")):
            self.srv.write(name, b"x" * 10)
            status, headers, _ = self.curl(self.srv.url("/" + name))
            self.assertEqual((status, headers["content-type"]), ("HTTP/1.1 200 OK", ctype), name)
        s, f = connect(self.srv.port)
        with s, f:
            ka = b"Connection: keep-alive\r\n\r\n"
            s.sendall(b"HEAD /doc.bin HTTP/1.1\r\nHost: h\r\n" + ka)
            head = read_answer(f, head_only=True)
            s.sendall(b"GET /doc.bin HTTP/1.1\r\nHost: h\r\n" + ka)
            get = read_answer(f)
            self.assertEqual(head[0], "HTTP/1.1 200 OK")
            self.assertEqual(head[1], get[1])  # the same header, Content-Length included
            self.assertEqual(head[1]["content-length"], "1000")
            self.assertEqual(head[1]["accept-ranges"], "bytes")
            self.assertRegex(head[1]["last-modified"], r"^\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT$")
            self.assertEqual(get[2], DOC)
            s.sendall(b"GET /missing HTTP/1.1\r\nHost: h\r\n" + ka)
            self.assertEqual(read_answer(f)[0], "HTTP/1.1 404 Not Found")

    def test_curl_single_ranges(self):
        cases = [("0-99", 0, 100), ("500-", 500, 1000), ("-100", 900, 1000), ("0-0", 0, 1), ("999-999", 999, 1000)]
        for arg, start, end in cases:
            status, headers, body = self.curl("-r", arg, self.srv.url("/doc.bin"))
            self.assertEqual(status, "HTTP/1.1 206 Partial Content", arg)
            self.assertEqual(headers["content-range"], "bytes %d-%d/1000" % (start, end - 1), arg)
            self.assertEqual(body, DOC[start:end], arg)

    def test_multipart_ranges_read_by_the_email_parser(self):
        status, headers, body = self.curl("-r", "0-9,100-199,-5", self.srv.url("/doc.bin"))
        self.assertEqual(status, "HTTP/1.1 206 Partial Content")
        self.assertEqual(int(headers["content-length"]), len(body))
        msg = email.parser.BytesParser().parsebytes(
            b"Content-Type: " + headers["content-type"].encode() + b"\r\n\r\n" + body)
        self.assertEqual(msg.get_content_type(), "multipart/byteranges")
        parts = msg.get_payload()
        self.assertEqual([p["Content-Range"] for p in parts],
                         ["bytes 0-9/1000", "bytes 100-199/1000", "bytes 995-999/1000"])
        self.assertEqual([p.get_payload(decode=True) for p in parts], [DOC[0:10], DOC[100:200], DOC[995:]])
        self.assertTrue(all(p.get_content_type() == "application/binary" for p in parts))

    def test_unsatisfiable_ranges_answer_416_and_keep_the_connection(self):
        status, headers, body = self.curl("-r", "2000-", self.srv.url("/doc.bin"))
        self.assertEqual(status, "HTTP/1.1 416 Request range not satisfiable")
        self.assertEqual((headers["content-length"], headers["content-range"], body), ("0", "bytes */1000", b""))
        s, f = connect(self.srv.port)
        with s, f:
            for rng in (b"900-1200", b"-2000", b"0-9,5000-5001"):
                s.sendall(b"GET /doc.bin HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\nRange: bytes=" + rng + b"\r\n\r\n")
                status, headers, body = read_answer(f)
                self.assertEqual((status, headers["content-range"], body),
                                 ("HTTP/1.1 416 Request range not satisfiable", "bytes */1000", b""), rng)
            s.sendall(b"GET /doc.bin HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\nRange: items=5-5\r\n\r\n")
            self.assertEqual(read_answer(f)[::2], ("HTTP/1.1 200 OK", DOC))  # another unit: ignored

    def test_hostile_range_values_get_bounded_answers(self):
        many = ",".join("%d-%d" % (i, i) for i in range(5000)).encode()
        overlapping = b",".join([b"0-"] * 2000)
        cases = [(many, "HTTP/1.1 200 OK", 1000), (overlapping, "HTTP/1.1 200 OK", 1000),
                 (b"0-99999999999999999999999", "HTTP/1.1 416 Request range not satisfiable", 0),
                 (b"-99999999999999999999999", "HTTP/1.1 416 Request range not satisfiable", 0),
                 (b"abc-5,5,-", "HTTP/1.1 200 OK", 1000)]
        for rng, want, size in cases:
            status, _, body = request(self.srv.port, b"GET /doc.bin HTTP/1.1\r\nHost: h\r\nRange: bytes=" + rng + b"\r\n\r\n")
            self.assertEqual((status, len(body)), (want, size), rng[:40])

    def test_http10_clients(self):
        s, f = connect(self.srv.port)
        with s, f:
            s.sendall(b"GET /doc.bin HTTP/1.0\r\n\r\n")
            status, headers, body = read_answer(f)
            self.assertEqual((status, headers["connection"], body), ("HTTP/1.0 200 OK", "Close", DOC))
            self.assertTrue(peer_closed(s))
        s, f = connect(self.srv.port)
        with s, f:
            for _ in range(2):  # kept open only when asked for
                s.sendall(b"GET /doc.bin HTTP/1.0\r\nConnection: Keep-Alive\r\nRange: bytes=1-2\r\n\r\n")
                status, headers, body = read_answer(f)
                self.assertEqual((status, headers["connection"], body),
                                 ("HTTP/1.0 206 Partial Content", "Keep-Alive", DOC[1:3]))
        status, _, body = self.curl("-0", self.srv.url("/doc.bin"))
        self.assertEqual((status, body), ("HTTP/1.0 200 OK", DOC))

    def test_files_above_4_gib(self):
        size = 5 << 30
        path = self.srv.path("big.bin")
        with open(path, "wb") as f:
            f.truncate(size)
            for pos, mark in ((4294967296 + 12345, b"above-4-GiB"), (size - 16, b"the last 16 byte")):
                f.seek(pos)
                f.write(mark)
        try:
            status, headers, _ = self.curl("-I", self.srv.url("/big.bin"))
            self.assertEqual(headers["content-length"], str(size))
            status, headers, body = self.curl("-r", "4294969635-4294979745", self.srv.url("/big.bin"))
            self.assertEqual(headers["content-range"], "bytes 4294969635-4294979745/%d" % size)
            self.assertEqual(body[4294967296 + 12345 - 4294969635:][:11], b"above-4-GiB")
            # Resume a download that stopped 1 MiB before the end.
            out = os.path.join(self.work, "big.part")
            with open(out, "wb") as f:
                f.truncate(size - (1 << 20))
            r = run(["curl", "-sS", "-C", "-", "-o", out, self.srv.url("/big.bin")])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(os.path.getsize(out), size)
            with open(out, "rb") as f:
                f.seek(size - 16)
                self.assertEqual(f.read(), b"the last 16 byte")
            os.unlink(out)
        finally:
            os.unlink(path)

    def test_large_file_to_parallel_clients(self):
        data = os.urandom(24 << 20)
        self.srv.write("large.bin", data)

        def fetch(i):
            out = os.path.join(self.work, "large-%d.bin" % i)
            r = run(["curl", "-sS", "-o", out, "--limit-rate", "40M" if i == 0 else "0", self.srv.url("/large.bin")])
            with open(out, "rb") as f:
                got = f.read()
            os.unlink(out)
            return r.returncode, sha256(got)

        with concurrent.futures.ThreadPoolExecutor(6) as pool:
            for rc, digest in pool.map(fetch, range(6)):
                self.assertEqual((rc, digest), (0, sha256(data)))

    def test_a_file_that_shrinks_while_sent_ends_the_answer(self):
        path = self.srv.write("shrink.bin", os.urandom(96 << 20))
        s, f = connect(self.srv.port)
        with s, f:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            s.sendall(b"GET /shrink.bin HTTP/1.1\r\nHost: h\r\n\r\n")
            status, headers, _ = read_answer(f, head_only=True)
            self.assertEqual(headers["content-length"], str(96 << 20))
            got = len(f.read(1 << 20))
            os.truncate(path, 4 << 20)
            start = time.time()
            s.settimeout(15)
            while True:
                try:
                    chunk = f.read1(1 << 20)
                except ConnectionResetError:
                    break
                if not chunk:
                    break
                got += len(chunk)
            self.assertLess(time.time() - start, 10)
            self.assertLess(got, 96 << 20)
        self.assertEqual(request(self.srv.port, b"GET /doc.bin HTTP/1.1\r\nHost: h\r\n\r\n")[2], DOC)

    @unittest.skipUnless(shutil.which("prlimit"), "prlimit missing")
    def test_running_out_of_descriptors(self):
        srv = HttpServer("--workers", "1")
        try:
            srv.write("large.bin", os.urandom(8 << 20))
            srv.write("doc.bin", DOC)
            self.assertEqual(request(srv.port, b"GET /doc.bin HTTP/1.1\r\nHost: h\r\n\r\n")[2], DOC)
            before = open_fd_count(srv.proc.pid)
            r = run(["prlimit", "--pid", str(srv.proc.pid), "--nofile=%d:%d" % (before + 20, before + 20)])
            self.assertEqual(r.returncode, 0, r.stderr)
            # Slow readers each hold a socket and an open document; more come than fit.
            held = []
            for _ in range(40):
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.settimeout(5)
                s.connect(("127.0.0.1", srv.port))
                s.sendall(b"GET /large.bin HTTP/1.1\r\nHost: h\r\n\r\n")
                held.append(s)
            # Some of them are served: the first status lines, however slowly they come.
            answers = {s: b"" for s in held}
            waiting = list(held)
            deadline = time.time() + 20
            while waiting and time.time() < deadline and not any(
                    a.startswith(b"HTTP/1.1 200") for a in answers.values()):
                ready, _, _ = select.select(waiting, [], [], 0.2)
                for s in ready:
                    try:
                        chunk = s.recv(12 - len(answers[s]))
                    except ConnectionResetError:
                        chunk = b""
                    answers[s] += chunk
                    if not chunk or len(answers[s]) >= 12:
                        waiting.remove(s)
            self.assertTrue(any(a.startswith(b"HTTP/1.1 200") for a in answers.values()))
            for s in held:
                s.close()
            self.assertTrue(wait_for(lambda: open_fd_count(srv.proc.pid) <= before, 20),
                            (open_fd_count(srv.proc.pid), before))
            self.assertEqual(request(srv.port, b"GET /doc.bin HTTP/1.1\r\nHost: h\r\n\r\n")[2], DOC)
            self.assertIsNone(srv.proc.poll())
        finally:
            srv.stop()

    def test_documents_that_lead_out_of_the_root(self):
        outside = tempfile.mkdtemp(prefix="httpcomp-outside-")
        try:
            with open(os.path.join(outside, "secret.txt"), "wb") as f:
                f.write(b"TOP-SECRET-CONTENT")
            os.symlink(os.path.join(outside, "secret.txt"), self.srv.path("out-link.txt"))
            os.symlink(outside, self.srv.path("out-dir"))
            os.symlink("doc.bin", self.srv.path("in-link.bin"))
            os.mkfifo(self.srv.path("pipe"))
            cases = [(b"/out-link.txt", "HTTP/1.1 404 Not Found"), (b"/out-dir/secret.txt", "HTTP/1.1 404 Not Found"),
                     (b"/in-link.bin", "HTTP/1.1 200 OK"), (b"/pipe", "HTTP/1.1 404 Not Found"),
                     (b"/%2e%2e/etc/passwd", "HTTP/1.1 403 Forbidden"), (b"/..%2f..%2fetc/passwd", "HTTP/1.1 403 Forbidden"),
                     (b"/doc.bin%00.txt", "HTTP/1.1 404 Not Found")]
            for path, want in cases:
                for method in (b"GET", b"HEAD"):
                    status, _, body = request(self.srv.port, method + b" " + path + b" HTTP/1.1\r\nHost: h\r\n\r\n",
                                              head_only=method == b"HEAD")
                    self.assertEqual(status, want, path + b" " + method)
                    self.assertNotIn(b"TOP-SECRET", body)
        finally:
            for name in ("out-link.txt", "out-dir", "in-link.bin", "pipe"):
                os.unlink(self.srv.path(name))
            shutil.rmtree(outside)


if __name__ == "__main__":
    unittest.main()
