"""FTP server listings against the real engine: LIST/NLST/MLSD/MLST as ftplib parses
them, virtual folders, owner-tagged uploads shown untagged, the listing cache."""
import ftplib
import io
import os
import shutil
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

