"""Symbolic links inside an account's folders carry the rights of the folder they lead to,
never those of the folder that holds their name, on the real web and FTP servers: a link
to a folder that asks for a password asks for it, a link to a read-only folder is
read-only, for every operation (listings included). Each table row is (operation, path,
what the refusal looks like); every refused operation leaves the disk as it was."""
import base64
import ftplib
import io
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from ftpserver_support import Account as FtpAccount, EngineFtp, rights  # noqa: E402
from webserver_support import Account, Domain, EngineWeb, Folder  # noqa: E402

BOUNDARY = "b0undary"


def snapshot(root):
    """Every name and content below root: what a refused operation must leave unchanged."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            p = os.path.join(dirpath, name)
            out[os.path.relpath(p, root)] = None
            if os.path.isfile(p):
                with open(p, "rb") as f:
                    out[os.path.relpath(p, root)] = f.read()
    return out


def upload_body(name, content):
    body = ("--%s\r\nContent-Disposition: form-data; name=\"upfile\"; filename=\"%s\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" % (BOUNDARY, name)).encode()
    return body + content + ("\r\n--%s--\r\n" % BOUNDARY).encode()


class WebLinks(unittest.TestCase):
    """www/private_link -> www/private (password), www/up/rolink -> www/ro (read-only)."""

    @classmethod
    def setUpClass(cls):
        web = cls.web = EngineWeb()
        home = web.folder("www")
        cls.private = web.folder("www", "private")
        cls.up = web.folder("www", "up")
        cls.ro = web.folder("www", "ro")
        web.folder("www", "ro", "sub")
        for path, data in ((os.path.join(cls.private, "secret.txt"), b"secret\n"),
                           (os.path.join(cls.ro, "file.txt"), b"read only\n"),
                           (os.path.join(cls.up, "mine.txt"), b"mine\n")):
            with open(path, "wb") as f:
                f.write(data)
        os.symlink(cls.private, os.path.join(home, "private_link"))
        os.symlink(cls.ro, os.path.join(cls.up, "rolink"))
        web.write(domains=[Domain("Default", home, paths=[
            Folder(home, {"Guest": "--d--il"}),
            Folder(cls.private, {"Guest": "--d--il", "anna": "--d--il"}, auth=True),
            Folder(cls.up, {"Guest": "uddmril"}),
            Folder(cls.ro, {"Guest": "--d--il"})],
            users=[Account("anna", "pw")])])
        web.start()

    @classmethod
    def tearDownClass(cls):
        cls.web.stop()

    def request(self, method, path, body=None, headers=None):
        c = self.web.http()
        try:
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, r.read().decode("utf-8", "replace")
        finally:
            c.close()

    def test_a_link_takes_the_authorization_of_its_target(self):
        anna = {"Authorization": "Basic " + base64.b64encode(b"anna:pw").decode()}
        for method, path in (("GET", "/private_link/secret.txt"), ("HEAD", "/private_link/secret.txt"),
                             ("GET", "/private_link/"), ("HEAD", "/private_link/"),
                             ("POST", "/private_link/")):
            status, body = self.request(method, path)
            self.assertEqual(status, 401, (method, path))
            self.assertNotIn("secret", body, (method, path))
        # With the password the link works as its target does.
        self.assertEqual(self.request("GET", "/private_link/secret.txt", headers=anna), (200, "secret\n"))
        self.assertEqual(self.request("GET", "/private/secret.txt")[0], 401)

    def test_a_link_to_a_read_only_folder_is_read_only(self):
        before = snapshot(self.web.root)
        table = [  # (operation, path, the refusal's text)
            ("delete", "/up/rolink/?command=delete&fileName=file.txt", "No permission to delete files."),
            ("mkdir", "/up/rolink/?command=mkdir&fileName=new",
             "You do not have the permission to create a directory within this folder."),
            ("rmdir", "/up/rolink/?command=rmdir&fileName=sub",
             "You do not have the permission to delete a directory within this folder."),
            ("rename", "/up/rolink/?command=rename&fileName=file.txt&newFileName=moved.txt",
             "You do not have the permission to rename this object."),
            ("rename into", "/up/?command=rename&fileName=mine.txt&newFileName=rolink/mine.txt",
             "You do not have the permission to write to the destination folder."),
            ("upload", "/up/rolink/", "You do not have permission to upload a file to this folder."),
        ]
        wrong = []
        for operation, path, refusal in table:
            if operation == "upload":
                status, page = self.request("POST", path, upload_body("new.txt", b"x" * 100),
                                            {"Content-Type": "multipart/form-data; boundary=" + BOUNDARY})
            else:
                status, page = self.request("GET", path)
            if refusal not in page:
                wrong.append((operation, path, status, page[-300:]))
        self.assertEqual(wrong, [])
        self.assertEqual(snapshot(self.web.root), before)
        # Reading through the link is what its target allows.
        self.assertEqual(self.request("GET", "/up/rolink/file.txt"), (200, "read only\n"))


class FtpLinks(unittest.TestCase):
    """Account bob: every right on h/ (home), download, list and change folder on ro/,
    download and change folder on nolist/; h/rolink -> ro/, h/nolistlink -> nolist/."""

    @classmethod
    def setUpClass(cls):
        e = cls.e = EngineFtp()
        cls.home = e.path("h")
        cls.ro = e.path("ro")
        cls.nolist = e.path("nolist")
        for d in (cls.home, cls.ro + "/sub", cls.nolist):
            os.makedirs(d)
        for path, data in ((cls.ro + "/file.txt", b"read only\n"), (cls.home + "/mine.txt", b"mine\n"),
                           (cls.nolist + "/n.txt", b"n\n")):
            with open(path, "wb") as f:
                f.write(data)
        os.symlink(cls.ro + "/", cls.home + "/rolink")
        os.symlink(cls.nolist + "/", cls.home + "/nolistlink")
        bob = FtpAccount("bob", "pw", home=cls.home + "/",
                         folders=[(rights("gplcmdri"), cls.home + "/"), (rights("glci"), cls.ro + "/"),
                                  (rights("gci"), cls.nolist + "/")])
        e.write([bob])
        e.start()

    @classmethod
    def tearDownClass(cls):
        cls.e.stop()
        shutil.rmtree(cls.e.cfg, ignore_errors=True)

    def test_operations_through_links_follow_the_target_rights(self):
        before = snapshot(self.e.root)
        table = [  # (commands before, the operation, data connection?, reply codes of its refusal)
            ((), "STOR rolink/new.txt", True, ("5",)),
            ((), "APPE rolink/file.txt", True, ("5",)),
            ((), "DELE rolink/file.txt", False, ("5",)),
            ((), "MKD rolink/newdir", False, ("5",)),
            ((), "RMD rolink/sub", False, ("5",)),
            ((), "RNFR rolink/file.txt", False, ("5",)),
            (("RNFR mine.txt",), "RNTO rolink/moved.txt", False, ("5",)),
            (("CWD rolink",), "STOR new.txt", True, ("5",)),
            (("CWD rolink",), "DELE file.txt", False, ("5",)),
            ((), "MFMT 20200101000000 rolink/file.txt", False, ("5",)),
            ((), "LIST nolistlink", True, ("4", "5")),
            ((), "NLST nolistlink/", True, ("4", "5")),
            ((), "MLSD nolistlink", True, ("4", "5")),
            (("CWD nolistlink",), "LIST", True, ("4", "5")),
        ]
        wrong = []
        for before_cmds, command, data, refused in table:
            r = self.e.raw_login("bob", "pw")
            for c in before_cmds:
                self.assertEqual(r.cmd(c)[:1], "2" if c.startswith("CWD") else "3", c)
            reply, got = r.transfer(command, b"new\n") if data else (r.cmd(command), b"")
            r.close()
            if not reply.startswith(refused) or got:
                wrong.append((before_cmds, command, reply, got[:60]))
        self.assertEqual(wrong, [])
        self.assertEqual(snapshot(self.e.root), before)

    def test_what_the_target_allows_still_works(self):
        f = ftplib.FTP()
        f.connect("127.0.0.1", self.e.port, timeout=15)
        f.login("bob", "pw")
        got = io.BytesIO()
        f.retrbinary("RETR rolink/file.txt", got.write)
        self.assertEqual(got.getvalue(), b"read only\n")
        self.assertIn("rolink/file.txt", f.nlst("rolink"))
        got = io.BytesIO()
        f.retrbinary("RETR nolistlink/n.txt", got.write)
        self.assertEqual(got.getvalue(), b"n\n")
        f.quit()


if __name__ == "__main__":
    unittest.main()
