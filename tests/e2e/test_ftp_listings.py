"""FTP server listings against the real engine: LIST/NLST/MLSD/MLST as ftplib parses
them, virtual folders, owner-tagged uploads shown untagged, the listing cache."""
import ftplib
import io
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from ftpserver_support import Account, EngineFtp, rights  # noqa: E402


class ListingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        e = cls.e = EngineFtp()
        home = e.path("bob") + "/"
        music = e.path("music") + "/"
        os.makedirs(home + "sub/deeper")
        os.makedirs(home + "empty")
        os.makedirs(music)
        with open(home + "sub/one.txt", "wb") as f:
            f.write(b"1" * 10)
        with open(music + "song.mp3", "wb") as f:
            f.write(b"m" * 7)
        bob = Account("bob", "secret", home=home,
                      folders=[(rights("gplcmdri"), home), (rights("gl"), music)])
        alice = Account("alice", "pw", home=home, folders=[(rights("gplcmdri"), home)])
        e.write([bob, alice], server_data=[("quotaChoice", 1)])
        e.start()

    @classmethod
    def tearDownClass(cls):
        cls.e.stop()
        shutil.rmtree(cls.e.cfg, ignore_errors=True)

    def test_listings_parse_and_show_virtual_folders(self):
        f = self.e.ftp("bob", "secret")
        facts = dict(f.mlsd())
        self.assertEqual(facts["sub"]["type"], "dir")
        self.assertEqual(facts[">music"]["type"], "dir")
        lines = []
        f.retrlines("LIST", lines.append)
        self.assertTrue(any(l.endswith(" >music") and l.startswith("d") for l in lines), lines)
        self.assertEqual(sorted(f.nlst("sub")), ["sub/deeper", "sub/one.txt"])
        self.assertEqual(dict(f.mlsd("sub"))["one.txt"]["size"], "10")
        # An empty folder lists nothing but "." and ".."; a missing one is 550.
        self.assertEqual(f.nlst("empty"), [])
        for command in ("LIST nothing/", "NLST nothing/", "MLSD nothing"):
            with self.assertRaises(ftplib.error_perm) as cm:
                f.retrlines(command, lambda l: None)
            self.assertTrue(str(cm.exception).startswith("550"), command)
        reply = f.sendcmd("MLST sub/one.txt")
        self.assertTrue(reply.startswith("250-Listing sub/one.txt\n") and reply.endswith("\n250 END"), reply)
        self.assertIn("type=file;size=10;", reply)
        f.quit()

    def test_mlst_of_a_virtual_folder_carries_its_marker_name(self):
        f = self.e.ftp("bob", "secret")
        for arg in (">music", "/>music"):
            lines = f.sendcmd("MLST " + arg).split("\n")
            self.assertEqual(lines[0], "250-Listing " + arg)
            self.assertTrue(lines[1].startswith(" type=dir;size=0;perm=el;"), lines)
            self.assertTrue(lines[1].endswith("; >music"), lines)
            self.assertEqual(lines[2], "250 END")
        self.assertTrue(f.sendcmd("MLST >music/song.mp3").split("\n")[1].endswith("; song.mp3"))
        f.quit()

    def test_listing_shows_as_the_connections_action(self):
        from admin_support import split_comma
        f = self.e.ftp("bob", "secret")
        port = str(f.sock.getsockname()[1])

        def action():
            data = self.e.admin("GET_FTP_ACTIONS", {"serverName": "Main"})[1].get("actionData", "")
            rows = [split_comma(r) for r in split_comma(data)]
            return next((r[7] for r in rows if r[:2] == ["127.0.0.1", port]), None)

        for command, code in (("CWD sub", "7"), ("LIST", "4"), ("CWD /", "7"), ("MLST sub", "4")):
            if command.startswith("LIST"):
                f.retrlines(command, lambda l: None)
            else:
                f.sendcmd(command)
            deadline = time.time() + 15  # the rows come with the engine's next tick
            while action() != code and time.time() < deadline:
                time.sleep(0.3)
            self.assertEqual(action(), code, command)
        f.quit()

    def test_owner_tagged_upload_is_listed_without_its_tag(self):
        f = self.e.ftp("alice", "pw")
        f.storbinary("STOR report.txt", io.BytesIO(b"quarterly"))
        self.assertTrue(os.path.exists(self.e.path("bob", "report@alice.txt")))
        self.assertFalse(os.path.exists(self.e.path("bob", "report.txt")))
        f.quit()
        f = self.e.ftp("bob", "secret")
        self.assertIn("report.txt", f.nlst())
        self.assertNotIn("report@alice.txt", f.nlst())
        self.assertIn("report.txt", dict(f.mlsd()))
        buf = io.BytesIO()
        f.retrbinary("RETR report.txt", buf.write)
        self.assertEqual(buf.getvalue(), b"quarterly")
        self.assertEqual(f.size("report.txt"), 9)
        f.quit()

    def test_second_listing_of_a_folder_comes_from_the_cache(self):
        folder = self.e.path("bob", "cached")
        os.makedirs(folder)
        with open(os.path.join(folder, "a.txt"), "wb") as g:
            g.write(b"abc")
        f = self.e.ftp("bob", "secret")
        first = dict(f.mlsd("cached"))["a.txt"]["size"]
        # Growing a file leaves its folder's own facts as they were: a cached listing
        # still shows the old size until the entry is checked again.
        with open(os.path.join(folder, "a.txt"), "ab") as g:
            g.write(b"defgh")
        second = dict(f.mlsd("cached"))["a.txt"]["size"]
        self.assertEqual((first, second), ("3", "3"))
        # A change through FTP drops the entry at once.
        f.storbinary("STOR cached/b.txt", io.BytesIO(b"x"))
        third = dict(f.mlsd("cached"))
        self.assertEqual(third["a.txt"]["size"], "8")
        # So do MFMT and an upload that only grows an existing file.
        self.assertEqual(f.sendcmd("MFMT 20040101123456 cached/a.txt"), "253 Date/time changed OK.")
        self.assertEqual(dict(f.mlsd("cached"))["a.txt"]["modify"], "20040101123456")
        f.storbinary("APPE cached/a.txt", io.BytesIO(b"ij"))
        self.assertEqual(dict(f.mlsd("cached"))["a.txt"]["size"], "10")
        f.quit()

    def test_listing_of_several_send_blocks_arrives_whole_and_in_order(self):
        # About 1.7 MB of LIST text: the listing leaves in several blocks.
        folder = self.e.path("bob", "wide")
        os.makedirs(folder)
        names = ["%05d-%s.dat" % (i, "n" * 150) for i in range(8000)]
        for name in names:
            open(os.path.join(folder, name), "wb").close()
        f = self.e.ftp("bob", "secret")
        for command, wanted in (("NLST wide", ["wide/" + n for n in names]), ("LIST wide", names)):
            lines = []
            f.retrlines(command, lines.append)
            shown = [l.split(" ")[-1] for l in lines if not l.endswith((" .", " .."))]
            self.assertEqual(shown, wanted, command)
        self.assertEqual(sorted(n for n, _ in f.mlsd("wide") if n not in (".", "..")), names)
        f.quit()


