"""FTP server: name space, file and folder commands under rights, escape probes,
kicks and stopping with open connections, against the real engine (ftplib, raw lines)."""
import ftplib
import os
import shutil
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from bvengine import snapshot  # noqa: E402
from ftpserver_support import SERVER, Account, EngineFtp, rights  # noqa: E402




def code(reply):
    return reply[:3]


def mtimes(root):
    """The modification time of every file below root."""
    return {os.path.join(base, f): os.stat(os.path.join(base, f)).st_mtime_ns
            for base, _, files in os.walk(root) for f in files}


class NameSpaceTest(unittest.TestCase):
    """Home folder, '>' virtual folders, and the probes that must stay inside."""

    @classmethod
    def setUpClass(cls):
        e = cls.e = EngineFtp()
        home = e.path("bob") + "/"
        music = e.path("music") + "/"
        for d in ("bob/sub/deeper", "music/albums", "outside"):
            os.makedirs(e.path(d))
        # Names starting with the virtual-folder marker, as other programs may leave them.
        for d in ("bob/>dir", "bob/sub/>dir"):
            os.makedirs(e.path(d))
        for f, text in (("bob/a.txt", b"home file"), ("music/song.txt", b"la la"), ("outside/secret.txt", b"top"),
                        ("bob/>angle.txt", b"angle"), ("bob/sub/>angle.txt", b"angle in sub"),
                        ("bob/>dir/inner.txt", b"inner"), ("bob/sub/>dir/inner.txt", b"inner in sub")):
            with open(e.path(f), "wb") as fh:
                fh.write(text)
        with open(os.path.join(e.cfg, "secret.txt"), "wb") as fh:
            fh.write(b"config secret")
        bob = Account("bob", "secret", home=home, folders=[(rights("gplcmdri"), home), (rights("gplcmdri"), music)])
        e.write([bob])
        e.start()

    @classmethod
    def tearDownClass(cls):
        cls.e.stop()
        shutil.rmtree(cls.e.cfg, ignore_errors=True)

    def login(self):
        return self.e.raw_login("bob", "secret")

    def test_navigation_through_home_and_alias(self):
        r = self.login()
        steps = [
            ("CWD sub", "250", "/sub/"),
            ("CWD deeper", "250", "/sub/deeper/"),
            ("CDUP", "250", "/sub/"),
            ("CWD /sub/deeper/..", "250", "/sub/"),
            ("CWD nowhere", "599", "/sub/"),
            ("CWD /", "250", "/"),
            ("CWD >music", "250", "/>music/"),
            ("CWD albums", "250", "/>music/albums/"),
            ("CWD ..", "250", "/>music/"),
            ("CWD />music/albums", "250", "/>music/albums/"),
            ("CWD >nosuchalias", "599", "/>music/albums/"),
            ("CWD ../..", "250", "/"),
            ("CWD ../../..", "250", "/"),
        ]
        for command, expected, folder in steps:
            reply = r.cmd(command)
            self.assertEqual(code(reply), expected, command + " -> " + reply)
            self.assertEqual(r.cmd("PWD"), '257 "%s" is current directory.' % folder, command)
        r.close()

    def test_alias_files_are_reached_with_ftplib(self):
        f = self.e.ftp("bob", "secret")
        f.cwd(">music")
        self.assertEqual(f.pwd(), "/>music/")
        f.mkd("new")
        self.assertTrue(os.path.isdir(self.e.path("music", "new")))
        f.rmd("new")
        self.assertFalse(os.path.exists(self.e.path("music", "new")))
        f.quit()

    def test_escape_probes_stay_inside_and_reveal_nothing(self):
        before = snapshot(self.e.cfg)
        r = self.login()
        probes = [
            "CWD ../outside", "CWD //etc", "CWD /../../outside", "CWD >music/../../outside",
            "CWD " + self.e.cfg, "CWD ..\\..\\outside", "CWD \\..\\outside",
            "DELE ../outside/secret.txt", "DELE //../outside/secret.txt", "DELE ../../secret.txt",
            "DELE >music/../../outside/secret.txt", "DELE >music/../../../secret.txt",
            "DELE /../secret.txt", "DELE \\..\\secret.txt", "DELE " + os.path.join(self.e.cfg, "secret.txt"),
            "DELE a.txt\x00.bak", "DELE ../outside/secret.txt\x00",
            "RMD ../outside", "RMD //../outside", "RMD >music/../../outside", "RMD /",
            "RMD >music", "RMD .",
            "RNFR ../outside/secret.txt", "RNFR >music/../../outside/secret.txt", "RNFR //../outside",
            "RNFR /", "RNFR >music",
        ]
        for probe in probes:
            reply = r.cmd(probe)
            self.assertFalse(reply.startswith(("2", "3")), probe + " -> " + reply)
            self.assertNotIn(self.e.cfg, reply, probe)
            self.assertNotIn("/etc", reply.replace("//etc", ""), probe)
            # A refused RNFR leaves nothing behind for a following RNTO.
            if probe.startswith("RNFR"):
                self.assertEqual(r.cmd("RNTO stolen.txt"), "503 Bad sequence of commands.", probe)
        # RNTO towards the outside, from a real file inside.
        for target in ("../outside/moved.txt", ">music/../../moved.txt", "//../moved.txt"):
            self.assertTrue(r.cmd("RNFR a.txt").startswith("350"))
            reply = r.cmd("RNTO " + target)
            self.assertNotIn(self.e.cfg, reply)
            if reply.startswith("250"):
                # Normalised into the home folder: bring it back.
                self.assertTrue(os.path.exists(self.e.path("bob", "moved.txt")), reply)
                self.assertTrue(r.cmd("RNFR moved.txt").startswith("350"))
                self.assertTrue(r.cmd("RNTO a.txt").startswith("250"))
        # MKD above the root is clamped to the root: the folder appears in the home folder.
        for probe in ("MKD ../escaped", "MKD //../escaped", "MKD >music/../../escaped", "MKD /../../escaped"):
            reply = r.cmd(probe)
            self.assertIn(reply[:3], ("257", "550"), probe + " -> " + reply)
            self.assertNotIn(self.e.cfg, reply)
            self.assertTrue(os.path.isdir(self.e.path("bob", "escaped")), probe)
        self.assertTrue(r.cmd("RMD escaped").startswith("250"))
        self.assertEqual(r.cmd("PWD"), '257 "/" is current directory.')
        r.close()
        after = snapshot(self.e.cfg)
        # Only the engine's own files (logs, saved settings) may differ outside "root".
        for name in set(before) | set(after):
            if name.startswith("root" + os.sep):
                self.assertEqual(before.get(name), after.get(name), name)
        self.assertEqual(before.get("secret.txt"), after.get("secret.txt"))

    def test_names_starting_with_the_marker_reach_only_virtual_folders(self):
        """No listing shows a name that starts with '>', so no command reaches or makes one:
        in the home folder or a sub-folder, written relative or absolute. CWD answers such a
        folder as one that is not there; the others refuse the name. The marker still
        reaches the account's virtual folders, by name and by listing pattern."""
        home = self.e.path("bob")
        before, times = snapshot(home), mtimes(home)
        r = self.login()
        self.addCleanup(r.close)
        lines = ("MKD %s>made", "XMKD %s>made", "RMD %s>dir", "DELE %s>angle.txt",
                 "RNFR %s>angle.txt", "SIZE %s>angle.txt", "MDTM %s>angle.txt", "MFMT 20200101000000 %s>angle.txt",
                 "MLST %s>angle.txt", "MD5 %s>angle.txt", "RETR %s>angle.txt", "STOR %s>new.txt",
                 "APPE %s>angle.txt", "STOR %s>dir/in.txt", "LIST %s>dir", "NLST %s>dir/", "MLSD %s>dir")
        for where in ("", "sub/", "/", "/sub/"):
            for line in lines:
                self.assertEqual(r.cmd(line % where), "501 Invalid Parameter", line % where)
            self.assertEqual(r.cmd("RNFR a.txt")[:3], "350")
            self.assertEqual(r.cmd("RNTO %s>renamed.txt" % where), "501 Invalid Parameter", where)
            for name in (">dir", ">dir/deeper", ">music/../>dir", ">music/>dir"):
                self.assertEqual(r.cmd("CWD " + where + name), "599 No such directory.", where + name)
            self.assertEqual(r.cmd("PWD"), '257 "/" is current directory.')
        self.assertEqual(r.cmd("CWD sub")[:3], "250")
        for line in ("MKD >made", "STOR >new.txt", "SIZE >angle.txt"):
            self.assertEqual(r.cmd(line), "501 Invalid Parameter", "in /sub/: " + line)
        self.assertEqual(r.cmd("CWD >dir"), "599 No such directory.")
        self.assertEqual(r.cmd("PWD"), '257 "/sub/" is current directory.')
        # Beside them: the virtual folder, from the sub-folder and from the root.
        self.assertEqual(r.cmd("SIZE >music/song.txt"), "213 5")
        self.assertEqual(r.cmd("CWD >music")[:3], "250")
        self.assertEqual(r.cmd("PWD"), '257 "/>music/" is current directory.')
        self.assertEqual(r.cmd("MKD />music/made"), '257 "made": folder created.')
        self.assertEqual(r.cmd("RMD made")[:3], "250")
        self.assertEqual(r.cmd("CWD /")[:3], "250")
        f = self.e.ftp("bob", "secret")
        self.addCleanup(f.close)
        names = f.nlst()
        self.assertEqual([n for n in names if n.startswith(">")], [">music"])
        self.assertIn("sub", names)
        self.assertEqual(f.nlst(">mu*"), [">music"])
        self.assertEqual(f.nlst("sub"), ["sub/deeper"])
        self.assertEqual(snapshot(home), before)
        self.assertEqual(mtimes(home), times)
        self.assertFalse(os.path.exists(self.e.path("music", "made")))

    def test_overlong_parameters_get_501_and_nothing_is_done(self):
        r = self.login()
        long_name = "x" * 300
        with open(self.e.path("bob", long_name[:255]), "wb") as fh:
            fh.write(b"prefix-named file")
        try:
            for command in ("MKD ", "DELE ", "RMD ", "RNFR ", "CWD "):
                self.assertEqual(r.cmd(command + long_name), "501 Invalid Parameter", command)
            self.assertTrue(os.path.exists(self.e.path("bob", long_name[:255])))
            self.assertEqual(r.cmd("RNTO " + long_name), "501 Invalid Parameter")
            self.assertEqual(r.cmd("PWD"), '257 "/" is current directory.')
        finally:
            os.remove(self.e.path("bob", long_name[:255]))
        r.close()


