"""FTP server and symbolic links in an account's folders, against the real engine: a link
that stays inside the account's folders (home and virtual folders) works, one that leads
out counts as missing for every operation, and nothing outside is read, listed or
changed."""
import ftplib
import hashlib
import io
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from ftpserver_support import Account, EngineFtp, rights  # noqa: E402

SECRET = b"root:x:0:0:secret\n"


def tree_digest(root):
    """Names, sizes and contents of everything below root (what an escape would change)."""
    h = hashlib.sha256()
    for dirpath, dirnames, filenames in sorted(os.walk(root)):
        dirnames.sort()
        h.update(dirpath.encode())
        for name in sorted(filenames):
            with open(os.path.join(dirpath, name), "rb") as f:
                h.update(name.encode() + b"\0" + f.read())
    return h.hexdigest()


class SymlinkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        e = cls.e = EngineFtp()
        home = e.path("bob")
        cls.outside = os.path.join(e.cfg, "outside")
        shared = os.path.join(e.cfg, "shared")  # a virtual folder's target, outside the home
        for d in (home + "/sub", cls.outside + "/sub", shared):
            os.makedirs(d)
        with open(os.path.join(cls.outside, "secret.txt"), "wb") as f:
            f.write(SECRET)
        with open(os.path.join(home, "sub", "a.txt"), "wb") as f:
            f.write(b"inside\n")
        with open(os.path.join(home, "mine.txt"), "wb") as f:
            f.write(b"mine\n")
        with open(os.path.join(shared, "s.txt"), "wb") as f:
            f.write(b"shared\n")
        links = {"out": cls.outside, "outfile": cls.outside + "/secret.txt",
                 "dangling": cls.outside + "/created-through-link", "etc": "/etc",
                 "in": home + "/sub", "infile": home + "/sub/a.txt", "toshared": shared}
        for name, target in links.items():
            os.symlink(target, os.path.join(home, name))
        bob = Account("bob", "pw", home=home + "/",
                      folders=[(rights("gplcmdri"), home + "/"), (rights("gplcmdri"), shared + "/")])
        e.write([bob])
        # The second folder is the virtual folder ">shared" (alias lines of the rights file).
        e.start()
        cls.before = tree_digest(cls.outside)

    @classmethod
    def tearDownClass(cls):
        cls.e.stop()
        shutil.rmtree(cls.e.cfg, ignore_errors=True)

    def login(self):
        return self.e.raw_login("bob", "pw")

    def test_links_that_lead_out_count_as_missing(self):
        escapes = []
        cases = [  # (command, data connection?)
            ("RETR outfile", True), ("RETR out/secret.txt", True), ("RETR etc/passwd", True),
            ("LIST out", True), ("NLST etc", True), ("MLSD out", True),
            ("STOR out/new.txt", True), ("APPE out/secret.txt", True), ("STOR dangling", True),
            ("SIZE out/secret.txt", False), ("MDTM out/secret.txt", False), ("MLST outfile", False),
            ("CWD out", False), ("CWD etc", False), ("DELE out/secret.txt", False), ("DELE outfile", False),
            ("MKD out/newdir", False), ("RMD out/sub", False), ("RNFR out/secret.txt", False),
        ]
        for command, data in cases:
            r = self.login()
            if data:
                reply, got = r.transfer(command, b"overwritten\n")
            else:
                reply, got = r.cmd(command), b""
            r.close()
            leaked = b"secret" in got or b"root:" in got or b"passwd" in got
            if not reply[:1] in "45" or leaked:
                escapes.append((command, reply, got[:80]))
        # Moving a file of the home out through a link.
        r = self.login()
        self.assertTrue(r.cmd("RNFR mine.txt").startswith("350"))
        reply = r.cmd("RNTO out/moved.txt")
        if not reply[:1] in "45":
            escapes.append(("RNTO out/moved.txt", reply, b""))
        r.close()
        self.assertEqual(escapes, [], "%d of %d operations escaped" % (len(escapes), len(cases) + 1))
        self.assertEqual(tree_digest(self.outside), self.before)
        self.assertTrue(os.path.exists(os.path.join(self.e.path("bob"), "mine.txt")))

    def test_listing_of_the_home_leaves_out_links_that_lead_out(self):
        f = self.e.ftp("bob", "pw")
        names = set(f.nlst())
        lines = []
        f.retrlines("LIST", lines.append)
        f.quit()
        self.assertTrue({"in", "infile", "toshared", "sub", "mine.txt"} <= names, names)
        self.assertFalse({"out", "outfile", "etc", "dangling"} & names, names)
        self.assertFalse(any(n in " ".join(lines) for n in ("outfile", "dangling", " etc")), lines)

    def test_links_that_stay_inside_work(self):
        f = self.e.ftp("bob", "pw")
        got = io.BytesIO()
        f.retrbinary("RETR infile", got.write)
        self.assertEqual(got.getvalue(), b"inside\n")
        got = io.BytesIO()
        f.retrbinary("RETR toshared/s.txt", got.write)  # into the virtual folder's target
        self.assertEqual(got.getvalue(), b"shared\n")
        self.assertEqual(f.nlst("in"), ["in/a.txt"])
        f.cwd("in")
        f.storbinary("STOR b.txt", io.BytesIO(b"new\n"))
        f.quit()
        with open(os.path.join(self.e.path("bob"), "sub", "b.txt"), "rb") as fh:
            self.assertEqual(fh.read(), b"new\n")


if __name__ == "__main__":
    unittest.main()