class IndexTest(unittest.TestCase):
    """The MD5 command answers from the index the server builds at start."""

    def test_md5_reply_equals_md5sum(self):
        e = EngineFtp()
        home = e.path("bob") + "/"
        os.makedirs(home + "sub")
        files = {"a.bin": os.urandom(3_000_000), "sub/b.txt": b"hello\n", "empty.txt": b""}
        for name, data in files.items():
            with open(home + name, "wb") as g:
                g.write(data)
        e.write([Account("bob", "secret", home=home, folders=[(rights("gplcmdri"), home)])],
                server_data=[("IndexWithMD5", 1)])
        e.start()
        try:
            f = e.ftp("bob", "secret")
            for name in files:
                want = subprocess.run(["md5sum", home + name], capture_output=True, text=True,
                                      check=True).stdout.split()[0].upper()
                reply = None
                deadline = time.time() + 30  # the index pass runs beside the server
                while reply is None:
                    try:
                        reply = f.sendcmd("MD5 " + name)
                    except ftplib.error_perm:
                        if time.time() > deadline:
                            raise
                        time.sleep(0.1)
                self.assertEqual(reply, "251 " + want, name)
            with self.assertRaises(ftplib.error_perm) as cm:
                f.sendcmd("MD5 nothing.bin")
            self.assertEqual(str(cm.exception), "504 Bad file name or not indexed.")
            f.quit()
        finally:
            e.stop()
            shutil.rmtree(e.cfg, ignore_errors=True)


class TransferLogTest(unittest.TestCase):
    """Data connections write their lines to both log forms."""

    def run_engine(self, mode):
        e = EngineFtp()
        home = e.path("bob") + "/"
        os.makedirs(home)
        with open(home + "a.txt", "wb") as g:
            g.write(b"12345")
        log = os.path.join(e.cfg, "transfer.log")
        e.write([Account("bob", "secret", home=home, folders=[(rights("gplcmdri"), home)])],
                server_data=[("LogMode", mode), ("FileLoggingEnabled", 1), ("LogField 14", 1), ("LogField 15", 1),
                             ("LogField 12", 1), ("LogField 10", 1),
                             ("LogFilePath" if mode == 1 else "LogFilePathELFF", log)])
        e.start()
        try:
            f = e.ftp("bob", "secret")
            f.retrbinary("RETR a.txt", lambda b: None)
            f.storbinary("STOR b.txt", io.BytesIO(b"abcdefg"))
            f.quit()
        finally:
            e.stop()
        with open(log, encoding="utf-8", errors="replace") as g:
            text = g.read()
        shutil.rmtree(e.cfg, ignore_errors=True)
        return text

    def test_mode_1_lines(self):
        text = self.run_engine(1)
        for line in ("Data session connected succesfully.", "Data session opened successfully.",
                     "Data session closed successfully."):
            self.assertIn(line, text)

    def test_w3c_lines_carry_status_and_bytes(self):
        lines = self.run_engine(2).splitlines()
        fields = [l.split()[1:] for l in lines if l.startswith("#Fields:")][-1]
        rows = [dict(zip(fields, l.split())) for l in lines if not l.startswith("#")]
        by_stem = {r.get("cs-uri-stem"): r for r in rows}
        self.assertEqual({k: by_stem["RETR"][k] for k in ("sc-status", "sc-bytes", "cs-bytes")},
                         {"sc-status": "200", "sc-bytes": "5", "cs-bytes": "0"}, rows)
        self.assertEqual({k: by_stem["STOR"][k] for k in ("sc-status", "sc-bytes", "cs-bytes")},
                         {"sc-status": "200", "sc-bytes": "0", "cs-bytes": "7"}, rows)


if __name__ == "__main__":
    unittest.main()