class VirtualFolderRootsTest(unittest.TestCase):
    """A virtual folder's folder is the administrator's: RMD, DELE and RNFR never remove or
    rename it, through its '>' name or its real name; what lies in it is managed as usual."""

    def setUp(self):
        e = self.e = EngineFtp()
        home = e.path("bob") + "/"
        for d in ("bob/sub", "bob/plain", "empty", "music/inner"):
            os.makedirs(e.path(d))
        with open(e.path("music", "song.txt"), "wb") as fh:
            fh.write(b"la la")
        folders = [(rights("gplcmdri"), e.path(d) + "/") for d in ("bob", "empty", "music", "music/inner")]
        e.write([Account("bob", "secret", home=home, folders=folders)])
        e.start()

    def tearDown(self):
        self.e.stop()
        shutil.rmtree(self.e.cfg, ignore_errors=True)

    def test_virtual_folders_are_never_removed_or_renamed(self):
        before = snapshot(self.e.root)
        r = self.e.raw_login("bob", "secret")
        names = [">empty", ">empty/", "/>empty", "sub/>empty", "sub/../>empty", ">inner", ">inner:1", ">music/inner"]
        for folder in ("/", "/>music/"):
            self.assertEqual(code(r.cmd("CWD " + folder)), "250")
            for name in names + (["inner"] if folder == "/>music/" else []):
                for line in ("RMD " + name, "DELE " + name, "RNFR " + name):
                    reply = r.cmd(line)
                    self.assertFalse(reply.startswith(("2", "3")), (folder, line, reply))
                    if line.startswith("RNFR"):
                        self.assertEqual(r.cmd("RNTO moved"), "503 Bad sequence of commands.", line)
        self.assertEqual(snapshot(self.e.root), before)
        # Beside it: ordinary folders and files, in the home folder and in virtual folders.
        for line, expected in (("CWD /", "250"), ("RMD plain", "250"), ("MKD >empty/made", "257"),
                               ("RMD >empty/made", "250"), ("CWD >music", "250"), ("RNFR song.txt", "350"),
                               ("RNTO inner/tune.txt", "250"), ("DELE >inner/tune.txt", "250")):
            self.assertEqual(code(r.cmd(line)), expected, line)
        r.close()
        self.assertEqual(snapshot(self.e.root), {k: v for k, v in before.items()
                                                 if k not in ("bob/plain/", "music/song.txt")})


