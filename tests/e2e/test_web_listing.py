"""The folder-listing page of the real web server: the whole page for a small folder
against a stored copy (sizes, dates, icons, links, a name with < " & and letters outside
ASCII), the sort queries, the rights that show the panel and the row links, the ratio
line, gzip, the page kept per account and dropped after an upload, and every link of the
pages reachable for wget -r, every link found by a strict HTML reader in a folder of
awkward names, and a file another program adds showing on the kept page once the cache's
check interval has passed."""
import gzip
import html
import html.parser
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from webserver_support import Account, Domain, EngineWeb, Folder

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "web_listing_golden.html")
ODD_NAME = 'x<y"&z\u00e9.txt'
LONG_NAME = "n" * 30 + "-" + "m" * 30 + ".txt"
# name: (size, minutes after the base time); sizes around the unit steps of the page
FILES = {"a.txt": (10240, 5), "b.bin": (10241, 1), "c.mp3": (10485760, 9), "d.jpg": (10485761, 3),
         "e.txt": (9, 7), "f.txt": (10, 2), ODD_NAME: (3, 4), LONG_NAME: (1, 8), ".hidden": (1, 0)}
BASE = 1700000000
# A folder and files whose names hold what could end an attribute or start markup, or
# what the platform the page was first made for kept out of names.
AWKWARD_FOLDER = 'it\'s "odd" & <b'
AWKWARD_FILES = {'a "b".txt': b"1", "it's.txt": b"2", "<i &amp;.txt": b"3", "two  blanks.txt": b"4",
                 "x=y&z=1.txt": b"5", "#hash?.txt": b"6", "\u00e9t\u00e9.txt": b"7", "g>t.txt": b"8",
                 "gt>.txt": b"9", "p|i*p:e.txt": b"10", " lead.txt": b"11"}
# Names no request reaches ('\\' and control characters are refused in a path, a leading
# '>' names a virtual folder): never offered.
UNREACHABLE_FILES = ["back\\slash.txt", ">angle.txt", "line\nfeed.txt"]
AWKWARD_SUB = "sub ' |?*:> folder"  # a folder under the awkward one, with a file in it
# Start-tag attributes: a name, then "=" and a value in double or single quotes or none.
ATTRIBUTE = re.compile(r"""\s*([^\s"'>/=]+)(?:\s*=\s*("[^"]*"|'[^']*'|[^\s>]*))?""")


class StrictLinks(html.parser.HTMLParser):
    """Python's HTML reader taken strictly: every attribute value must be quoted (an
    unquoted one holding "=", as "HREF=/a/?sortType=name", is a parse error that stops
    some clients' readers). Records every <a href>, every <img src>, the tags seen and
    the unquoted values."""

    def __init__(self, page):
        super().__init__(convert_charrefs=True)
        self.hrefs, self.srcs, self.tags, self.unquoted = [], [], set(), []
        self.feed(page)
        self.close()

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        raw = self.get_starttag_text()
        rest = raw[1 + len(tag):].rstrip(">").rstrip("/")
        for m in ATTRIBUTE.finditer(rest):
            if m.group(2) is not None and m.group(2)[:1] not in ("'", '"'):
                self.unquoted.append(m.group(0).strip())
        values = dict(attrs)
        if tag == "a" and "href" in values:
            self.hrefs.append(values["href"])
        if tag == "img":
            self.srcs.append(values.get("src"))


