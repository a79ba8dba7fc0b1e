"""Nothing stored or moved through FTP becomes a script that a web server of the same
engine runs. One engine runs an FTP server and a web server over the same folders; a
library whose constructor records every load shows without doubt whether the engine
loaded what a client sent. STOR, APPE and RNTO of a name that would run where it lands
(in an extension or CGI folder, also through a link or under a name with '|', '*' or
'?'; an extension mapped to an interpreter), and folder moves that would bring a script
folder or such a name under a web server, are refused as names the folder does not take
("501 Invalid Parameter") and change nothing. The same names elsewhere, harmless names,
links out of a script folder, STOU and moves that bring no script along are taken, and
the administrator's own scripts still run. A name moved into a folder while another
connection moves the folder never slips past the folder's judgement."""
import os
import shutil
import sys
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from ftpserver_support import Account, EngineFtp, logged_in, rights, wait_port  # noqa: E402
from webserver_support import SERVER, Domain, EngineWeb, Folder, LoadMarker  # noqa: E402

REFUSED = "501 Invalid Parameter"
TOOL = b'print "Content-Type: text/plain\\n\\ntool ran";\n'


class FtpAndWeb(unittest.TestCase):
    """An engine with the FTP server and the web server "Main": bob's FTP home is `home`,
    the web domain's folders those of domain()."""

    @classmethod
    def layout(cls, web):
        """(FTP home, web Domain, stored script settings) of the class."""
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        cls.web = web = EngineWeb()
        markers = os.path.join(web.cfg, "markers")
        os.makedirs(markers)
        cls.marker = LoadMarker(markers)
        cls.home, domain = cls.layout(web)
        EngineFtp.write(web, [Account("bob", "pw", home=cls.home + "/", folders=[(rights("gplcmdri"), cls.home + "/")])])
        cls.ftp_port = web.port
        web.write(domains=[domain], ftp_servers=[SERVER])
        web.start()
        wait_port(cls.ftp_port, web.proc, "FTP server")

    @classmethod
    def tearDownClass(cls):
        cls.web.finish()

    def login(self):
        return logged_in(self, self.ftp_port)

    def stor(self, r, command, data=None):
        """The final reply of an upload command (the library unless data says otherwise)."""
        return r.transfer(command, self.marker.library if data is None else data)[0]

    def rename(self, r, old, new):
        reply = r.cmd("RNFR " + old)
        self.assertTrue(reply.startswith("350"), (old, reply))
        return r.cmd("RNTO " + new)

    def fetch(self, path):
        status, _, body = self.web.get(urllib.parse.quote(path))
        return status, body

    def files_below(self, folder):
        return sorted(os.path.relpath(os.path.join(base, name), folder)
                      for base, dirs, files in os.walk(folder) for name in dirs + files)

    def assert_nothing_loaded(self):
        self.assertEqual(self.marker.loads(), [])

    def assert_admin_library_runs(self, folder, url):
        """The administrator's own copy of the library in a script folder is loaded."""
        with open(os.path.join(folder, "admin.so"), "wb") as f:
            f.write(self.marker.library)
        self.fetch(url + "admin.so")
        self.assertEqual(self.marker.loads(), [os.path.join(folder, "admin.so")])