# The rights each command needs on the folder concerned, and which account lacks it.
# (command lines, right needed, check of the effect when allowed)
RIGHTS_CASES = [
    ("mkd", ["MKD made"], "m"),
    ("rmd", ["RMD victim_dir"], "r"),
    ("dele", ["DELE victim.txt"], "d"),
    ("rnfr", ["RNFR victim.txt", "RNTO renamed.txt"], "d"),
    ("rnto", ["RNFR victim.txt", "RNTO renamed.txt"], "p"),
]


class RightsTableTest(unittest.TestCase):
    """MKD/RMD/DELE/RNFR/RNTO: done with the right, refused with a 5xx and no change without it."""

    @classmethod
    def setUpClass(cls):
        e = cls.e = EngineFtp()
        users = []
        for name, letters in [("full", "gplcmdri")] + [("no" + r, "gplcmdri".replace(r, "")) for r in "mrdp"]:
            home = e.path(name) + "/"
            os.makedirs(home)
            users.append(Account(name, "pw", home=home, folders=[(rights(letters), home)]))
        e.write(users)
        e.start()

    @classmethod
    def tearDownClass(cls):
        cls.e.stop()
        shutil.rmtree(cls.e.cfg, ignore_errors=True)

    def prepare(self, user):
        home = self.e.path(user)
        for n in os.listdir(home):
            p = os.path.join(home, n)
            shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
        os.makedirs(os.path.join(home, "victim_dir"))
        with open(os.path.join(home, "victim.txt"), "wb") as fh:
            fh.write(b"keep me")
        return home

    def run_case(self, user, lines):
        r = self.e.raw_login(user, "pw")
        replies = [r.cmd(line) for line in lines]
        r.cmd("QUIT")
        r.close()
        return replies

    def test_command_by_right(self):
        for name, lines, right in RIGHTS_CASES:
            with self.subTest(command=name, granted=True):
                home = self.prepare("full")
                before = snapshot(home)
                replies = self.run_case("full", lines)
                self.assertTrue(replies[-1].startswith(("2", "3")), replies)
                self.assertNotEqual(before, snapshot(home))
            with self.subTest(command=name, granted=False):
                home = self.prepare("no" + right)
                before = snapshot(home)
                replies = self.run_case("no" + right, lines)
                self.assertTrue(replies[-1].startswith("5"), replies)
                self.assertEqual(before, snapshot(home))

    def test_refused_replies(self):
        home = self.prepare("nod")
        self.assertEqual(self.run_case("nod", ["DELE victim.txt"]), ["550 No permission to delete files."])
        self.assertEqual(self.run_case("nom", ["MKD x"]), ["595 No permission to create folder."])
        self.assertEqual(self.run_case("nor", ["RMD victim_dir"]), ["593 No permission to delete folders."])
        self.assertEqual(self.run_case("nod", ["RNFR victim.txt", "RNTO y"]),
                         ["592 No permission to rename.", "503 Bad sequence of commands."])
        self.assertTrue(os.path.exists(os.path.join(home, "victim.txt")))

    def test_rename_sequence_and_replacement(self):
        home = self.prepare("full")
        with open(os.path.join(home, "target.txt"), "wb") as fh:
            fh.write(b"old target")
        replies = self.run_case("full", [
            "RNTO nothing.txt",                  # no RNFR first
            "RNFR victim.txt", "RNTO target.txt",  # replaces the existing file
            "RNTO again.txt",                    # the RNFR was used up
            "RNFR missing.txt", "RNTO x.txt",    # a failed RNFR leaves nothing
            "RNFR target.txt", "RNTO victim_dir",  # onto an existing folder: refused, source kept
            "RNTO y.txt",
            "MKD victim_dir", "MKD fresh", "RMD fresh", "RMD fresh", "DELE nothing.txt",
        ])
        self.assertEqual(replies[0], "503 Bad sequence of commands.")
        self.assertEqual(replies[1], "350 File/folder exists, ready for destination name.")
        self.assertEqual(replies[2], '250 File/folder "victim.txt" renamed to "target.txt".')
        self.assertEqual(replies[3], "503 Bad sequence of commands.")
        self.assertEqual(code(replies[4]), "550")
        self.assertEqual(replies[5], "503 Bad sequence of commands.")
        self.assertEqual(code(replies[6]), "350")
        self.assertEqual(code(replies[7]), "553")
        self.assertEqual(replies[8], "503 Bad sequence of commands.")
        self.assertEqual(replies[9], '550 "victim_dir": File/folder already exists.')
        self.assertEqual(replies[10], '257 "fresh": folder created.')
        self.assertEqual(replies[11], '250 "fresh": folder removed.')
        self.assertEqual(code(replies[12]), "550")
        self.assertEqual(code(replies[13]), "591")
        with open(os.path.join(home, "target.txt"), "rb") as fh:
            self.assertEqual(fh.read(), b"keep me")
        self.assertFalse(os.path.exists(os.path.join(home, "victim.txt")))
        self.assertEqual(sorted(os.listdir(home)), ["target.txt", "victim_dir"])

    def test_curl_create_dirs_relies_on_cwd_failing(self):
        if not shutil.which("curl"):
            self.skipTest("curl not installed")
        import subprocess
        home = self.prepare("full")
        src = os.path.join(self.e.cfg, "upload.txt")
        with open(src, "wb") as fh:
            fh.write(b"x")
        # The upload itself belongs to the transfer commands; what matters here is that
        # the missing folders get created because CWD into them fails first.
        subprocess.run(["curl", "-s", "--ftp-create-dirs", "-T", src,
                        "ftp://full:pw@127.0.0.1:%d/one/two/" % self.e.port, "--max-time", "20"],
                       capture_output=True, timeout=30)
        self.assertTrue(os.path.isdir(os.path.join(home, "one", "two")))


