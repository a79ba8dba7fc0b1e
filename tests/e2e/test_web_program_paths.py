"""A program the web server's settings name by path stays the administrator's, even in a
folder clients write. The web server maps "sx" to lib/app.so and "sy" to
release/ext/app.so (release a link that leads nowhere yet) in bob's FTP home, and "cx"
to the interpreter bin/run there; the domain serves that home and its file manager and
upload act on it. Every road of a client that would store, replace, remove or move a
name on such a program's way (STOR, APPE, RNTO onto it, DELE, RMD or RNFR/RNTO of its
folder, MKD, STOR or RNTO of the name the link would lead to; the web upload, rename,
delete, new and removed folder alike) is refused as a name the folder does not take, and a library recording its own loads shows that only the administrator's ran.
bob's other files beside them are stored and served, and what the administrator puts
or replaces there on disk runs."""
import os
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from ftpserver_support import Account, EngineFtp, logged_in, rights, wait_port  # noqa: E402
from webserver_support import SERVER, Domain, EngineWeb, Folder, LoadMarker, page_message, upload_through_form  # noqa: E402

REFUSED = "501 Invalid Parameter"
NOT_TAKEN = "\"%s\": this folder does not take that name."
INVALID = (400, "File Upload Error: Invalid file name.")
TOOL = "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n%s'\n"


