"""Pages the real web server writes itself (folder listings, plain and compressed, the page
that answers a file command, the built-in 401 and 404 pages) say that their text is UTF-8,
in the Content-Type of the answer; the administrator's own files, a custom error page among
them, keep the type of their extension. A reader of IRIs takes the escaped bytes of a link
as text in the character set its page declares (windows-1252 when it declares none, as the
HTML standard allows): such a reader, and wget2, reach every file of a tree whose folders
and files have names beyond ASCII."""
import base64
import gzip
import html
import html.parser
import os
import shutil
import subprocess
import tempfile
import unittest
import urllib.parse

from webserver_support import Account, Domain, EngineWeb, Folder

PAGE_TYPE = "text/html; charset=utf-8"
# The tree the reader walks, by path under /tree/: each file holds its own path.
TREE = ["caf\u00e9/men\u00fc.txt", "caf\u00e9/na\u00efve/\u00fcber uns.txt", "caf\u00e9/plain.txt",
        "\u65e5\u672c\u8a9e/\u6587\u66f8.txt", "plain/r\u00e9sum\u00e9.txt", "plain/deep/\u00e9t\u00e9/x.txt",
        "top.txt", "\u00c5ngstr\u00f6m.txt"]


class Links(html.parser.HTMLParser):
    def __init__(self, page):
        super().__init__(convert_charrefs=True)
        self.hrefs = []
        self.feed(page)
        self.close()

    def handle_starttag(self, tag, attrs):
        href = dict(attrs).get("href")
        if tag == "a" and href:
            self.hrefs.append(href)


def declared_charset(content_type):
    for part in content_type.split(";")[1:]:
        name, _, value = part.strip().partition("=")
        if name.lower() == "charset":
            return value.strip('"')
    return None


def request_path(href, charset):
    """A link as a reader of IRIs sends it: its escaped bytes are text in the page's
    character set, sent again as UTF-8 escapes."""
    return urllib.parse.quote(urllib.parse.unquote(href, encoding=charset, errors="replace"),
                              safe="/:@!$&'()*+,;=?")


class PageCharsets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.web = web = EngineWeb()
        home = web.folder("www")
        for name in TREE:
            cls.write(os.path.join(home, "tree", name), name.encode())
        cls.write(os.path.join(home, "page.html"), b"<html>the administrator's page</html>")
        cls.write(os.path.join(home, "private", "secret.txt"), b"the secret")
        os.makedirs(os.path.join(home, "made"))
        pages = web.folder("pages")
        cls.write(os.path.join(pages, "missing.html"), b"<html>custom missing page</html>")
        custom = web.folder("custom")
        paths = [Folder(home), Folder(os.path.join(home, "made"), {"Guest": "--dm-il"}),
                 Folder(os.path.join(home, "private"), {"Guest": "--d--il", "anna": "--d--il"}, auth=True)]
        web.write(domains=[
            Domain("Default", home, users=[Account("anna", "pw")], paths=paths),
            Domain("custom.example", custom, paths=[Folder(custom)],
                   settings={"WebServerError404Answer": os.path.join(pages, "missing.html")})])
        web.start()

    @classmethod
    def tearDownClass(cls):
        assert cls.web.stop() == 0, cls.web.output()

    @staticmethod
    def write(path, data):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def read_page(self, path, headers=None):
        """(status, Content-Type, the body decoded as the answer declares, that charset)."""
        status, h, body = self.web.get(path, headers)
        if h.get("content-encoding") == "gzip":
            body = gzip.decompress(body)
        content_type = h.get("content-type", "")
        charset = declared_charset(content_type) or "windows-1252"
        return status, content_type, body.decode(charset, "replace"), charset

    def test_a_reader_reaches_every_file_of_a_tree_with_names_beyond_ascii(self):
        fetched, folders, types = {}, ["/tree/"], set()
        while folders:
            folder = folders.pop()
            status, content_type, page, charset = self.read_page(folder)
            if status != 200:
                continue
            types.add(content_type)
            for href in Links(page).hrefs:
                target = urllib.parse.urljoin(folder, request_path(href, charset))
                # Rows only: the folder's own sort links and the way up are not followed.
                if "?" in target or not target.startswith(folder) or target == folder:
                    continue
                if target.endswith("/"):
                    folders.append(target)
                else:
                    status, _, body = self.web.get(target)
                    if status == 200:
                        fetched[urllib.parse.unquote(target)] = body
        self.assertEqual(types, {PAGE_TYPE})
        self.assertEqual(sorted(fetched), sorted("/tree/" + name for name in TREE))
        for path, body in fetched.items():
            self.assertEqual(body.decode(), path[len("/tree/"):])

    @unittest.skipUnless(shutil.which("wget2"), "wget2 missing")
    def test_wget2_mirrors_the_tree(self):
        with tempfile.TemporaryDirectory() as out:
            r = subprocess.run(["wget2", "-r", "-np", "-nH", "-q", "--robots=off", "--max-threads=1", "-P", out,
                                self.web.url("/tree/")], capture_output=True, timeout=300)
            got = {}
            for folder, _, files in os.walk(os.path.join(out, "tree")):
                for name in files:
                    path = os.path.relpath(os.path.join(folder, name), os.path.join(out, "tree"))
                    if "?" not in path and name != "index.html":
                        with open(os.path.join(folder, name), "rb") as f:
                            got[path] = f.read()
        self.assertEqual(sorted(got), sorted(TREE), r.stderr.decode("utf-8", "replace")[-2000:])
        for path, body in got.items():
            self.assertEqual(body, path.encode())

    def test_each_answer_says_the_type_of_its_text(self):
        anna = {"Authorization": "Basic " + base64.b64encode(b"anna:pw").decode()}
        custom = {"Host": "custom.example"}
        rows = [  # (path, request headers, status, Content-Type, a text the page shows)
            # pages the server writes
            ("/tree/caf%C3%A9/", {}, 200, PAGE_TYPE, "men\u00fc.txt"),
            ("/tree/caf%C3%A9/", {"Accept-Encoding": "gzip"}, 200, PAGE_TYPE, "na\u00efve"),
            ("/made/?command=mkdir&fileName=neu%20%C3%BC", {}, 200, PAGE_TYPE, '"neu \u00fc": folder created.'),
            ("/made/?command=rmdir&fileName=k%C3%A9in", {}, 200, PAGE_TYPE, "permission to delete a directory"),
            ("/tree/m%C3%BCssing.txt", {}, 404, PAGE_TYPE, "/tree/m%C3%BCssing.txt"),
            ("/private/secret.txt", {}, 401, PAGE_TYPE, "401"),
            ("/private/", anna, 200, PAGE_TYPE, "secret.txt"),
            # the administrator's files, a custom error page among them
            ("/page.html", {}, 200, "text/html", "the administrator's page"),
            ("/tree/top.txt", {}, 200, "text/plain", "top.txt"),
            ("/nothing-here", custom, 404, "text/html", "custom missing page"),
        ]
        for path, headers, status, content_type, text in rows:
            with self.subTest(path=path, headers=headers):
                got, got_type, page, _ = self.read_page(path, headers)
                self.assertEqual((got, got_type), (status, content_type))
                self.assertIn(text, html.unescape(page).replace("\xa0", " "))
                head = self.web.get(path, headers, method="HEAD")
                self.assertEqual((head[0], head[1].get("content-type")), (status, content_type))
        self.assertTrue(os.path.isdir(os.path.join(self.web.folder("www"), "made", "neu \u00fc")))


if __name__ == "__main__":
    unittest.main()
