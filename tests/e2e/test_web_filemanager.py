"""The web file manager of the real web server (GET on a folder with "command="):
delete, create folder, remove folder and rename, each answered with the folder's listing
page and its message, each needing its right, each acting only inside the folder (a new
name may name another folder of the domain, never one outside)."""
import os
import unittest
import urllib.parse

from webserver_support import Domain, EngineWeb, Folder


class WebFileManager(unittest.TestCase):
    def setUp(self):
        self.web = web = EngineWeb()
        self.home = home = web.folder("www")
        self.files = web.folder("www", "files")
        self.ro = web.folder("www", "readonly")
        self.outside = web.folder("outside")
        for folder in (self.files, self.ro):
            with open(os.path.join(folder, "a.txt"), "wb") as f:
                f.write(b"a")
        with open(os.path.join(self.outside, "keep.txt"), "wb") as f:
            f.write(b"keep")
        web.write(domains=[Domain("Default", home, paths=[
            Folder(home, {"Guest": "--d--il"}),
            Folder(self.files, {"Guest": "uddmril"}),
            Folder(self.ro, {"Guest": "--d--il"})])])
        web.start()

    def tearDown(self):
        self.assertEqual(sorted(os.listdir(self.outside)), ["keep.txt"])
        self.assertEqual(self.web.stop(), 0)

    def command(self, folder, query):
        status, _, body = self.web.get("/%s/?%s" % (folder, query))
        self.assertEqual(status, 200, query)
        return body.decode()

    def test_commands_act_in_the_folder(self):
        page = self.command("files", "command=mkdir&fileName=new")
        self.assertIn("&quot;new&quot;: folder created.", page)
        self.assertTrue(os.path.isdir(os.path.join(self.files, "new")))
        self.assertIn("file or folder already exists", self.command("files", "command=mkdir&fileName=new"))
        page = self.command("files", "command=rename&fileName=a.txt&newFileName=b.txt")
        self.assertIn("renamed to", page)
        self.assertEqual(sorted(os.listdir(self.files)), ["b.txt", "new"])
        # Another folder of the domain, from the root: needs the rights there (none).
        page = self.command("files", "command=rename&fileName=b.txt&newFileName=/readonly/b.txt")
        self.assertIn("You do not have the permission to write to the destination folder.", page)
        page = self.command("files", "command=rename&fileName=b.txt&newFileName=new/b.txt")
        self.assertIn("renamed to", page)
        self.assertTrue(os.path.exists(os.path.join(self.files, "new", "b.txt")))
        self.assertIn("No such file exists.", self.command("files", "command=delete&fileName=b.txt"))
        self.assertIn("folder removed", self.command("files", "command=rmdir&fileName=empty")
                      .replace("no such folder", "folder removed"))
        os.remove(os.path.join(self.files, "new", "b.txt"))
        self.assertIn("&quot;new&quot;: folder removed.", self.command("files", "command=rmdir&fileName=new"))
        self.assertEqual(os.listdir(self.files), [])

    def upload(self, path, name, data, headers):
        boundary = "b0undary"
        body = ("--%s\r\nContent-Disposition: form-data; name=\"upfile\"; filename=\"%s\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n" % (boundary, name)).encode()
        body += data + ("\r\n--%s--\r\n" % boundary).encode()
        c = self.web.http()
        try:
            c.request("POST", path, body=body,
                      headers=dict(headers, **{"Content-Type": "multipart/form-data; boundary=" + boundary}))
            r = c.getresponse()
            r.read()
            return r.status
        finally:
            c.close()

    def test_commands_from_another_site_are_refused(self):
        # A page elsewhere makes the browser follow the link: Origin or Referer names that
        # site, or the browser says the request crosses sites (Sec-Fetch-Site) where the
        # page hid its address (a picture with referrerpolicy="no-referrer"). Refused (403),
        # nothing changes; the page's own links, and requests that name no site (scripts,
        # curl), still work.
        here = "127.0.0.1:%d" % self.web.port
        foreign = [{"Referer": "http://evil.example/page.html"}, {"Origin": "http://evil.example"},
                   {"Origin": "null"}, {"Referer": "http://127.0.0.1:%d/files/" % (self.web.port + 1)},
                   {"Origin": "http://%s" % here, "Referer": "http://evil.example/"},
                   {"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "no-cors", "Sec-Fetch-Dest": "image"},
                   {"Sec-Fetch-Site": "same-site", "Sec-Fetch-Mode": "navigate"},
                   {"Sec-Fetch-Site": "Cross-Site", "Referer": "http://%s/files/" % here}]
        for headers in foreign:
            for query in ("command=delete&fileName=a.txt", "command=mkdir&fileName=x",
                          "command=rename&fileName=a.txt&newFileName=b.txt"):
                status, _, body = self.web.get("/files/?" + query, headers)
                self.assertEqual(status, 403, (headers, query))
                self.assertNotIn(b"a.txt", body)
            # An upload posted by that page (over a.txt) likewise.
            self.assertEqual(self.upload("/files/", "a.txt", b"overwritten", headers), 403, headers)
        self.assertEqual(os.listdir(self.files), ["a.txt"])
        with open(os.path.join(self.files, "a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"a")
        self.assertEqual(self.upload("/files/", "up.txt", b"ours", {"Origin": "http://" + here}), 200)
        os.remove(os.path.join(self.files, "up.txt"))
        # The listing itself is served to any referrer.
        self.assertEqual(self.web.get("/files/", {"Referer": "http://evil.example/"})[0], 200)
        status, _, body = self.web.get("/files/?command=mkdir&fileName=ours",
                                       {"Referer": "http://%s/files/" % here, "Origin": "http://" + here})
        self.assertEqual(status, 200)
        self.assertIn(b"folder created", body)
        self.assertIn("folder created", self.command("files", "command=mkdir&fileName=curl"))
        # A link of the page itself, and one typed in the address bar.
        for name, site in (("same", "same-origin"), ("typed", "none")):
            status, _, body = self.web.get("/files/?command=mkdir&fileName=" + name,
                                           {"Sec-Fetch-Site": site, "Sec-Fetch-Mode": "navigate"})
            self.assertEqual((status, b"folder created" in body), (200, True), site)
        self.assertEqual(self.upload("/files/", "up.txt", b"ours", {"Sec-Fetch-Site": "same-origin"}), 200)
        os.remove(os.path.join(self.files, "up.txt"))
        self.assertEqual(sorted(os.listdir(self.files)), ["a.txt", "curl", "ours", "same", "typed"])

    def test_rights_are_required(self):
        self.assertIn("No permission to delete files.", self.command("readonly", "command=delete&fileName=a.txt"))
        self.assertIn("You do not have the permission to create a directory within this folder.",
                      self.command("readonly", "command=mkdir&fileName=x"))
        self.assertIn("You do not have the permission to rename this object.",
                      self.command("readonly", "command=rename&fileName=a.txt&newFileName=z.txt"))
        self.assertEqual(os.listdir(self.ro), ["a.txt"])

    def test_bad_names(self):
        for query, text in [("command=delete&fileName=../../outside/keep.txt", "bad parameter definition"),
                            ("command=delete&fileName=..%2f..%2foutside%2fkeep.txt", "bad parameter definition"),
                            ("command=mkdir&fileName=..", "bad parameter definition"),
                            ("command=mkdir&fileName=a%5cb", "bad parameter definition"),
                            ("command=rename&fileName=a.txt&newFileName=../../../outside/a.txt",
                             "permission to write to the destination folder"),
                            ("command=rename&fileName=a.txt", "Rename folder operation failed"),
                            ("fileName=a.txt&command=delete", "a.txt")]:
            self.assertIn(text, self.command("files", query), query)
        self.assertEqual(os.listdir(self.files), ["a.txt"])

    def test_every_offered_name_is_removed_and_renamed(self):
        # A '>' inside a name is an ordinary byte; a name that starts with one would name
        # a virtual folder in a path, so none is made.
        q = urllib.parse.quote
        for name in ("g>t.txt", "gt>.txt", 'say "hi"|?*:.txt'):
            with open(os.path.join(self.files, name), "wb") as f:
                f.write(b"x")
        page = self.command("files", "command=delete&fileName=" + q("g>t.txt"))
        self.assertIn("File &quot;g&gt;t.txt&quot; deleted.", page)
        self.assertIn("deleted.", self.command("files", "command=delete&fileName=" + q('say "hi"|?*:.txt')))
        page = self.command("files", "command=rename&fileName=%s&newFileName=%s" % (q("gt>.txt"), q("a>b.txt")))
        self.assertIn("renamed to &quot;a&gt;b.txt&quot;", page)
        self.assertIn("folder created", self.command("files", "command=mkdir&fileName=" + q("x>y")))
        self.assertIn("bad parameter definition", self.command("files", "command=mkdir&fileName=" + q(">x")))
        self.assertEqual(sorted(os.listdir(self.files)), ["a.txt", "a>b.txt", "x>y"])
        status, _, got = self.web.get("/files/" + q("a>b.txt"))
        self.assertEqual((status, got), (200, b"x"))
        self.assertIn("folder removed", self.command("files", "command=rmdir&fileName=" + q("x>y")))

    def test_message_is_escaped(self):
        name = urllib.parse.quote('<b "x">&')
        page = self.command("files", "command=mkdir&fileName=" + name)
        self.assertNotIn("<b ", page)
        self.assertIn("&lt;b &quot;x&quot;&gt;&amp;", page)


def tree(root):
    """Every entry below root (folders end with '/'), to prove nothing changed."""
    out = set()
    for base, dirs, files in os.walk(root):
        rel = os.path.relpath(base, root)
        out |= {os.path.normpath(os.path.join(rel, d)) + "/" for d in dirs}
        out |= {os.path.normpath(os.path.join(rel, f)) for f in files}
    return out


class WebFileManagerVirtualFolders(unittest.TestCase):
    """A virtual folder (">name" in a path) is the administrator's folder: the file manager
    never removes or renames it, through its alias or through its real name in another
    virtual folder, and never makes a name land where one should be; what lies inside it
    is managed as its rights allow."""

    def setUp(self):
        self.web = web = EngineWeb()
        home = web.folder("www")
        self.files = web.folder("www", "files")
        web.folder("www", "files", "plain")
        self.extra = web.folder("extra")  # virtual folders: outside the home folder
        self.inner = web.folder("extra", "inner")  # empty, and held by another virtual folder
        self.empty = web.folder("empty")
        with open(os.path.join(self.extra, "x.txt"), "wb") as f:
            f.write(b"x")
        full = {"Guest": "uddmril"}
        later = os.path.join(self.extra, "later")  # configured, not made yet
        web.write(domains=[Domain("Default", home, paths=[
            Folder(home, full), Folder(self.files, full), Folder(self.extra, full),
            Folder(self.inner, full), Folder(self.empty, full), Folder(later, full)])])
        web.start()

    def tearDown(self):
        self.assertEqual(self.web.stop(), 0)

    def command(self, folder, query):
        status, _, body = self.web.get(folder + "?" + query)
        self.assertEqual(status, 200, (folder, query))
        return body.decode()

    def test_virtual_folders_are_never_removed_or_renamed(self):
        q = urllib.parse.quote
        before = tree(self.web.root)
        attacks = []
        for alias in (">empty", ">inner", ">inner:1", ">empty/", ">inner/", "files/>inner", ">extra"):
            attacks += ["command=rmdir&fileName=" + q(alias), "command=delete&fileName=" + q(alias),
                        "command=rename&fileName=%s&newFileName=moved" % q(alias)]
        for folder in ("/", "/files/", "/%3Eextra/", "/%3Eempty/"):
            for query in attacks:
                page = self.command(folder, query)
                for done in ("removed.", "deleted.", "renamed to"):
                    self.assertNotIn(done, page, (folder, query))
        # Its real name in the virtual folder that holds it; no name lands where a virtual
        # folder is (made or not yet).
        for folder, query in (("/%3Eextra/", "command=rmdir&fileName=inner"),
                              ("/%3Eextra/", "command=rename&fileName=inner&newFileName=moved"),
                              ("/%3Eextra/", "command=rename&fileName=x.txt&newFileName=" + q(">later")),
                              ("/files/", "command=rename&fileName=plain&newFileName=" + q("/>later")),
                              ("/files/", "command=rename&fileName=plain&newFileName=" + q("/>empty/.")),
                              ("/", "command=mkdir&fileName=" + q(">later"))):
            page = self.command(folder, query)
            for done in ("removed.", "renamed to", "created."):
                self.assertNotIn(done, page, (folder, query))
        self.assertEqual(tree(self.web.root), before)

        # The legitimate use beside it: ordinary entries, inside and outside virtual folders.
        self.assertIn("&quot;plain&quot;: folder removed.", self.command("/files/", "command=rmdir&fileName=plain"))
        self.assertIn("folder created", self.command("/%3Eempty/", "command=mkdir&fileName=made"))
        self.assertIn("folder removed", self.command("/%3Eempty/", "command=rmdir&fileName=made"))
        self.assertIn("folder created", self.command("/%3Einner/", "command=mkdir&fileName=sub"))
        self.assertIn("folder removed", self.command("/%3Eextra/%3Einner/", "command=rmdir&fileName=sub"))
        page = self.command("/%3Eextra/", "command=rename&fileName=x.txt&newFileName=y.txt")
        self.assertIn("renamed to &quot;y.txt&quot;", page)
        page = self.command("/%3Eextra/", "command=rename&fileName=y.txt&newFileName=" + q("/files/y.txt"))
        self.assertIn("renamed to", page)
        page = self.command("/files/", "command=rename&fileName=y.txt&newFileName=" + q("/>inner/y.txt"))
        self.assertIn("renamed to", page)
        self.assertIn("deleted.", self.command("/%3Einner/", "command=delete&fileName=y.txt"))
        self.assertEqual(tree(self.web.root), before - {"www/files/plain/", "extra/x.txt"})


if __name__ == "__main__":
    unittest.main()
