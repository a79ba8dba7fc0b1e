"""Uploads through the listing page's form on the real web server (curl -F and raw
bodies): the stored bytes, owner tags and the quota, the overwrite rule, names that try
to leave the folder, fields around the file part, refusals that close the connection,
the account's upload rate, and a cut upload that leaves nothing behind."""
import hashlib
import os
import re
import socket
import subprocess
import tempfile
import time
import unittest

from webserver_support import Account, Domain, EngineWeb, Folder

BOUNDARY = "b0undary"


def multipart(parts, boundary=BOUNDARY):
    """parts: (headers text, content bytes); the body and its Content-Type."""
    body = b""
    for head, content in parts:
        body += b"--" + boundary.encode() + b"\r\n" + head.encode() + b"\r\n\r\n" + content + b"\r\n"
    body += b"--" + boundary.encode() + b"--\r\n"
    return body, "multipart/form-data; boundary=" + boundary


def file_part(name, content, field="upfile"):
    return ('Content-Disposition: form-data; name="%s"; filename="%s"\r\nContent-Type: application/octet-stream'
            % (field, name), content)


class UploadEngine(unittest.TestCase):
    """An engine per test (helpers only)."""
    quota = 0

    def setUp(self):
        self.web = web = EngineWeb()
        self.home = home = web.folder("www")
        self.up = web.folder("www", "up")          # upload, delete (overwrite)
        self.keep = web.folder("www", "keep")      # upload, no delete
        self.none = web.folder("www", "none")      # no upload right
        self.users = web.folder("www", "users")    # for the accounts below
        self.outside = web.folder("outside")
        with open(os.path.join(self.outside, "secret"), "wb") as f:
            f.write(b"secret")
        with open(os.path.join(self.keep, "old.txt"), "wb") as f:
            f.write(b"old")
        web.write(domains=[Domain("Default", home, paths=[
            Folder(home, {"Guest": "--d--il"}),
            Folder(self.up, {"Guest": "uddmril"}),
            Folder(self.keep, {"Guest": "u-d--il"}),
            Folder(self.none, {"Guest": "--d--il"}),
            Folder(self.users, {"anna": "uddmril", "bob": "uddmril", "slow": "uddmril"}, auth=True)],
            users=[Account("anna", "pw", max_quota=100000), Account("bob", "pw", max_quota=1000, usage=900),
                   Account("slow", "pw", max_upload=150000)],
            settings={"quotaChoice": self.quota})])
        web.start()

    def tearDown(self):
        self.assertEqual(sorted(os.listdir(self.outside)), ["secret"])
        self.assertEqual(self.web.stop(), 0, self.web.output())
        for folder in (self.up, self.keep, self.users):
            self.assertFalse([n for n in os.listdir(folder) if n.startswith(".bvupload-")])

    def post(self, path, body, content_type, auth=None):
        """(status, headers, page) of one POST on its own connection."""
        c = self.web.http(timeout=30)
        try:
            headers = {"Content-Type": content_type}
            if auth:
                import base64
                headers["Authorization"] = "Basic " + base64.b64encode(auth.encode()).decode()
            c.request("POST", path, body=body, headers=headers)
            r = c.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read().decode("ascii", "replace")
        finally:
            c.close()

    def curl_upload(self, path, local, user=None, extra=()):
        cmd = ["curl", "-s", "-F", "upfile=@" + local] + list(extra) + [self.web.url(path)]
        if user:
            cmd[1:1] = ["-u", user]
        return subprocess.run(cmd, capture_output=True, timeout=60).stdout.decode("ascii", "replace")



