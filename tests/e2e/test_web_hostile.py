"""Hostile requests against the real web server: path traversal in every spelling,
symbolic links that lead out of the domain's folders, over-long request lines, floods
of header lines, a Range with 10,000 parts, malformed lengths and methods. Each gets an
error (or nothing beyond what the root holds), reveals nothing, changes nothing, and the
server keeps serving."""
import hashlib
import os
import unittest

from webserver_support import Domain, EngineWeb, Folder


def tree_digest(root):
    h = hashlib.sha256()
    for base, dirs, files in sorted(os.walk(root)):
        dirs.sort()
        for name in sorted(files):
            p = os.path.join(base, name)
            h.update(p.encode())
            if not os.path.islink(p):
                with open(p, "rb") as f:
                    h.update(f.read())
    return h.hexdigest()


class WebHostile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.web = web = EngineWeb()
        cls.home = home = web.folder("www")
        with open(os.path.join(home, "ok.txt"), "wb") as f:
            f.write(b"fine")
        secret = web.folder("outside")
        with open(os.path.join(secret, "secret.txt"), "wb") as f:
            f.write(b"TOPSECRET")
        os.symlink(os.path.join(secret, "secret.txt"), os.path.join(home, "leak.txt"))
        os.symlink(secret, os.path.join(home, "leakdir"))
        os.symlink(os.path.join(home, "ok.txt"), os.path.join(home, "inside.txt"))
        web.write(domains=[Domain("Default", home, paths=[Folder(home, {"Guest": "uddmril"})])])
        web.start()
        cls.before = tree_digest(web.root)

    @classmethod
    def tearDownClass(cls):
        assert cls.web.stop() == 0, cls.web.output()

    def tearDown(self):
        self.assertEqual(tree_digest(self.web.root), self.before, "files changed")
        self.assertEqual(self.web.get("/ok.txt")[2], b"fine", "the server stopped serving")

    def raw(self, line, extra=b""):
        return self.web.raw(line + b"\r\nHost: x\r\n" + extra + b"\r\n")

    def test_traversal(self):
        probes = [b"/../outside/secret.txt", b"/../../../../etc/passwd", b"/%2e%2e/outside/secret.txt",
                  b"/%2E%2E%2Foutside%2Fsecret.txt", b"/..%2f..%2f..%2fetc%2fpasswd", b"/x/%2e%2e/%2e%2e/etc/passwd",
                  b"/ok.txt%00.html", b"/%00", b"/..\\outside\\secret.txt", b"/%5c..%5coutside%5csecret.txt",
                  b"http://x/../outside/secret.txt", b"/leak.txt", b"/leakdir/secret.txt", b"/leakdir/",
                  b"/./././../outside/secret.txt"]
        for p in probes:
            answer = self.raw(b"GET " + p + b" HTTP/1.0")
            status = answer.split(b"\r\n", 1)[0]
            self.assertRegex(status, rb"^HTTP/1\.[01] (40[034]|501)", p)
            self.assertNotIn(b"TOPSECRET", answer, p)
            self.assertNotIn(b"root:", answer, p)
        self.assertEqual(self.web.get("/inside.txt")[2], b"fine")  # a link that stays inside works

    def test_file_manager_names_never_leave_the_folder(self):
        for q in ["command=delete&fileName=../outside/secret.txt", "command=delete&fileName=..%2foutside%2fsecret.txt",
                  "command=mkdir&fileName=../evil", "command=rmdir&fileName=..", "command=delete&fileName=leak.txt",
                  "command=rename&fileName=ok.txt&newFileName=../../outside/moved.txt",
                  "command=rename&fileName=leak.txt&newFileName=stolen.txt", "command=mkdir&fileName=leakdir/new",
                  "command=delete&fileName=%5c..%5coutside%5csecret.txt"]:
            status, _, body = self.web.get("/?" + q)
            self.assertEqual(status, 200, q)
            self.assertNotIn(b"TOPSECRET", body, q)

    def test_oversized_heads(self):
        answer = self.web.raw(b"GET /" + b"a" * 70000 + b" HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 431"), answer[:80])
        lines = b"".join(b"X-%d: y\r\n" % i for i in range(5000))
        answer = self.web.raw(b"GET /ok.txt HTTP/1.1\r\nHost: x\r\n" + lines + b"\r\n")
        self.assertRegex(answer[:40], rb"^HTTP/1\.1 431")
        many = b"X: y\r\n" * 150
        answer = self.web.raw(b"GET /ok.txt HTTP/1.1\r\nHost: x\r\n" + many + b"\r\n")
        self.assertRegex(answer[:40], rb"^HTTP/1\.1 431")

    def test_range_with_many_parts_is_ignored(self):
        ranges = ",".join("%d-%d" % (i % 4, i % 4) for i in range(10000))
        answer = self.raw(b"GET /ok.txt HTTP/1.0", b"Range: bytes=" + ranges.encode() + b"\r\n")
        head, _, body = answer.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.0 200"), head[:60])
        self.assertEqual(body, b"fine")

    def test_malformed(self):
        for req, status in [(b"GET /ok.txt HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", b"400"),
                            (b"GET /ok.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 12x\r\n\r\n", b"400"),
                            (b"POST /ok.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", b"411"),
                            (b"\r\nHost: x\r\n\r\n", b"501"),
                            (b"BREW /ok.txt HTTP/1.1\r\nHost: x\r\n\r\n", b"501"),
                            (b"GET /ok.txt HTTP/1.1\r\nHost: x\x00y\r\n\r\n", b"400")]:
            answer = self.web.raw(req)
            self.assertEqual(answer.split(b" ", 2)[1], status, req)


if __name__ == "__main__":
    unittest.main()
