"""Scripts run only where the administrator mapped them, and nothing a client sends
through the web server becomes a program the server runs. With the standard settings of
a new web server no extension runs: an uploaded probe.pl or probe.php, and a tool.pl in a
download folder, are sent as they are. With extensions mapped (SET_HTTP_CGI_DATA, the ini
keys of a stored configuration) the administrator's scripts run, while an upload or a
rename that would make a name run where it lands (a mapped extension, a program in a CGI
or extension folder, also reached through a link) is refused and changes nothing; so is
a folder move that would bring a library under an extension folder (into one under a
name with '|', '*' or '?', or around one: the tree becomes its parent), which a library
recording its own loads shows was never loaded. Harmless names (a trailing dot or blank,
another extension, a plain file in a script folder) and moves that bring no script
folder along are taken and sent as they are."""
import os
import shutil
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import Admin  # noqa: E402
from bvengine import Engine  # noqa: E402
from webserver_support import SERVER, Domain, EngineWeb, Folder, LoadMarker, page_message, upload_through_form  # noqa: E402

# Each prints what shows it ran; sent as a document, the answer is these bytes.
PERL = b'print "Content-Type: text/plain\\n\\n", "perl ran as ", $<, "\\n";\n'
PHP = b'<?php echo "php ran as ", getmyuid(), "\\n"; ?>\n'
CGI = b"#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\nthe program ran'\n"
TOOL = b'print "Content-Type: text/plain\\n\\ntool ran";\n'
INVALID = "File Upload Error: Invalid file name."


class ScriptUploads(unittest.TestCase):
    """A domain with an upload folder up/ (holding a link run -> cgi-bin), a download-only
    folder tools/ with the administrator's tool.pl, and cgi-bin/ and isapi/ folders that
    (wrongly) take uploads too."""

    @classmethod
    def script_settings(cls):
        """The stored script keys of the server (none: the standard settings)."""
        return {}

    @classmethod
    def setUpClass(cls):
        cls.web = web = EngineWeb()
        cls.home = home = web.folder("www")
        cls.up = web.folder("www", "up")
        cls.tools = web.folder("www", "tools")
        cls.cgi = web.folder("www", "cgi-bin")
        cls.isapi = web.folder("www", "isapi")
        for folder, name, data, mode in ((cls.tools, "tool.pl", TOOL, 0o644), (cls.cgi, "hello.cgi", CGI, 0o755)):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
            os.chmod(os.path.join(folder, name), mode)
        os.symlink(cls.cgi, os.path.join(cls.up, "run"))
        every = "uddmril"
        web.write(domains=[Domain("Default", home, paths=[
            Folder(home, {"Guest": "--d--il"}), Folder(cls.up, {"Guest": every}),
            Folder(cls.tools, {"Guest": "--d--il"}), Folder(cls.cgi, {"Guest": every}),
            Folder(cls.isapi, {"Guest": every})], settings=cls.script_settings())])
        markers = os.path.join(web.cfg, "markers")
        os.makedirs(markers)
        cls.marker = LoadMarker(markers)
        web.start()
        cls.admin = Admin(Engine(config_dir=web.cfg, start=False))

    @classmethod
    def tearDownClass(cls):
        cls.admin.close()
        cls.web.finish()

    def setUp(self):
        # Each test starts from the folders as the class made them.
        for folder, keep in ((self.up, "run"), (self.cgi, "hello.cgi"), (self.isapi, None)):
            for name in os.listdir(folder):
                if name != keep:
                    path = os.path.join(folder, name)
                    shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)

    message = staticmethod(page_message)

    def upload(self, folder, name, content):
        """(status, message) of one upload through the listing page's form."""
        return upload_through_form(self.web, folder, name, content)

    def fetch(self, path):
        status, _, body = self.web.get(urllib.parse.quote(path))
        return status, body

    def rename(self, folder, name, new):
        """The message of a rename through the file manager."""
        return self.command(folder, "rename&fileName=%s&newFileName=%s" % (
            urllib.parse.quote(name, safe=""), urllib.parse.quote(new, safe="")))

    def command(self, folder, command):
        """The message of a file manager command (its query after "command=")."""
        status, _, body = self.web.get("%s?command=%s" % (folder, command))
        self.assertEqual(status, 200)
        return self.message(body.decode("utf-8", "replace"))


