"""FTP server: a name below a folder that does not exist is missing, not refused, for a
user with the rights there; below a folder the user has no right on, every name is
refused alike, whether it exists or not, so the refusal tells nothing of what is there.
Through ftplib against the real engine; refused and missing commands change no file."""
import ftplib
import io
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from ftpserver_support import Account, EngineFtp, rights  # noqa: E402
from test_ftp_commands import snapshot  # noqa: E402

DATA = ("LIST", "NLST", "MLSD", "RETR")
UPLOAD = ("STOR", "APPE")

# The reply of each command for a name that does not exist ({p}: the name as the client
# gave it, {last}: its last component), the same below a missing folder as in an
# existing one.
MISSING = {
    "MLST": '550 "{p}": no such file or folder.',
    "LIST": '550 "{p}": no such file or folder.',
    "NLST": '550 "{p}": no such file or folder.',
    "MLSD": '550 "{p}": no such file or folder.',
    "SIZE": "550 Command failed: File not found..",
    "MDTM": '550 "{last}": no such file or folder.',
    "CWD": "599 No such directory.",
    "RETR": '550 File "{p}" not found.',
    "DELE": "591 No such file exists.",
    "RMD": '550 "{last}": no such folder.',
    "MKD": '550 "{last}": can\'\'t create folder.',
    "RNFR": '550 "{p}": no such file or folder.',
    "RNTO": '550 "{p}": no such file or folder.',
    "STOR": '550 "{p}": no such file or folder.',
    "APPE": '550 "{p}": no such file or folder.',
}

# The refusal of each command without the right it needs.
REFUSED = {
    "MLST": "501 Permission denied.",
    "LIST": "451 No permission.",
    "NLST": "451 No permission.",
    "MLSD": "451 No permission.",
    "SIZE": "598 No permission to get file size.",
    "MDTM": "550 Command failed: No permission to read modified file date..",
    "CWD": "594 No permission to change folder.",
    "RETR": "598 No credit or permission.",
    "DELE": "550 No permission to delete files.",
    "RMD": "593 No permission to delete folders.",
    "MKD": "595 No permission to create folder.",
    "RNFR": "592 No permission to rename.",
    "RNTO": "501 Cannot RNTO.",
    "STOR": "501 Permission denied for STOR.",
    "APPE": "500 Cannot APPE.",
}


class MissingPathsTest(unittest.TestCase):
    """bob: every right on his home h/; h/locked/ (holding inner/ and l.txt) has an entry
    with no right but inherit, so nothing below it may be seen or touched; h/closed/
    (holding l.txt) has one with no right that its folders do not inherit."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        e = cls.e = EngineFtp()
        cls.home = e.path("h")
        os.makedirs(os.path.join(cls.home, "have"))
        os.makedirs(os.path.join(cls.home, "locked", "inner"))
        os.makedirs(os.path.join(cls.home, "closed"))
        for name in ("mine.txt", os.path.join("locked", "l.txt"), os.path.join("closed", "l.txt")):
            with open(os.path.join(cls.home, name), "wb") as fh:
                fh.write(b"data\n")
        bob = Account("bob", "pw", home=cls.home + "/",
                      folders=[(rights("gplcmdri"), cls.home + "/"), (rights("i"), cls.home + "/locked/"),
                               (rights(""), cls.home + "/closed/")])
        e.write([bob])
        e.start()

    @classmethod
    def tearDownClass(cls):
        cls.e.finish()

    def reply(self, command, path):
        """The final reply of one command on path, on a fresh login ("ok ..." when it worked)."""
        f = self.e.ftp("bob", "pw")
        try:
            line = command + " " + path
            if command in DATA:
                f.retrbinary(line, lambda _: None)
                return "ok " + line
            if command in UPLOAD:
                f.storbinary(line, io.BytesIO(b"new\n"))
                return "ok " + line
            if command == "RNTO":
                f.sendcmd("RNFR mine.txt")
            return f.sendcmd(line)
        except ftplib.all_errors as err:
            return str(err)
        finally:
            f.close()

    def check_table(self, paths, expected):
        before = snapshot(self.home)
        wrong = []
        for path in paths:
            last = path.rstrip("/").rsplit("/", 1)[-1]
            for command, text in expected.items():
                want = text.format(p=path, last=last)
                got = self.reply(command, path)
                if got != want:
                    wrong.append((command, path, got, want))
        self.assertEqual(wrong, [])
        self.assertEqual(snapshot(self.home), before)

    def test_a_name_below_a_missing_folder_is_missing(self):
        self.check_table(["made/x", "/made/x/y", "have/gone/x", "mine.txt/x"], MISSING)

    def test_below_a_folder_without_rights_everything_is_refused_alike(self):
        # An existing folder, an existing file, a missing name and a name below a missing
        # folder get the same refusal.
        self.check_table(["locked/inner", "locked/l.txt", "locked/none", "locked/none/x"], REFUSED)

    def test_a_file_in_a_folder_without_rights_is_not_judged_as_a_folder(self):
        # closed/ passes no right down, so a folder below it would have the home's rights:
        # a file or a missing name there is still refused as one (CWD alone judges the
        # folder named, and there is none to enter).
        self.check_table(["closed/l.txt", "closed/none"], dict(REFUSED, CWD="599 No such directory."))

    def test_nested_folders_are_made_as_client_libraries_make_them(self):
        """What make_directory(parents=True) and exists() do: ask for each level, take 550
        as "not there", make it, go on; then the file goes in and comes back."""
        f = self.e.ftp("bob", "pw")
        try:
            made = ""
            for part in ("deep", "er", "est"):
                made += "/" + part
                with self.assertRaises(ftplib.error_perm) as ctx:
                    f.sendcmd("MLST " + made + "/probe")
                self.assertTrue(str(ctx.exception).startswith("550"), str(ctx.exception))
                try:
                    f.sendcmd("MLST " + made)
                except ftplib.error_perm as err:
                    self.assertTrue(str(err).startswith("550"), str(err))
                    f.mkd(made)
            f.storbinary("STOR /deep/er/est/file.txt", io.BytesIO(b"nested\n"))
            got = io.BytesIO()
            f.retrbinary("RETR /deep/er/est/file.txt", got.write)
            self.assertEqual(got.getvalue(), b"nested\n")
            self.assertEqual(f.size("/deep/er/est/file.txt"), 7)
        finally:
            f.close()
            shutil.rmtree(os.path.join(self.home, "deep"), ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