class StandardSettings(FtpAndWeb):
    """A new web server's standard settings: <config>/BVRoot/isapi/ runs "so" libraries and
    cgi-bin/ "cgi" programs; its domain serves BVRoot, which is bob's FTP home. up/run
    leads into isapi/, isapi/out leads out to up/."""

    @classmethod
    def layout(cls, web):
        root = os.path.join(web.cfg, "BVRoot")
        cls.up, cls.isapi = os.path.join(root, "up"), os.path.join(root, "isapi")
        return root, Domain("Default", root, paths=[Folder(root, {"Guest": "--d--il"})])

    def setUp(self):
        # Each test starts from the tree as the administrator made it.
        for name in os.listdir(self.home):
            path = os.path.join(self.home, name)
            shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
        for folder in (self.up, self.isapi, os.path.join(self.home, "cgi-bin")):
            os.makedirs(folder)
        os.symlink(self.isapi, os.path.join(self.up, "run"))
        os.symlink(self.up, os.path.join(self.isapi, "out"))
        if os.path.exists(self.marker.log):
            os.remove(self.marker.log)

    def test_uploads_that_would_run_are_refused(self):
        r = self.login()
        self.assertTrue(r.cmd("MKD isapi/a|b").startswith("257"))
        self.assertTrue(r.cmd("MKD isapi/a*b?").startswith("257"))
        for command in ("STOR isapi/t.so", "STOR /isapi/T.SO", "APPE isapi/t.so", "APPE isapi\\t.so",
                        "STOR up/run/t.so", "STOR up/../isapi/t.so", "STOR isapi/a|b/t.so", "STOR isapi/a*b?/t.so",
                        "STOR cgi-bin/t.cgi"):
            self.assertEqual(self.stor(r, command), REFUSED, command)
        self.assertTrue(r.cmd("CWD /up").startswith("250 "))
        for command in ("STOR ../isapi/t.so", "STOR run/t.so"):
            self.assertEqual(self.stor(r, command), REFUSED, command)
        self.assertTrue(r.cmd("CWD /isapi").startswith("250 "))
        self.assertEqual(self.stor(r, "STOR t.so"), REFUSED)
        self.assertEqual(self.files_below(self.isapi), ["a*b?", "a|b", "out"])
        self.assertEqual(os.listdir(self.up), ["run"])
        for path in ("/isapi/t.so", "/isapi/T.SO", "/isapi/a|b/t.so", "/isapi/a*b?/t.so"):
            self.assertEqual(self.fetch(path)[0], 404, path)

        # The same library elsewhere, under a name that does not run, or through the link
        # out of the script folder, is stored and sent as it is.
        lib = self.marker.library
        r.cmd("CWD /")
        for command, url in (("STOR up/t.so", "/up/t.so"), ("STOR isapi/t.so.", "/isapi/t.so."),
                             ("STOR isapi/t.so.txt", "/isapi/t.so.txt"), ("STOR isapi/out/t2.so", "/isapi/out/t2.so"),
                             ("APPE up/t3.so", "/up/t3.so")):
            self.assertEqual(self.stor(r, command), "226 File received ok", command)
            self.assertEqual(self.fetch(url), (200, lib), url)
        # STOU picks a name without an extension: it never runs.
        self.assertTrue(r.cmd("CWD /isapi").startswith("250 "))
        data = r.pasv()
        reply = r.cmd("STOU")
        self.assertTrue(reply.startswith("150 "), reply)
        data.sendall(lib)
        data.close()
        reply = r.reply()
        self.assertTrue(reply.startswith("250 '"), reply)
        self.assertEqual(self.fetch("/isapi/" + reply.split("'")[1]), (200, lib))
        self.assert_nothing_loaded()
        self.assert_admin_library_runs(self.isapi, "/isapi/")

    def test_moves_that_would_run_are_refused(self):
        r = self.login()
        for command in ("MKD box", "MKD box/deep", "MKD crate"):
            self.assertTrue(r.cmd(command).startswith("257"), command)
        for command in ("STOR up/m.so", "STOR box/deep/x.so"):
            self.assertEqual(self.stor(r, command), "226 File received ok", command)
        for old, new in (("up/m.so", "isapi/m.so"), ("up/m.so", "/isapi/M.SO"), ("up/m.so", "up/run/m.so"),
                         ("/up/m.so", "up/../isapi/m.so"), ("box", "isapi/box"), ("box", "isapi/a|b"),
                         ("box", "isapi/a*b"), ("box", "isapi/a?b"), ("box", "up/run/box"), ("box", "cgi-bin/box"),
                         ("box", "isapi/out/../box")):
            self.assertEqual(self.rename(r, old, new), REFUSED, (old, new))
        self.assertTrue(r.cmd("CWD up").startswith("250 "))
        self.assertEqual(self.rename(r, "m.so", "../isapi/m.so"), REFUSED)
        self.assertEqual(self.rename(r, "../box", "run/box"), REFUSED)
        self.assertEqual(self.files_below(self.isapi), ["out"])
        for path in ("/isapi/m.so", "/isapi/M.SO", "/isapi/box/deep/x.so", "/isapi/a|b/deep/x.so",
                     "/cgi-bin/box/deep/x.so"):
            self.assertEqual(self.fetch(path)[0], 404, path)

        # Moves that bring no script along are taken: a library is then a plain file.
        r.cmd("CWD /")
        lib = self.marker.library
        for old, new, url in (("up/m.so", "up/m2.so", "/up/m2.so"), ("box", "crate/box", "/crate/box/deep/x.so"),
                              ("crate/box", "isapi/out/box", "/up/box/deep/x.so")):
            self.assertTrue(self.rename(r, old, new).startswith("250 "), (old, new))
            self.assertEqual(self.fetch(url), (200, lib), url)

        # Around: the script folder renamed away, a tree of the client's takes its name.
        self.assertEqual(self.rename(r, "isapi", "isapi-old"), '250 File/folder "isapi" renamed to "isapi-old".')
        self.assertTrue(r.cmd("MKD isapi-new").startswith("257"))
        self.assertEqual(self.stor(r, "STOR isapi-new/x.so"), "226 File received ok")
        for new in ("isapi", "/isapi", "up/../isapi"):
            self.assertEqual(self.rename(r, "isapi-new", new), REFUSED, new)
        self.assertEqual(self.rename(r, "isapi-old", "isapi"), REFUSED)  # a client never moves one back
        self.assertFalse(os.path.exists(self.isapi))
        self.assertEqual(self.fetch("/isapi/x.so")[0], 404)
        self.assert_nothing_loaded()
        os.rename(os.path.join(self.home, "isapi-old"), self.isapi)
        self.assert_admin_library_runs(self.isapi, "/isapi/")