class WebListing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.environ["TZ"] = "UTC"  # the engine shows local times
        cls.web = web = EngineWeb()
        cls.home = home = web.folder("www")
        cls.files = files = web.folder("www", "files")
        cls.ro = ro = web.folder("www", "readonly")
        os.makedirs(os.path.join(files, "sub"))
        for name, (size, minutes) in FILES.items():
            path = os.path.join(files, name)
            with open(path, "wb") as f:
                if size > 100000:
                    f.truncate(size)
                else:
                    f.write(b"z" * size)
            os.utime(path, (BASE + minutes * 60, BASE + minutes * 60))
        os.utime(os.path.join(files, "sub"), (BASE, BASE))
        with open(os.path.join(ro, "r.txt"), "wb") as f:
            f.write(b"r")
        cls.awk = awk = web.folder("www", "awk")  # all rights; the awkward folder inherits them
        os.makedirs(os.path.join(awk, AWKWARD_FOLDER))
        for name, body in list(AWKWARD_FILES.items()) + [(n, b"x") for n in UNREACHABLE_FILES]:
            with open(os.path.join(awk, AWKWARD_FOLDER, name), "wb") as f:
                f.write(body)
        os.makedirs(os.path.join(awk, AWKWARD_FOLDER, AWKWARD_SUB))
        with open(os.path.join(awk, AWKWARD_FOLDER, AWKWARD_SUB, "in.txt"), "wb") as f:
            f.write(b"in")
        cls.later = later = web.folder("www", "later")  # files appear here behind the server's back
        with open(os.path.join(later, "first.txt"), "wb") as f:
            f.write(b"1")
        cls.extra = extra = web.folder("extra")  # outside the home folder: a virtual folder
        with open(os.path.join(extra, "v.txt"), "wb") as f:
            f.write(b"v")
        web.write(domains=[Domain("Default", home, paths=[
            Folder(home, {"Guest": "--d--il"}),
            Folder(files, {"Guest": "uddmril"}),
            Folder(ro, {"Guest": "-----il"}),
            Folder(awk, {"Guest": "uddmril"}),
            Folder(extra, {"Guest": "--d--il"})],
            users=[Account("anna", "pw", ratio=0.5, upload_bytes=1000, download_bytes=500)],
            settings={"Compression Max Size": 1000000})])
        web.start()

    @classmethod
    def tearDownClass(cls):
        assert cls.web.stop() == 0, cls.web.output()
        del os.environ["TZ"]

    def page(self, path, headers=None):
        status, h, body = self.web.get(path, headers=headers)
        self.assertEqual(status, 200, path)
        return body.decode("ascii")

    def names(self, page):
        return re.findall(r'<td bgcolor="#[0-9A-F]+"><A HREF="[^"]*"><FONT face="verdana" size="1">([^<]*)</FONT>', page)

    def test_page_as_stored(self):
        page = self.page("/files/")
        if os.environ.get("BV_WRITE_GOLDEN"):
            with open(GOLDEN, "w", newline="") as f:
                f.write(page)
        with open(GOLDEN, newline="") as f:
            self.assertEqual(page, f.read())
        # What the stored page shows, said plainly.
        self.assertIn("x&lt;y&quot;&amp;z&#233;.txt", page)
        self.assertIn('HREF="/files/x%3Cy%22%26z%C3%A9.txt"', page)
        self.assertIn(",'x%5C%3Cy%5C%22%5C%26z%5Cu00e9.txt')", page)  # in the page scripts
        self.assertNotIn('x<y', page)
        self.assertNotIn(".hidden", page)
        for size in ("10240B", "10KB", "10240KB", "10MB"):
            self.assertIn(">%s</FONT>" % size, page)
        self.assertIn("2023-11-14&nbsp;22:18:20", page)  # the base time + 5 minutes, UTC
        self.assertIn(LONG_NAME[:22] + ".." + LONG_NAME[-22:], page)

    def test_sort_queries(self):
        by = {q: self.names(self.page("/files/?sortType=" + q)) for q in ("name", "size", "dateTime", "type", "SIZE")}
        odd = "x&lt;y&quot;&amp;z&#233;.txt"
        long_shown = LONG_NAME[:22] + ".." + LONG_NAME[-22:]
        self.assertEqual(by["name"], ["sub", "a.txt", "b.bin", "c.mp3", "d.jpg", "e.txt", "f.txt", long_shown, odd])
        self.assertEqual(by["size"], ["sub", long_shown, odd, "e.txt", "f.txt", "a.txt", "b.bin", "c.mp3", "d.jpg"])
        self.assertEqual(by["SIZE"], by["size"])
        self.assertEqual(by["dateTime"], ["sub", "b.bin", "f.txt", "d.jpg", odd, "a.txt", "e.txt", long_shown, "c.mp3"])
        self.assertEqual(by["type"][:3], ["sub", "b.bin", "d.jpg"])
        # The whole query decides: anything more sorts by name.
        self.assertEqual(self.names(self.page("/files/?sortType=size&x=1")), by["name"])

    def test_rights_shape_the_page(self):
        full = self.page("/files/")
        self.assertIn('ENCTYPE="multipart/form-data" action="/files/"', full)
        self.assertIn("createDirectoryWindow('/files/?command=mkdir&filename=')", full)
        self.assertIn("confirmDelete('%5C/files/?command=delete&filename=','a.txt')", full)
        self.assertIn("renameFileDirectoryWindow('/files/?command=rename&filename=','&newfilename=',2,'sub')", full)
        ro = self.page("/readonly/")
        self.assertNotIn("<FORM", ro)
        self.assertNotIn("javascript:confirmDelete", ro)
        # No download right: the file is listed without links.
        self.assertIn('<IMG ALIGN="absbottom" BORDER="0" SRC="/.brisvel-icons/text.gif"></td>', ro)
        self.assertNotIn('HREF="/readonly/r.txt"', ro)
        root = self.page("/")
        self.assertNotIn("Parent Folder", root)
        self.assertNotIn("icons", re.sub(r'SRC="/\.brisvel-icons/[a-z]+\.gif"', "", root))  # no icons folder

    def test_a_strict_reader_finds_every_link_among_awkward_names(self):
        # The path as a browser sends it: blanks, quotes and "<" escaped, "'" and "&" not.
        folder = "/awk/" + urllib.parse.quote(AWKWARD_FOLDER, safe="'&") + "/"
        page = self.page(folder)
        reader = StrictLinks(page)
        self.assertEqual(reader.unquoted, [])
        # No name made markup of its own.
        self.assertLessEqual(reader.tags, {"html", "head", "title", "script", "body", "font", "table", "tr", "td",
                                           "form", "input", "br", "h2", "a", "img"})
        links = [h for h in reader.hrefs if not h.startswith("javascript:")]
        named = "/awk/" + AWKWARD_FOLDER + "/"  # what the folder's links name, decoded
        for order in ("name", "size", "dateTime", "type"):
            self.assertIn(named + "?sortType=" + order, [urllib.parse.unquote(h) for h in links])
        self.assertIn(named.rstrip("/") + "/..", [urllib.parse.unquote(h) for h in links])
        self.assertEqual(set(reader.srcs) - {"/.brisvel-icons/%s.gif" % i for i in ("folder", "text")}, set())
        # Every entry's link (icon and name) names it, and leads to it.
        by_name = {}
        for h in links:
            path = urllib.parse.unquote(h)
            if path.startswith("/awk/" + AWKWARD_FOLDER + "/") and "?" not in h and not h.endswith("/.."):
                by_name.setdefault(path[len("/awk/" + AWKWARD_FOLDER + "/"):], []).append(h)
        self.assertEqual(sorted(by_name), sorted(list(AWKWARD_FILES) + [AWKWARD_SUB + "/"]))
        for word in ("slash.txt", "angle.txt", "feed.txt"):  # not even as text
            self.assertNotIn(word, page)
        for name, body in AWKWARD_FILES.items():
            self.assertEqual(len(by_name[name]), 2, name)
            status, _, got = self.web.get(by_name[name][0])
            self.assertEqual((status, got), (200, body), name)
        sub = by_name[AWKWARD_SUB + "/"][0]
        self.assertEqual(self.web.get(sub)[0], 200)
        self.assertEqual(self.web.get(sub + "in.txt")[::2], (200, b"in"))  # its rights are the folder's
        # The rename and delete links of each row, whole.
        scripts = [h for h in reader.hrefs if h.startswith("javascript:")]
        self.assertEqual(len(scripts), 2 * (len(AWKWARD_FILES) + 1))
        for s in scripts:
            self.assertRegex(s, r"^javascript:(renameFileDirectoryWindow|confirmDelete)\('[^']*'(,'[^']*'|,[12])*\)$")

    def test_virtual_folder(self):
        root = self.page("/")
        self.assertIn('<A HREF="/%3Eextra/"><FONT face="verdana" size="1">&gt;extra</FONT>', root)
        self.assertIn("Virtual&nbsp;Folder", root)
        self.assertIn('HREF="/%3Eextra/v.txt"', self.page("/%3Eextra/"))
        self.assertEqual(self.web.get("/%3Eextra/v.txt")[2], b"v")

    def test_ratio_line(self):
        import base64
        auth = {"Authorization": "Basic " + base64.b64encode(b"anna:pw").decode()}
        page = self.page("/files/", headers=auth)
        self.assertIn("<BR>User anna is set an U/D ratio of 1/2 and has uploaded 1KB and downloaded 1KB."
                      "<BR>Your download credit: 1KB. <A HREF=\"http://127.0.0.1:%d/files/\">Recalculate</A>"
                      % self.web.port, page)
        self.assertNotIn("U/D ratio", self.page("/files/"))

    def test_gzip(self):
        status, headers, body = self.web.get("/files/", headers={"Accept-Encoding": "gzip"})
        self.assertEqual(headers.get("content-encoding"), "gzip")
        self.assertEqual(gzip.decompress(body).decode(), self.page("/files/"))

    def test_file_operations_drop_the_kept_page(self):
        self.page("/readonly/?sortType=type")
        self.page("/files/?sortType=type")
        status, _, body = self.web.get("/files/?command=mkdir&fileName=made")
        self.assertIn("made", self.page("/files/?sortType=type"))
        self.web.get("/files/?command=rmdir&fileName=made")
        self.assertNotIn(">made<", self.page("/files/?sortType=type"))

    def test_a_file_added_by_another_program_shows_after_the_check_interval(self):
        # The kept page is checked against the folder every 4 s at most: asked again and
        # again, it must show the new file soon after (never a page kept for ever).
        self.assertIn(">first.txt<", self.page("/later/"))
        self.assertIn(">first.txt<", self.page("/later/"))  # from the cache
        with open(os.path.join(self.later, "second.txt"), "wb") as f:
            f.write(b"2")
        deadline = time.monotonic() + 30
        page = ""
        while time.monotonic() < deadline and ">second.txt<" not in page:
            time.sleep(0.5)
            page = self.page("/later/")
        self.assertIn(">second.txt<", page)
        self.assertEqual(self.web.get("/later/second.txt")[2], b"2")

    def test_wget_reaches_every_link(self):
        with tempfile.TemporaryDirectory() as out:
            r = subprocess.run(["wget", "-r", "-np", "-nv", "-e", "robots=off", "-P", out, self.web.url("/")],
                               capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr[-2000:])
            got = set()
            for folder, _, names in os.walk(out):
                got |= {os.path.relpath(os.path.join(folder, n), out).split(os.sep, 1)[1] for n in names}
        for name in FILES:
            if not name.startswith("."):
                self.assertIn("files/" + name, got)
        for icon in ("folder", "text", "binary", "image", "sound"):
            self.assertIn(".brisvel-icons/%s.gif" % icon, got)
        self.assertIn("files/index.html?sortType=size", got)
        self.assertIn(">extra/v.txt", got)