class StandardSettings(ScriptUploads):
    def test_nothing_runs_that_was_not_mapped(self):
        for name, content in (("probe.pl", PERL), ("probe.php", PHP)):
            self.assertEqual(self.upload("/up/", name, content), (200, "File Uploaded: " + name))
            self.assertEqual(self.fetch("/up/" + name), (200, content), name)
        # A folder of scripts can be shared: the administrator's tool is downloaded.
        self.assertEqual(self.fetch("/tools/tool.pl"), (200, TOOL))
        d = self.admin.data("GET_HTTP_CGI_DATA", serverName=SERVER, domainName="Default")
        self.assertEqual((d["CGIExtensions"], d["CGIFiles"]), ("", ""))


class MappedScripts(ScriptUploads):
    """pl and php mapped through SET_HTTP_CGI_DATA with cgi programs in cgi-bin/; so
    libraries in isapi/ and in up/tools/isapi/ (absent until a test makes it), and the
    extension sx handed to a library, as stored keys."""

    @classmethod
    def script_settings(cls):
        return {"CGI/ISAPI Standard": 0, "ISAPI Path Count": 1, "ISAPI Path 0": "sx*/nonexistent/handler.so",
                "ISAPIExecutable Path Count": 2, "ISAPIExecutable Path 0": "so*" + cls.isapi + "/",
                "ISAPIExecutable Path 1": "so*" + cls.up + "/tools/isapi/"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.admin.ok("SET_HTTP_CGI_DATA", serverName=SERVER, domainName="Default", CGIExtensions="pl,php",
                     CGIFiles="/usr/bin/perl,/usr/bin/php-cgi", CGIExecutableExtensions="cgi",
                     CGIAssignedPaths=cls.cgi + "/", CGITimeout="60")

    def test_the_administrators_scripts_run(self):
        self.assertEqual(self.fetch("/tools/tool.pl"), (200, b"tool ran"))
        self.assertEqual(self.fetch("/cgi-bin/hello.cgi"), (200, b"the program ran"))

    def test_uploads_that_would_run_are_refused(self):
        refused = [("/up/", "x.pl"), ("/up/", "x.PL"), ("/up/", ".pl"), ("/up/", "x.php"),
                   ("/up/", "dir\\x.pl"), ("/up/", "x.sx"), ("/cgi-bin/", "x.cgi"), ("/cgi-bin/", "X.CGI"),
                   ("/cgi-bin/", "hello.cgi"), ("/isapi/", "x.so"), ("/up/run/", "x.cgi"),
                   ("/up/..%2fcgi-bin/", "x.cgi"), ("/up/../cgi-bin/", "x.cgi")]
        for folder, name in refused:
            self.assertEqual(self.upload(folder, name, CGI), (400, INVALID), (folder, name))
        self.assertEqual(sorted(os.listdir(self.up)), ["run"])
        self.assertEqual(sorted(os.listdir(self.cgi)), ["hello.cgi"])
        self.assertEqual(os.listdir(self.isapi), [])
        with open(os.path.join(self.cgi, "hello.cgi"), "rb") as f:
            self.assertEqual(f.read(), CGI)

        # Harmless names are taken, and sent as they are.
        taken = [("/up/", "x.pl."), ("/up/", "x.pl "), ("/up/", "x.pl;"), ("/up/", "x.pl.txt"), ("/up/", "x.cgi"),
                 ("/up/", "x.so"), ("/cgi-bin/", "notes.txt"), ("/isapi/", "readme.txt"), ("/up/run/", "more.txt")]
        for folder, name in taken:
            self.assertEqual(self.upload(folder, name, PERL), (200, "File Uploaded: " + name), (folder, name))
            self.assertEqual(self.fetch(folder + name), (200, PERL), (folder, name))

    def test_renames_never_make_a_program(self):
        os.mkdir(os.path.join(self.up, "box"))
        for path in ("a.txt", "box/x.cgi", "box/y.so"):
            with open(os.path.join(self.up, path), "wb") as f:
                f.write(CGI)
        refused = [("a.txt", "a.pl"), ("a.txt", "a.PL"), ("a.txt", "/cgi-bin/a.cgi"), ("a.txt", "run/a.cgi"),
                   ("a.txt", "/isapi/a.so"), ("a.txt", "../cgi-bin/a.cgi"), ("box", "/cgi-bin/box"),
                   ("box", "/isapi/box"), ("box", "run/box")]
        refusal = "\"%s\": this folder does not take that name."
        for name, new in refused:
            self.assertEqual(self.rename("/up/", name, new), refusal % new)
        self.assertEqual(sorted(os.listdir(self.up)), ["a.txt", "box", "run"])
        self.assertEqual(sorted(os.listdir(self.cgi)), ["hello.cgi"])
        self.assertEqual(os.listdir(self.isapi), [])
        # A name that does not run is taken, in a script folder too; there it cannot
        # turn into a program either.
        for name, new in (("a.txt", "b.pl.txt"), ("box", "crate"), ("b.pl.txt", "/cgi-bin/b.txt")):
            self.assertEqual(self.rename("/up/", name, new), "Object \"%s\" renamed to \"%s\"." % (name, new))
        self.assertEqual(self.rename("/cgi-bin/", "b.txt", "b.cgi"), refusal % "b.cgi")
        self.assertEqual(sorted(os.listdir(self.cgi)), ["b.txt", "hello.cgi"])
        self.assertEqual(sorted(os.listdir(self.up)), ["crate", "run"])
        self.assertEqual(self.fetch("/cgi-bin/b.txt"), (200, CGI))

    def test_folder_moves_never_bring_a_library_under_a_script_folder(self):
        if os.path.exists(self.marker.log):
            os.remove(self.marker.log)
        lib = self.marker.library
        refusal = "\"%s\": this folder does not take that name."
        # Into: a folder named with a byte that no configured folder holds.
        for new in ("/isapi/a|b", "/isapi/a*b", "/isapi/a?b", "../isapi/a|b", "run/a*b"):
            self.assertEqual(self.command("/up/", "mkdir&fileName=box"), "\"box\": folder created.")
            self.assertEqual(self.upload("/up/box/", "x.so", lib), (200, "File Uploaded: x.so"))
            self.assertEqual(self.rename("/up/", "box", new), refusal % new)
            shutil.rmtree(os.path.join(self.up, "box"))
        self.assertEqual(os.listdir(self.isapi), [])
        for path in ("/isapi/a|b/x.so", "/isapi/a*b/x.so", "/isapi/a?b/x.so", "/cgi-bin/a*b/x.so"):
            self.assertEqual(self.fetch(path)[0], 404, path)

        # Around: a tree holding isapi/ becomes the parent of the script folder up/tools/isapi/,
        # absent, or renamed away first by the same client.
        for command in ("/up/?command=mkdir&fileName=x", "/up/x/?command=mkdir&fileName=isapi"):
            self.assertEqual(self.web.get(command)[0], 200)
        self.assertEqual(self.upload("/up/x/isapi/", "m.so", lib), (200, "File Uploaded: m.so"))
        self.assertEqual(self.rename("/up/", "x", "tools"), refusal % "tools")
        os.makedirs(os.path.join(self.up, "tools", "isapi"))
        self.assertEqual(self.rename("/up/", "tools", "tools-old"), "Object \"tools\" renamed to \"tools-old\".")
        for new in ("tools", "/up/tools", "../up/tools", "tools-old/../tools"):
            self.assertEqual(self.rename("/up/", "x", new), refusal % new)
        self.assertEqual(self.rename("/up/", "tools-old", "tools"), refusal % "tools")  # nor moved back
        self.assertFalse(os.path.exists(os.path.join(self.up, "tools")))
        self.assertEqual(self.fetch("/up/tools/isapi/m.so")[0], 404)
        self.assertEqual(self.marker.loads(), [])

        # A move that brings no script folder along is taken; the library is a plain file there.
        self.assertEqual(self.rename("/up/", "x", "crate"), "Object \"x\" renamed to \"crate\".")
        self.assertEqual(self.fetch("/up/crate/isapi/m.so"), (200, lib))
        self.assertEqual(self.marker.loads(), [])
        # The administrator's own library in the script folder is loaded.
        with open(os.path.join(self.isapi, "admin.so"), "wb") as f:
            f.write(lib)
        self.fetch("/isapi/admin.so")
        self.assertEqual(self.marker.loads(), [os.path.join(self.isapi, "admin.so")])
