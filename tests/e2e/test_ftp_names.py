"""FTP server: every name a listing shows is reached by every command that takes a path,
through the real protocol (ftplib, raw lines, lftp mirror both ways): names holding '"',
'?', '<', '|', '*', '>', ':' or blanks are ordinary names; '\\' (a separator in client
paths) and control characters stay refused and are never listed; '*' and '?' stay
patterns in LIST and NLST arguments."""
import ftplib
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from bvengine import snapshot  # noqa: E402
from ftpserver_support import Account, EngineFtp, rights  # noqa: E402

# Names a Linux folder may hold that clients reach as they are, files and folders alike.
REACHABLE = ['say "hi"', "what?", "a<b", "pipe|", "star*", "g>t", "gt>", "it's", "two  blanks", " lead",
             "trail ", "x:y", "%2e%2e", "[b]{c}", "#h&", "\u00e9t\u00e9", "-dash"]
# Names no client path can carry: never listed, never reached.
UNREACHABLE = ["back\\slash", "line\nfeed", "cr\rname", "tab\there", ">alias"]


def body(name):
    return ("content of %s\n" % name).encode("utf-8") * (1 + len(name))




def unix_names(lines):
    """Names of LIST lines ("perm 1 ftp ftp size Mon DD HH:MM name"), blanks kept."""
    out = []
    for line in lines:
        m = re.match(r"^\S{10}\s+\d+\s+\S+\s+\S+\s+\d+\s+\S{3}\s+\d{2}\s+[\d:]{4,5} (.*)$", line)
        assert m, line
        out.append(m.group(1))
    return out


class AwkwardNamesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        e = cls.e = EngineFtp()
        home = e.path("bob")
        for sub in ("tree/files", "tree/dirs", "up", "mk", "pat"):
            os.makedirs(os.path.join(home, sub))
        for name in REACHABLE + UNREACHABLE:
            with open(os.path.join(home, "tree", "files", name), "wb") as f:
                f.write(body(name))
            os.makedirs(os.path.join(home, "tree", "dirs", name, "inner"))
        for name, size in (("star*", 1), ("starX", 2), ("what?", 3), ("whatY", 4)):
            with open(os.path.join(home, "pat", name), "wb") as f:
                f.write(b"p" * size)
        with open(os.path.join(e.cfg, "secret.txt"), "wb") as f:
            f.write(b"config secret")
        e.write([Account("bob", "secret", home=home + "/", folders=[(rights("gplcmdri"), home + "/")])])
        e.start()

    @classmethod
    def tearDownClass(cls):
        cls.e.stop()
        shutil.rmtree(cls.e.cfg, ignore_errors=True)

    def ftp(self):
        f = self.e.ftp("bob", "secret")
        self.addCleanup(f.close)
        return f

    def test_listings_show_exactly_the_names_every_command_reaches(self):
        f = self.ftp()
        for folder in ("/tree/files", "/tree/dirs"):
            f.cwd(folder)
            self.assertEqual(sorted(n for n, _ in f.mlsd() if n not in (".", "..")), sorted(REACHABLE), folder)
            self.assertEqual(sorted(f.nlst()), sorted(REACHABLE), folder)
            lines = []
            f.retrlines("LIST", lines.append)
            self.assertEqual(sorted(n for n in unix_names(lines) if n not in (".", "..")), sorted(REACHABLE), folder)
        f.cwd("/")
        for name in REACHABLE:
            path = "tree/files/" + name
            want = body(name)
            self.assertEqual(f.size(path), len(want), name)
            self.assertTrue(f.sendcmd("MDTM " + path).startswith("213 "), name)
            self.assertTrue(f.sendcmd("MLST " + path).endswith("; %s\n250 END" % name), name)
            got = io.BytesIO()
            f.retrbinary("RETR " + path, got.write)
            self.assertEqual(got.getvalue(), want, name)
            # A folder of that name: listed by name (relative, as a client in its parent
            # asks; "./" before a name that begins with '-', which would be ls options),
            # entered, shown by PWD.
            f.cwd("/tree/dirs")
            arg = "./" + name if name.startswith("-") else name
            self.assertEqual([n for n, _ in f.mlsd(arg) if n not in (".", "..")], ["inner"], name)
            self.assertEqual(f.nlst(arg), [arg + "/inner"], name)
            f.cwd(name)
            self.assertEqual(f.pwd(), "/tree/dirs/%s/" % name)
            self.assertEqual(f.nlst(), ["inner"], name)
            f.cwd("/")
            # Stored, renamed, deleted; made and removed as a folder, the 257 reply
            # doubling every '"' of the name (ftplib reads it back whole).
            f.storbinary("STOR up/" + name, io.BytesIO(want))
            with open(self.e.path("bob", "up", name), "rb") as fh:
                self.assertEqual(fh.read(), want, name)
            f.rename("up/" + name, "up/" + name + ".moved")
            f.delete("up/" + name + ".moved")
            self.assertEqual(os.listdir(self.e.path("bob", "up")), [], name)
            self.assertEqual(f.mkd("mk/" + name), name)
            self.assertTrue(os.path.isdir(self.e.path("bob", "mk", name)), name)
            f.rmd("mk/" + name)
            self.assertEqual(os.listdir(self.e.path("bob", "mk")), [], name)
        self.assertEqual(f.sendcmd('MKD mk/a"b'), '257 "a""b": folder created.')
        f.cwd('mk/a"b')
        self.assertEqual(f.sendcmd("PWD"), '257 "/mk/a""b/" is current directory.')
        f.cwd("/")
        f.rmd('mk/a"b')

    def test_stars_and_question_marks_are_patterns_only_in_listings(self):
        f = self.ftp()
        self.assertEqual(sorted(f.nlst("pat/star*")), ["pat/star*", "pat/starX"])
        self.assertEqual(sorted(f.nlst("pat/what?")), ["pat/what?", "pat/whatY"])
        lines = []
        f.retrlines("LIST pat/what?", lines.append)
        self.assertEqual(sorted(unix_names(lines)), ["what?", "whatY"])
        # Every other command takes the name as written.
        self.assertEqual((f.size("pat/star*"), f.size("pat/what?")), (1, 3))
        got = io.BytesIO()
        f.retrbinary("RETR pat/star*", got.write)
        self.assertEqual(got.getvalue(), b"p")
        f.delete("pat/what?")
        self.assertEqual(sorted(os.listdir(self.e.path("bob", "pat"))), ["star*", "starX", "whatY"])
        with open(self.e.path("bob", "pat", "what?"), "wb") as fh:
            fh.write(b"ppp")

    def test_backslashes_and_control_characters_stay_refused(self):
        before = snapshot(self.e.cfg)
        home = snapshot(self.e.path("bob"))
        when = os.stat(self.e.path("bob", "tree", "files", "what?")).st_mtime_ns
        r = self.e.raw_login("bob", "secret")
        self.addCleanup(r.close)
        refused = ["CWD ..\\..\\", "CWD \\..\\..", "CWD tree\\files", "RETR ..\\..\\secret.txt",
                   "RETR ..\\..\\..\\secret.txt", "SIZE \\..\\..\\secret.txt", "DELE ..\\secret.txt",
                   "MKD ..\\..\\escaped", "RMD ..\\tree", "RNFR ..\\..\\secret.txt", "MLST ..\\..\\",
                   "MLSD ..\\..\\", "LIST ..\\..\\", "MDTM ..\\..\\secret.txt", "STOR ..\\..\\planted.txt"]
        # APPE, NLST, MFMT and MD5 refuse it as STOR does.
        refused += ["STOR up\\z.txt", "APPE up\\y.txt", "APPE tree\\files\\what?", "NLST tree\\",
                    "NLST tree\\files", "MFMT 20200101000000 tree\\files\\what?", "MD5 tree\\files\\what?",
                    "MD5 ..\\..\\secret.txt"]
        refused += ["RETR tree/files/" + n for n in UNREACHABLE if "\n" not in n and "\r" not in n]
        refused += ["RETR tree/files/a\x00b", "DELE tree/files/\x7f"]
        for line in refused:
            self.assertEqual(r.cmd(line), "501 Invalid Parameter", line)
        # Encoded forms are names like any other: none of them is there.
        for line in ("RETR %2e%2e/%2e%2e/secret.txt", "RETR ..%5c..%5csecret.txt", "SIZE %2e%2e%2fsecret.txt",
                     "CWD %2e%2e%2f%2e%2e"):
            self.assertTrue(r.cmd(line).startswith("5"), line)
        # A name with a leading '>' is not listed, and an alias of that name is no folder here.
        for line in ("CWD >alias", "CWD tree/dirs/>alias"):
            self.assertEqual(r.cmd(line), "599 No such directory.", line)
        self.assertEqual(r.cmd("SIZE tree/files/>alias"), "501 Invalid Parameter")
        # Beside them, the legitimate forms of the same commands work.
        self.assertEqual(r.cmd("CWD tree/files")[:3], "250")
        self.assertEqual(r.cmd('SIZE say "hi"'), "213 %d" % len(body('say "hi"')))
        self.assertEqual(r.cmd("CWD ../.."), '250 CWD command successful. "/" is current folder.')
        self.assertTrue(r.cmd("QUIT").startswith("221"))
        self.assertEqual(snapshot(self.e.cfg).get("secret.txt"), before.get("secret.txt"))
        self.assertFalse(os.path.exists(os.path.join(self.e.cfg, "planted.txt")))
        self.assertFalse(os.path.exists(os.path.join(self.e.cfg, "escaped")))
        self.assertEqual(snapshot(self.e.path("bob")), home)
        self.assertEqual(os.stat(self.e.path("bob", "tree", "files", "what?")).st_mtime_ns, when)
        # The same four with '/': taken.
        f = self.ftp()
        f.storbinary("APPE up/y.txt", io.BytesIO(b"appended"))
        with open(self.e.path("bob", "up", "y.txt"), "rb") as fh:
            self.assertEqual(fh.read(), b"appended")
        f.delete("up/y.txt")
        self.assertEqual(sorted(f.nlst("tree/")), ["tree/dirs", "tree/files"])
        self.assertEqual(f.sendcmd("MFMT 20200101000000 tree/files/what?")[:3], "253")
        self.assertEqual(os.stat(self.e.path("bob", "tree", "files", "what?")).st_mtime, 1577836800)
        with self.assertRaisesRegex(ftplib.error_perm, "^502 "):  # no index on this server
            f.sendcmd("MD5 tree/files/what?")

    @unittest.skipUnless(shutil.which("lftp"), "lftp missing")
    def test_lftp_mirrors_a_tree_of_awkward_names_whole_both_ways(self):
        work = tempfile.mkdtemp(prefix="ftpnames-", dir=self.e.cfg)
        src, back = os.path.join(work, "src"), os.path.join(work, "back")
        os.makedirs(os.path.join(src, "files"))
        for name in REACHABLE:  # each name as a file, and as folders holding a file of that name
            os.makedirs(os.path.join(src, "dirs", name, name))
            for where in (("files", name), ("dirs", name, name, name)):
                with open(os.path.join(src, *where), "wb") as f:
                    f.write(body(name))
        os.makedirs(self.e.path("bob", "mirror"))
        script = ("set cmd:fail-exit yes; set net:max-retries 1; set xfer:clobber yes; "
                  "open -u bob,secret ftp://127.0.0.1:%d; mirror -R %s mirror/t; mirror mirror/t %s; quit"
                  % (self.e.port, src, back))
        r = subprocess.run(["lftp", "-c", script], timeout=180, capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr.decode("utf-8", "replace")[-2000:])
        self.assertEqual(snapshot(self.e.path("bob", "mirror", "t")), snapshot(src))
        self.assertEqual(snapshot(back), snapshot(src))
        self.assertEqual(len([k for k in snapshot(src) if not k.endswith("/")]), 2 * len(REACHABLE))


if __name__ == "__main__":
    unittest.main()