# Folder names that a URL path must encode, or that a client may send as they are: each
# folder holds in.txt (its name as content) and a folder "x=y;z&k" holding deep.txt.
NAMES = ["a&b", "x=y;z", "50% off", "100%", "%41", "#tag", "why?", 'say "hi"', "<b>", "caf\u00e9", "&amp;", "a+b",
         " lead", "it's", "semi;"]
SUB = "x=y;z&k"


class ListingPaths(unittest.TestCase):
    """A folder's listing page is the same whatever form of its path a client sends (raw
    '&', ';', '=', '"', '<', bytes outside ASCII, or percent-encoded): the heading shows the
    decoded path, and every link of the page, followed as clients follow it, leads back to
    the item it names; the page kept for one form is the right one for the others, and
    wget2 fetches every file below."""

    @classmethod
    def setUpClass(cls):
        cls.web = web = EngineWeb()
        home = web.folder("www")
        for name in NAMES:
            with open(os.path.join(web.folder("www", "names", name), "in.txt"), "wb") as f:
                f.write(name.encode())
            with open(os.path.join(web.folder("www", "names", name, SUB), "deep.txt"), "wb") as f:
                f.write(b"deep:" + name.encode())
        web.write(domains=[Domain("Default", home, paths=[Folder(home, {"Guest": "--d--il"})])])
        web.start()

    @classmethod
    def tearDownClass(cls):
        assert cls.web.stop() == 0, cls.web.output()

    def get(self, target):
        """(status, body) of a GET whose request target is sent byte for byte; a redirect
        (a folder asked for without its '/') is followed as clients follow it."""
        answer = self.web.raw(b"GET " + target + b" HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
        head, _, body = answer.partition(b"\r\n\r\n")
        status = int(head.split(b" ")[1])
        if status in (301, 302):
            location = re.search(rb"\r\nLocation: *([^\r]*)", head).group(1)
            return self.get(re.sub(rb"^https?://[^/]*", b"", location))
        return status, body

    def heading(self, page):
        """The folder the page says it lists (its title's path, decoded)."""
        return html.unescape(re.search(r"<TITLE>[^<]* : ([^<]*)</TITLE>", page).group(1))

    def listing(self, target, folder):
        status, body = self.get(target)
        self.assertEqual(status, 200, target)
        page = body.decode("ascii")
        self.assertEqual(self.heading(page), folder, target)
        self.assertIn("<H2>Folder Listing.. : %s</H2>" % re.search(r"<TITLE>[^<]* : ([^<]*)</TITLE>", page).group(1),
                      page)
        return page

    def test_every_form_of_a_path_gets_the_same_page_whose_links_lead_back(self):
        for name in NAMES:
            with self.subTest(name=name):
                folder = "/names/%s/" % name
                # As it may go raw ('#', '?', '%' and blanks cannot), as clients that decode
                # the page's links send it, and wholly encoded; the raw form asks first.
                forms = [self.raw_form(name), ("/names/%s/" % urllib.parse.quote(name, safe="&;=+'")).encode(),
                         ("/names/%s/" % urllib.parse.quote(name, safe="")).encode()]
                for query in (b"?sortType=size", b""):
                    pages = [self.listing(form + query, folder) for form in forms]
                    self.assertEqual(pages[1:], pages[:1] * 2, query)
                hrefs = [h for h in StrictLinks(pages[0]).hrefs if not h.startswith("javascript:")]
                self.assertEqual(len(hrefs), 4 + 1 + 2 * 2, hrefs)  # sort links, parent, two per entry
                for href in hrefs:
                    target = href.encode("ascii")
                    if "?sortType=" in href:
                        self.listing(target, folder)
                    elif href.endswith("/.."):
                        self.listing(target, "/names/")
                    elif href.endswith("/"):
                        sub = self.listing(target, folder + SUB + "/")
                        deep = [h for h in StrictLinks(sub).hrefs if h.endswith("deep.txt")]
                        self.assertEqual(self.get(deep[0].encode("ascii")), (200, b"deep:" + name.encode()), deep)
                    else:
                        self.assertEqual(self.get(target), (200, name.encode()), href)

    def raw_form(self, name):
        """The folder's path with every byte that may go as it is left so."""
        return b"/names/" + "".join(urllib.parse.quote(c) if c in " #?%" else c for c in name).encode() + b"/"

    def test_wget2_fetches_every_file_below(self):
        if not shutil.which("wget2"):
            self.skipTest("no wget2")
        # The pages first asked for in their raw forms, as a browser may have, are those kept.
        for name in NAMES:
            for query in (b"", b"?sortType=name", b"?sortType=size", b"?sortType=dateTime", b"?sortType=type"):
                self.assertEqual(self.get(self.raw_form(name) + query)[0], 200)
        with tempfile.TemporaryDirectory() as out:
            r = subprocess.run(["wget2", "-r", "-np", "-nv", "--robots=off", "-P", out, self.web.url("/names/")],
                               capture_output=True, text=True, timeout=300)
            got = [n for _, _, names in os.walk(out) for n in names]
        self.assertEqual((got.count("in.txt"), got.count("deep.txt")), (len(NAMES), len(NAMES)), r.stderr[-3000:])
        self.assertEqual(r.returncode, 0, r.stderr[-3000:])


if __name__ == "__main__":
    unittest.main()