class MappedScripts(FtpAndWeb):
    """The administrator mapped "pl" to perl; the web domain serves www/ and the virtual
    folder webext/, an extension folder that is absent; bob's FTP home holds both and a
    private/ folder no web server serves."""

    @classmethod
    def layout(cls, web):
        root = web.folder("ftp")
        cls.www, cls.private = web.folder("ftp", "www"), web.folder("ftp", "private")
        cls.webext = os.path.join(root, "webext")
        tools = web.folder("ftp", "www", "tools")
        with open(os.path.join(tools, "tool.pl"), "wb") as f:
            f.write(TOOL)
        settings = {"CGI/ISAPI Standard": 0, "CGI Path Count": 1, "CGI Path 0": "pl*/usr/bin/perl",
                    "ISAPIExecutable Path Count": 1, "ISAPIExecutable Path 0": "so*" + cls.webext + "/"}
        return root, Domain("Default", cls.www, paths=[Folder(cls.www, {"Guest": "--d--il"}),
                                                      Folder(cls.webext, {"Guest": "--d--il"})], settings=settings)

    def test_names_that_would_run_on_the_web_are_taken_only_where_no_web_server_serves_them(self):
        r = self.login()
        script = b'print "Content-Type: text/plain\\n\\nclient script ran";\n'
        for command in ("STOR www/f.pl", "STOR www/F.PL", "APPE www/tools/f.pl", "STOR www/.pl"):
            self.assertEqual(self.stor(r, command, script), REFUSED, command)
        for command in ("STOR private/f.pl", "STOR www/f.pl.txt", "STOR www/f.pl."):
            self.assertEqual(self.stor(r, command, script), "226 File received ok", command)
        self.assertEqual(self.rename(r, "private/f.pl", "www/f.pl"), REFUSED)
        self.assertEqual(self.rename(r, "private/f.pl", "private/g.pl"), '250 File/folder "f.pl" renamed to "g.pl".')

        # A folder holding a mapped name, deep down, is not moved where it is served.
        for command in ("MKD private/box", "MKD private/box/deep", "MKD private/lib"):
            self.assertTrue(r.cmd(command).startswith("257"), command)
        self.assertEqual(self.rename(r, "private/g.pl", "private/box/deep/g.pl")[:4], "250 ")
        self.assertEqual(self.stor(r, "STOR private/lib/m.so"), "226 File received ok")
        self.assertEqual(self.rename(r, "private/box", "www/box"), REFUSED)
        # A folder the web domain serves is configured where the tree would land: it would
        # become that extension folder.
        self.assertEqual(self.rename(r, "private/lib", "webext"), REFUSED)
        self.assertFalse(os.path.exists(self.webext))
        self.assertEqual(sorted(os.listdir(self.www)), ["f.pl.", "f.pl.txt", "tools"])
        for path in ("/f.pl", "/box/deep/g.pl", "/webext/m.so"):
            self.assertEqual(self.fetch(path)[0], 404, path)

        # The library's folder moved where the web serves it as a plain folder: taken, sent
        # as it is; the administrator's script still runs.
        self.assertEqual(self.rename(r, "private/lib", "www/lib"), '250 File/folder "lib" renamed to "lib".')
        self.assertEqual(self.fetch("/lib/m.so"), (200, self.marker.library))
        self.assertEqual(self.fetch("/f.pl.txt"), (200, script))
        self.assertEqual(self.fetch("/tools/tool.pl"), (200, b"tool ran"))
        self.assert_nothing_loaded()

    def test_a_name_moved_in_while_its_folder_moves_is_judged(self):
        """A second connection moves a mapped name in and out of a folder while the first
        moves the folder where it is served and back: whenever the move is taken, the name
        was not in the folder."""
        mover, toggler = self.login(), self.login()
        self.assertTrue(mover.cmd("MKD private/race").startswith("257"))
        self.assertEqual(self.stor(toggler, "STOR private/r.pl", b"print 1;\n"), "226 File received ok")
        stop = threading.Event()

        def toggle():
            inside = False
            while not stop.is_set():
                old, new = ("private/race/r.pl", "private/r.pl") if inside else ("private/r.pl", "private/race/r.pl")
                toggler.cmd("RNFR " + old)
                inside ^= toggler.cmd("RNTO " + new).startswith("250")

        thread = threading.Thread(target=toggle)
        thread.start()
        taken, escaped = 0, []
        try:
            for _ in range(1500):
                if not self.rename(mover, "private/race", "www/race").startswith("250 "):
                    continue
                taken += 1
                escaped += [n for n in os.listdir(os.path.join(self.www, "race"))]
                self.assertTrue(self.rename(mover, "www/race", "private/race").startswith("250 "))
        finally:
            stop.set()
            thread.join()
        self.assertEqual(escaped, [])
        self.assertGreater(taken, 0)