class WebUpload(UploadEngine):
    def test_curl_upload_is_byte_exact(self):
        with tempfile.NamedTemporaryFile(suffix=".bin") as f:
            # Bytes that look like the body's own framing must land in the file as they are.
            data = os.urandom(700000) + b"\r\n--" + b"-" * 20 + b"\r\n\r\n" + os.urandom(1000)
            f.write(data)
            f.flush()
            page = self.curl_upload("/up/", f.name)
            name = os.path.basename(f.name)
            self.assertIn("<BR>File Uploaded: " + name, page)
            with open(os.path.join(self.up, name), "rb") as g:
                self.assertEqual(hashlib.sha256(g.read()).hexdigest(), hashlib.sha256(data).hexdigest())
            self.assertIn(">%s</FONT>" % name, page)  # the answer lists the new file

    def test_overwrite_needs_the_delete_right(self):
        status, _, page = self.post("/keep/", *multipart([file_part("old.txt", b"new")]))
        self.assertIn("File Upload Error: No overwrite permission.", page)
        with open(os.path.join(self.keep, "old.txt"), "rb") as f:
            self.assertEqual(f.read(), b"old")
        self.assertIn("File Uploaded: fresh.txt", self.post("/keep/", *multipart([file_part("fresh.txt", b"f")]))[2])
        # With it, a 10000-byte file replaced by 10 bytes holds exactly those 10.
        with open(os.path.join(self.up, "big.txt"), "wb") as f:
            f.write(b"x" * 10000)
        os.chmod(os.path.join(self.up, "big.txt"), 0o640)
        self.assertIn("File Uploaded: big.txt", self.post("/up/", *multipart([file_part("big.txt", b"0123456789")]))[2])
        with open(os.path.join(self.up, "big.txt"), "rb") as f:
            self.assertEqual(f.read(), b"0123456789")
        self.assertEqual(os.stat(os.path.join(self.up, "big.txt")).st_mode & 0o777, 0o640)
        # A link in the folder is replaced by the file, never written through.
        os.symlink(os.path.join(self.outside, "secret"), os.path.join(self.up, "link"))
        self.assertIn("File Uploaded: link", self.post("/up/", *multipart([file_part("link", b"mine")]))[2])
        self.assertFalse(os.path.islink(os.path.join(self.up, "link")))

    def test_names_stay_in_the_folder(self):
        cases = [("../escape.txt", "escape.txt"), ("..\\..\\win.txt", "win.txt"), ("C:\\Users\\me\\report.doc",
                 "report.doc"), ("/etc/abs.txt", "abs.txt"), ("", None), ("..", None), (".", None),
                 ("dir/..", None), ("a\x01b", None), ("sub/", None), ("g>t|?*:.txt", "g>t|?*:.txt"),
                 (">alias.txt", None)]  # a leading '>' would name a virtual folder: never reached
        for name, stored in cases:
            status, headers, page = self.post("/up/", *multipart([file_part(name, b"n")]))
            self.assertEqual(status, 200 if stored else 400, name)
            if stored:
                self.assertIn("File Uploaded: " + stored.replace(">", "&gt;"), page, name)
                self.assertTrue(os.path.exists(os.path.join(self.up, stored)), name)
            else:
                self.assertIn("File Upload Error: Invalid file name.", page, name)
                self.assertEqual(headers["connection"].lower(), "close", name)
        self.assertEqual(sorted(os.listdir(self.up)), ["abs.txt", "escape.txt", "g>t|?*:.txt", "report.doc", "win.txt"])
        # A folder of that name is not replaced.
        os.mkdir(os.path.join(self.up, "folder"))
        self.assertIn("Invalid file name.", self.post("/up/", *multipart([file_part("folder", b"n")]))[2])

    def test_fields_around_the_file(self):
        content = os.urandom(5000)
        body, ctype = multipart([('Content-Disposition: form-data; name="before"', b"field before"),
                                 file_part("mid.bin", content),
                                 ('Content-Disposition: form-data; name="after"', b"field after"),
                                 file_part("second.bin", b"a second file")])
        self.assertIn("File Uploaded: mid.bin", self.post("/up/", body, ctype)[2])
        with open(os.path.join(self.up, "mid.bin"), "rb") as f:
            self.assertEqual(f.read(), content)
        self.assertEqual(sorted(os.listdir(self.up)), ["mid.bin"])

    def test_refusals(self):
        status, headers, page = self.post("/none/", *multipart([file_part("x.txt", b"x")]))
        self.assertIn("You do not have permission to upload a file to this folder.", page)
        self.assertEqual(headers["connection"].lower(), "close")
        # A body longer than 4 GiB is judged like any other (the answer comes before it is sent).
        s = socket.create_connection(("127.0.0.1", self.web.port), timeout=10)
        s.sendall(b"POST /none/ HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                  b"Content-Length: 5000000000\r\n\r\n")
        head = s.recv(200)
        s.close()
        self.assertTrue(head.startswith(b"HTTP/1.1 403 Forbidden"), head)
        # Not a form body; a form without a file; a body cut before its closing delimiter.
        self.assertIn("Invalid file name.", self.post("/up/", b"a=1", "application/x-www-form-urlencoded")[2])
        self.assertIn("Invalid file name.", self.post("/up/", *multipart([('Content-Disposition: form-data; '
                                                                          'name="a"', b"1")]))[2])
        body, ctype = multipart([file_part("cut.txt", b"cut")])
        self.assertIn("File Upload Error: ", self.post("/up/", body[:-20], ctype)[2])
        self.assertEqual(os.listdir(self.up), [])
        # A refused upload closes its connection: the rest of its body is never read as requests.
        s = socket.create_connection(("127.0.0.1", self.web.port), timeout=10)
        body, ctype = multipart([file_part("x.txt", b"GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n" * 50)])
        s.sendall(b"POST /none/ HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\nContent-Type: " + ctype.encode() +
                  b"\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        got = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
        s.close()
        self.assertEqual(got.count(b"HTTP/1.1 "), 1)

    def test_upload_rate(self):
        data = b"s" * 450000
        started = time.time()
        status, _, page = self.post("/users/", *multipart([file_part("slow.bin", data)]), auth="slow:pw")
        self.assertIn("File Uploaded: slow.bin", page)
        # 150 KB/s; the first second's allowance and the socket buffers let part through at once,
        # while an unlimited upload takes milliseconds.
        self.assertGreater(time.time() - started, 1.0)

    def test_cut_upload_leaves_nothing(self):
        body, ctype = multipart([file_part("half.bin", os.urandom(400000))])
        s = socket.create_connection(("127.0.0.1", self.web.port), timeout=10)
        s.sendall(b"POST /up/ HTTP/1.1\r\nHost: x\r\nContent-Type: " + ctype.encode() +
                  b"\r\nContent-Length: %d\r\n\r\n" % len(body) + body[:200000])
        time.sleep(0.3)
        s.close()
        deadline = time.time() + 5
        while time.time() < deadline and os.listdir(self.up):
            time.sleep(0.05)
        self.assertEqual(os.listdir(self.up), [])


class WebUploadQuota(UploadEngine):
    quota = 1

    def test_owner_tag_and_quota(self):
        with tempfile.TemporaryDirectory() as d:
            local = os.path.join(d, "report.txt")
            with open(local, "wb") as f:
                f.write(b"r" * 5000)
            page = self.curl_upload("/users/", local, user="anna:pw")
            self.assertIn("File Uploaded: report@anna.txt", page)
            self.assertTrue(os.path.exists(os.path.join(self.users, "report@anna.txt")))
            self.assertIn(">report.txt</FONT>", page)  # shown without its tag
            # 900 of 1000 used: a body longer than the 100 bytes left is refused up front.
            status, headers, page = self.post("/users/", *multipart([file_part("tiny.txt", b"t")]), auth="bob:pw")
            self.assertEqual(status, 413)
            self.assertIn("You do not have enough quota remaining to upload a file to this folder.", page)
            self.assertEqual(headers["connection"].lower(), "close")
            self.assertFalse(os.path.exists(os.path.join(self.users, "tiny@bob.txt")))
        self.assertEqual(self.web.stop(), 0)
        with open(os.path.join(self.web.cfg, "HTTP - Main - usersgroups.ini"), "rb") as f:
            text = f.read().decode("latin-1")
        usage = dict(re.findall(r"\[(\w+)\][^\[]*?Usage Quota=(\d+)", text))
        self.assertEqual((usage["anna"], usage["bob"]), ("5000", "900"))  # the stored size, no refusal charged
        self.web.start()


if __name__ == "__main__":
    unittest.main()