class ConfiguredPrograms(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.web = web = EngineWeb()
        markers = os.path.join(web.cfg, "markers")
        os.makedirs(markers)
        cls.marker = LoadMarker(markers)
        cls.home = home = web.folder("ftp")
        cls.lib = os.path.join(home, "lib", "app.so")
        cls.tool = os.path.join(home, "bin", "run")
        for folder in ("lib", "bin"):
            os.makedirs(os.path.join(home, folder))
        os.symlink(os.path.join(home, "site"), os.path.join(home, "release"))
        cls.install_tool(b"admin tool ran")
        for name in ("page.sx", "page.sy", "page.cx"):
            with open(os.path.join(home, name), "wb") as f:
                f.write(b"a page for the program\n")
        EngineFtp.write(web, [Account("bob", "pw", home=home + "/", folders=[(rights("gplcmdri"), home + "/")])])
        cls.ftp_port = web.port
        settings = {"CGI/ISAPI Standard": 0, "ISAPI Path Count": 2, "ISAPI Path 0": "sx*" + cls.lib,
                    "ISAPI Path 1": "sy*" + os.path.join(home, "release", "ext", "app.so"),
                    "CGI Path Count": 1, "CGI Path 0": "cx*" + cls.tool}
        web.write(domains=[Domain("Default", home, paths=[Folder(home, {"Guest": "uddmril"})], settings=settings)],
                  ftp_servers=[SERVER])
        web.start()
        wait_port(cls.ftp_port, web.proc, "FTP server")

    @classmethod
    def tearDownClass(cls):
        cls.web.finish()

    @classmethod
    def install_tool(cls, text):
        """The administrator's interpreter, written anew (a new file put in place)."""
        with open(cls.tool + ".new", "w") as f:
            f.write(TOOL % text.decode())
        os.chmod(cls.tool + ".new", 0o755)
        os.replace(cls.tool + ".new", cls.tool)

    def login(self):
        return logged_in(self, self.ftp_port)

    def ftp(self, r, command):
        """The final reply of one step: an upload sends the library, RNFR a RNTO pair."""
        if command.startswith(("STOR", "APPE")):
            return r.transfer(command, self.marker.library)[0]
        if command.startswith("RNFR"):
            old, new = command[5:].split(" > ")
            reply = r.cmd("RNFR " + old)
            return reply if not reply.startswith("350") else r.cmd("RNTO " + new)
        return r.cmd(command)

    def upload(self, folder, name):
        return upload_through_form(self.web, folder, name, self.marker.library)

    message = staticmethod(page_message)

    def manage(self, folder, query):
        """The message of a file manager command (its query after "command=")."""
        status, _, body = self.web.get("%s?command=%s" % (folder, query))
        self.assertEqual(status, 200, query)
        return self.message(body.decode("utf-8", "replace"))

    def fetch(self, path):
        status, _, body = self.web.get(urllib.parse.quote(path))
        return status, body

    def tree(self):
        return sorted(os.path.relpath(os.path.join(base, name), self.home)
                      for base, dirs, files in os.walk(self.home) for name in dirs + files)

    def assert_untouched(self, lib_bytes):
        if lib_bytes is None:
            self.assertFalse(os.path.lexists(self.lib))
        else:
            with open(self.lib, "rb") as f:
                self.assertEqual(f.read(), lib_bytes)
        self.assertEqual(os.readlink(os.path.join(self.home, "release")), os.path.join(self.home, "site"))
        self.assertFalse(os.path.lexists(os.path.join(self.home, "site")))
        self.assertEqual(self.fetch("/page.cx"), (200, b"admin tool ran"))

    def test_no_road_of_a_client_changes_a_configured_program(self):
        r = self.login()
        for command in ("MKD box", "MKD box/ext"):
            self.assertTrue(r.cmd(command).startswith("257"), command)
        self.assertTrue(r.transfer("STOR box/ext/app.so", self.marker.library)[0].startswith("226"))
        self.assertTrue(r.transfer("STOR box/run", TOOL.encode() % b"client tool ran")[0].startswith("226"))
        before = self.tree()
        # (the library absent or the administrator's, each FTP step refused with the guard's answer)
        absent = ["STOR lib/app.so", "APPE lib/app.so", "STOR /lib/../lib/app.so", "RNFR box/ext/app.so > lib/app.so",
                  "MKD lib/app.so", "RNFR lib > lib2", "RMD lib", "MKD site", "STOR site", "RNFR box > site",
                  "RNFR box > release/../site", "STOR bin/run", "APPE bin/run", "RNFR box/run > bin/run",
                  "DELE bin/run", "RNFR bin > bin2", "RMD bin"]
        present = ["STOR lib/app.so", "APPE lib/app.so", "RNFR box/ext/app.so > lib/app.so", "DELE lib/app.so",
                   "DELE /lib/../lib/app.so", "RNFR lib/app.so > lib/old.so", "RNFR lib > lib2", "RMD lib"]
        # The web roads: upload onto it, rename onto or away, delete, new and removed folders.
        web = [("/", "rename&fileName=lib&newFileName=lib2", "lib"), ("/", "rmdir&fileName=bin", "bin"),
               ("/bin/", "delete&fileName=run", "run"), ("/", "mkdir&fileName=site", "site"),
               ("/", "rename&fileName=box&newFileName=site", "site")]
        web_absent = [("/box/ext/", "rename&fileName=app.so&newFileName=/lib/app.so", "/lib/app.so")]
        web_present = [("/lib/", "rename&fileName=app.so&newFileName=old.so", "app.so"),
                       ("/lib/", "delete&fileName=app.so", "app.so")]
        for lib_bytes, steps, managed in ((None, absent, web + web_absent), (self.marker.library, present,
                                                                            web + web_present)):
            if lib_bytes is not None:
                with open(self.lib, "wb") as f:  # the administrator installs the library
                    f.write(lib_bytes)
            for command in steps:
                with self.subTest(library=lib_bytes is not None, command=command):
                    self.assertEqual(self.ftp(r, command), REFUSED)
            for folder, query, name in managed:
                with self.subTest(library=lib_bytes is not None, web=query):
                    self.assertEqual(self.manage(folder, query), NOT_TAKEN % name)
            for folder, name in (("/lib/", "app.so"), ("/bin/", "run"), ("/", "site")):
                with self.subTest(library=lib_bytes is not None, upload=folder + name):
                    self.assertEqual(self.upload(folder, name), INVALID)
            self.assertEqual(self.tree(), sorted(before + (["lib/app.so"] if lib_bytes else [])))
            self.assert_untouched(lib_bytes)
        self.assertEqual(self.fetch("/page.sy")[0] // 100, 5)  # its library is not there
        # The administrator's library is what runs: loaded from where the settings name it.
        self.fetch("/page.sx")
        self.assertEqual(self.marker.loads(), [self.lib])

    def test_the_client_and_the_administrator_still_work_beside_them(self):
        r = self.login()
        text = b"notes beside the library\n"
        for command, data, url in (("STOR lib/notes.txt", text, "/lib/notes.txt"),
                                   ("STOR lib/other.so", self.marker.library, "/lib/other.so"),
                                   ("APPE bin/readme", text, "/bin/readme")):
            self.assertEqual(r.transfer(command, data)[0], "226 File received ok", command)
            self.assertEqual(self.fetch(url), (200, data), url)
        self.assertTrue(self.ftp(r, "RNFR lib/notes.txt > lib/notes2.txt").startswith("250 "))
        self.assertTrue(r.cmd("DELE lib/notes2.txt").startswith("250 "))
        self.assertTrue(r.cmd("MKD lib/sub").startswith("257"))
        self.assertTrue(r.cmd("RMD lib/sub").startswith("250 "))
        self.assertTrue(r.cmd("MKD site2").startswith("257"))
        self.assertTrue(r.cmd("RMD site2").startswith("250 "))
        self.assertEqual(self.upload("/lib/", "more.txt")[0], 200)
        self.assertIn("renamed", self.manage("/lib/", "rename&fileName=more.txt&newFileName=more2.txt"))
        self.assertIn("deleted", self.manage("/lib/", "delete&fileName=more2.txt"))
        for name in ("lib/other.so", "bin/readme"):
            os.remove(os.path.join(self.home, name))
        # The administrator replaces the interpreter on disk: the new one runs at once.
        self.install_tool(b"the new tool ran")
        self.addCleanup(self.install_tool, b"admin tool ran")
        self.assertEqual(self.fetch("/page.cx"), (200, b"the new tool ran"))


if __name__ == "__main__":
    unittest.main()