class UnmadeWebHome(FtpAndWeb):
    """The web domain's home is a link that leads nowhere yet (a release link, beside bob's
    FTP home), and its extension folder lies below that link; the domain also serves bob's
    FTP home as the virtual folder ">ftp", where the web file manager acts. Whichever way
    the link reads (straight, a chain of links, a relative target, '..' in the target, a
    link to another link's parent, a parent to make first), the step of bob's that would
    make it lead to a tree with a library in the extension folder is refused, through FTP
    and the web alike, and nothing of his is loaded; what would not run is taken, and the
    administrator's own release runs."""

    @classmethod
    def layout(cls, web):
        ftp = web.folder("ftp")
        cls.link = os.path.join(web.root, "release")
        settings = {"CGI/ISAPI Standard": 0, "ISAPIExecutable Path Count": 1,
                    "ISAPIExecutable Path 0": "so*" + cls.link + "/isapi/"}
        return ftp, Domain("Default", cls.link, paths=[Folder(cls.link, {"Guest": "--d--il"}),
                                                      Folder(ftp, {"Guest": "uddmril"})], settings=settings)

    def setUp(self):
        if os.path.exists(self.marker.log):
            os.remove(self.marker.log)

    def prepare(self, links):
        """bob's home emptied; links: (path below the test root, target as written)."""
        for name in os.listdir(self.home):
            path = os.path.join(self.home, name)
            shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
        if os.path.lexists(self.link):
            os.remove(self.link)
        for at, target in links:
            os.symlink(target.replace("{ftp}", self.home), os.path.join(self.web.root, at))

    def manage(self, command, name, new=None):
        """The web file manager's message on bob's home (the listing page's text)."""
        query = "command=%s&fileName=%s" % (command, urllib.parse.quote(name))
        if new is not None:
            query += "&newFileName=" + urllib.parse.quote(new)
        status, _, body = self.web.get("/%3Eftp/?" + query)
        self.assertEqual(status, 200, query)
        return body.decode("utf-8", "replace")

    def test_no_road_makes_the_link_lead_to_a_library_of_a_client(self):
        taken, refused = "2", REFUSED
        # (what the link reads, then each command after MKD box, MKD box/isapi, STOR
        # box/isapi/t.so and RNFR box, with the start of its reply)
        rows = [
            ("straight", [("release", "{ftp}/site")],
             [("RNTO site", refused), ("RNFR box", "350"), ("RNTO box2", taken), ("MKD site", refused),
              ("STOR site", taken), ("DELE site", taken), ("RNFR box2", "350"), ("RNTO site", refused)]),
            ("relative", [("release", "ftp/site")], [("RNTO site", refused)]),
            ("a chain", [("release", "{ftp}/hop"), ("ftp/hop", "{ftp}/site")],
             [("RNTO site", refused), ("RNFR box", "350"), ("RNTO hop", "501")]),
            ("'..' in it", [("release", "{ftp}/x/../site")],
             [("RNTO site", refused), ("MKD site", taken), ("MKD site/isapi", taken),
              ("STOR site/isapi/t.so", refused), ("STOR site/readme.txt", taken), ("MKD x", refused),
              ("RNFR box", "350"), ("RNTO x", refused)]),
            ("another link's parent", [("release", "{ftp}/up/.."), ("ftp/up", "{ftp}/site/inner")],
             [("RNTO site", refused), ("MKD site", taken), ("MKD site/isapi", taken),
              ("STOR site/isapi/t.so", refused), ("MKD site/inner", refused)]),
            ("a parent first", [("release", "{ftp}/a/b/site")],
             [("MKD a", taken), ("MKD a/b", taken), ("RNTO a/b/site", refused), ("RNFR box", "350"),
              ("RNTO a/b/site2", taken), ("MKD a/b/site", refused)]),
        ]
        for way, links, steps in rows:
            with self.subTest(way=way):
                self.prepare(links)
                r = self.login()
                for command in ("MKD box", "MKD box/isapi"):
                    self.assertTrue(r.cmd(command).startswith("257"), command)
                self.assertEqual(self.stor(r, "STOR box/isapi/t.so"), "226 File received ok")
                self.assertTrue(r.cmd("RNFR box").startswith("350"))
                for command, reply in steps:
                    got = self.stor(r, command, b"text") if command.startswith("STOR") else r.cmd(command)
                    self.assertTrue(got.startswith(reply), (command, got))
                r.close()
                self.assertEqual(self.fetch("/isapi/t.so")[0], 404)
                self.assertFalse(os.path.exists(os.path.join(self.link, "isapi", "t.so")))
                self.assert_nothing_loaded()

    def test_the_web_file_manager_is_judged_the_same(self):
        refused = "this folder does not take that name."
        for way, links in (("straight", [("release", "{ftp}/site")]), ("'..' in it", [("release", "{ftp}/x/../site")])):
            with self.subTest(way=way):
                self.prepare(links)
                os.makedirs(os.path.join(self.home, "box", "isapi"))
                with open(os.path.join(self.home, "box", "isapi", "t.so"), "wb") as f:
                    f.write(self.marker.library)
                self.assertIn(refused, self.manage("rename", "box", "site"))
                self.assertIn("renamed", self.manage("rename", "box", "crate"))
                if way == "'..' in it":
                    os.rename(os.path.join(self.home, "crate"), os.path.join(self.home, "site"))
                    self.assertIn(refused, self.manage("mkdir", "x"))
                    self.assertIn("folder created", self.manage("mkdir", "y"))
                self.assertEqual(self.fetch("/isapi/t.so")[0], 404)
                self.assert_nothing_loaded()

    def test_the_administrators_release_runs(self):
        self.prepare([("release", "{ftp}/../made/site")])
        os.makedirs(os.path.join(self.web.root, "made", "site", "isapi"))
        with open(os.path.join(self.link, "isapi", "admin.so"), "wb") as f:
            f.write(self.marker.library)
        self.fetch("/isapi/admin.so")
        self.assertEqual(self.marker.loads(), [os.path.join(self.web.root, "made", "site", "isapi", "admin.so")])


if __name__ == "__main__":
    unittest.main()
