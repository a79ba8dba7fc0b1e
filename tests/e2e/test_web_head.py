"""HEAD against the real web server: for every form of path (file, file named with a
trailing slash, folder with and without its slash, protected folder, folder without
download right, forbidden folder, missing document, ranges, a spent ratio credit) the
answer has the GET's status and headers, Content-Length included, and no body; a HEAD
runs no file command."""
import base64
import os
import unittest

from webserver_support import Account, Domain, EngineWeb, Folder


class HeadAsGet(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.web = web = EngineWeb()
        cls.home = home = web.folder("www")
        files = {"a.txt": b"0123456789" * 10, "big.txt": b"x" * 500, "sub/index.html": b"<p>sub</p>",
                 "empty/.keep": b"", "private/index.html": b"<p>the protected default page</p>",
                 "nodl/secret.txt": b"listed, not downloaded", "none/x.txt": b"x"}
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(home, name)), exist_ok=True)
            with open(os.path.join(home, name), "wb") as f:
                f.write(data)
        users = [Account("anna", "pw"), Account("rat", "pw", ratio=1, upload_bytes=100)]
        web.write(domains=[Domain("Default", home, users=users, paths=[
            Folder(home, {"Guest": "--dm-il", "rat": "--d--il"}),
            Folder(os.path.join(home, "private"), {"Guest": "--d--il", "anna": "--d--il"}, auth=True),
            Folder(os.path.join(home, "nodl"), {"Guest": "------l"}),
            Folder(os.path.join(home, "none"), {"anna": "--d--il"})])])
        web.start()

    @classmethod
    def tearDownClass(cls):
        assert cls.web.stop() == 0, cls.web.output()

    @staticmethod
    def basic(user, password):
        return {"Authorization": "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()}

    def test_head_answers_as_get_less_the_body(self):
        cases = [("/a.txt", {}), ("/a.txt?x=1", {}), ("/a.txt/", {}), ("/missing.txt", {}), ("/sub", {}), ("/sub/", {}),
                 ("/empty/", {}), ("/private", {}), ("/private/", {}), ("/private/index.html", {}),
                 ("/private/", self.basic("anna", "pw")), ("/nodl", {}), ("/nodl/", {}),
                 ("/nodl/secret.txt", {}), ("/none/", {}), ("/none/x.txt", {}), ("/%2e%2e/www/a.txt", {}),
                 ("/big.txt", self.basic("rat", "pw")), ("/a.txt", {"Range": "bytes=0-1"}),
                 ("/a.txt", {"Range": "bytes=0-1,5-6"}), ("/a.txt", {"Range": "bytes=500-600"})]
        for path, headers in cases:
            with self.subTest(path=path, headers=headers):
                status, h, body = self.web.get(path, headers)
                got, head = self.web.head_like_get(path, headers)
                self.assertEqual(head, got)
                self.assertEqual(self.web.get(path, headers, method="HEAD")[2], b"")
                self.assertEqual(int(h.get("content-length", "0")), len(body))

    def test_head_runs_no_file_command(self):
        status, h, _ = self.web.get("/sub/?command=mkdir&fileName=made", method="HEAD")
        self.assertEqual(status, 200)
        self.assertEqual(h["content-type"], "text/html; charset=utf-8")
        self.assertFalse(os.path.exists(os.path.join(self.home, "sub", "made")))
        self.assertEqual(self.web.get("/sub/?command=mkdir&fileName=made")[0], 200)
        self.assertTrue(os.path.isdir(os.path.join(self.home, "sub", "made")))


if __name__ == "__main__":
    unittest.main()