class KickAndStopTest(unittest.TestCase):
    def setUp(self):
        e = self.e = EngineFtp()
        home = e.path("bob") + "/"
        os.makedirs(home)
        e.write([Account("bob", "secret", home=home, folders=[(rights("gplcmdri"), home)])])
        e.start()

    def tearDown(self):
        self.e.stop()
        shutil.rmtree(self.e.cfg, ignore_errors=True)

    def logged_in(self, n):
        out = []
        for _ in range(n):
            out.append(self.e.raw_login("bob", "secret"))
        return out

    def client_count(self, expected, timeout=15):
        deadline = time.time() + timeout
        while True:
            _, data = self.e.admin("GET_FTP_STATUS", {"serverName": SERVER})
            n = int(data.get("clientCount", "-1"))
            if n == expected or time.time() > deadline:
                return n
            time.sleep(0.2)

    def test_kick_one_then_kick_all(self):
        conns = self.logged_in(3)
        self.assertEqual(self.client_count(3), 3)
        conns[0].cmd("CWD /")
        # The administrator's connection rows come with the engine's next tick.
        deadline = time.time() + 10
        rows = ""
        while time.time() < deadline:
            rows = self.e.admin("GET_FTP_ACTIONS", {"serverName": SERVER})[1].get("actionData", "")
            if rows.count("bob") >= 3:
                break
            time.sleep(0.3)
        self.assertGreaterEqual(rows.count("bob"), 3, rows)
        self.assertIn(str(conns[0].sock.getsockname()[1]), rows)
        victim = conns[1]
        port = victim.sock.getsockname()[1]
        kind, data = self.e.admin("DISCONNECT_FTP_USER", {"serverName": SERVER, "ip": "127.0.0.1",
                                                          "clientPort": port})
        self.assertEqual(data.get("result"), "true", (kind, data))
        self.assertTrue(victim.closed())
        for other in (conns[0], conns[2]):
            self.assertEqual(other.cmd("NOOP")[:3], "200")
        self.assertEqual(self.client_count(2), 2)
        self.e.admin("DISCONNECT_ALL_FTP", {"serverName": SERVER})
        for other in (conns[0], conns[2]):
            self.assertTrue(other.closed())
        self.assertEqual(self.client_count(0), 0)
        # The server goes on taking new connections.
        f = self.e.ftp("bob", "secret")
        f.quit()

    def test_stop_with_50_open_connections_closes_them_all(self):
        conns = self.logged_in(40)
        waiting = []
        for _ in range(10):  # not logged in yet
            r = self.e.raw()
            r.reply()
            waiting.append(r)
        self.assertEqual(self.client_count(50), 50)
        kind, data = self.e.admin("STOP_FTP_SERVER", {"serverName": SERVER})
        self.assertEqual(data.get("result"), "true", (kind, data))
        for c in conns + waiting:
            self.assertTrue(c.closed(timeout=10))
        try:
            s = socket.create_connection(("127.0.0.1", self.e.port), timeout=2)
            self.assertEqual(s.recv(10), b"")  # nobody answers on the port any more
            s.close()
        except OSError:
            pass
        # Started again, it serves as before; then the engine ends cleanly with connections open.
        self.e.admin("RESTART_FTP_SERVER", {"serverName": SERVER})
        deadline = time.time() + 10
        while True:
            try:
                more = self.logged_in(5)
                break
            except (OSError, EOFError):
                if time.time() > deadline:
                    raise
                time.sleep(0.1)
        self.assertEqual(self.e.stop(), 0, self.e.output())
        for c in more:
            self.assertTrue(c.closed(timeout=10))


if __name__ == "__main__":
    unittest.main()
