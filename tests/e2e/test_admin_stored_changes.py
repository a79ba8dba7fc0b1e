"""An answer of true means the change is stored.

- A change the configuration folder cannot take now (read-only, full, another user's) is
  refused with a warning before anything changes: the running engine goes on as stored,
  every file stays as it was, and what only reads or acts on the running servers is still
  answered. Once the folder takes files again, the same change holds across a restart.
- A write that fails after that check takes the change back: every file the change wrote
  holds what it held before, every file and folder it made is gone, and the engine runs as
  the files hold, also after a restart.
- Starting, stopping and restarting a server act whatever the folder takes; when whether
  it runs cannot be stored, the answer is a warning that says so.
- A stop whose final save fails says so and ends with a non-zero status.
- A user's own password change (CHPWD) is stored before it is answered.
- A change that restarts a server (or moves the endpoint) answers false when the server
  cannot listen afterwards; the options stay saved.

The folder is made read-only with chmod; run as root, the engine is started under setpriv
without CAP_DAC_OVERRIDE, which would let it write there all the same."""
import ftplib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import split_comma  # noqa: E402
from ftpserver_support import Account, EngineFtp, free_port, rights, without_capabilities  # noqa: E402
from webserver_support import Account as WebAccount, Domain, EngineWeb, Folder  # noqa: E402

NOT_STORED = "The change cannot be saved: the configuration cannot be written!"
NOT_READ_BACK = ("The change holds, but it cannot be saved now: the configuration cannot be written, and what is "
                 "stored cannot be read back! It is saved with the server's next save (a later change, or the "
                 "engine's stop).")


def folder_files(folder):
    """{name: bytes} of the configuration files (the engine's own output left out)."""
    out = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and not name.endswith(".log"):
            with open(path, "rb") as f:
                out[name] = f.read()
    return out


def folder_state(folder):
    """{name: bytes, or None for a folder} of everything in the configuration folder (the
    engine's logs left out): what a refused change must leave as it found it."""
    out = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name == "logs" or name.endswith(".log"):
            continue
        if os.path.isdir(path):
            out[name] = None
        else:
            with open(path, "rb") as f:
                out[name] = f.read()
    return out


class MountedOver:
    """A copy of the file bind-mounted over it while the block runs: it reads as before, but
    cannot be replaced (rename answers EBUSY) while the folder takes every other file."""

    def __init__(self, test, path):
        self.test, self.path = test, path

    def __enter__(self):
        if os.geteuid() != 0 or not shutil.which("mount"):
            self.test.skipTest("needs root to mount over a file")
        self.copy = os.path.join(tempfile.mkdtemp(prefix="bv-mount-"), "copy")
        shutil.copy(self.path, self.copy)
        if subprocess.run(["mount", "--bind", self.copy, self.path], capture_output=True).returncode != 0:
            self.test.skipTest("cannot bind-mount here")
        return self

    def __exit__(self, *exc):
        subprocess.run(["umount", self.path], check=True)
        shutil.rmtree(os.path.dirname(self.copy), ignore_errors=True)
        return False


class FolderInPlace:
    """A folder standing where the engine would write a file, while the block runs."""

    def __init__(self, path):
        self.path = path

    def __enter__(self):
        os.mkdir(self.path)
        return self

    def __exit__(self, *exc):
        os.rmdir(self.path)
        return False


def bob_engine(**account):
    """An FTP engine (not started) whose user bob (password "old") reads, lists and creates
    in his home, which holds hello.txt; the engine and the home."""
    e = EngineFtp()
    home = e.path("bob")
    os.makedirs(home)
    with open(os.path.join(home, "hello.txt"), "w") as f:
        f.write("hello\n")
    e.write([Account("bob", "old", home=home + "/", folders=[(rights("glc"), home + "/")], **account)])
    return e, home


def logs_in(engine, user, password):
    f = engine.ftp()
    try:
        f.login(user, password)
        return True
    except ftplib.error_perm:
        return False
    finally:
        f.close()


def web_users(web, domain):
    """The user names of a web domain (its list holds "name,group" items)."""
    items = split_comma(web.admin("GET_HTTP_USER_GROUP_LIST", domain)[1]["userNameList"])
    return [split_comma(item)[0] for item in items]


def downloads(engine, user, password, name):
    f = engine.ftp(user, password)
    try:
        return f.retrbinary("RETR " + name, lambda b: None).startswith("226")
    except ftplib.error_perm:
        return False
    finally:
        f.close()


class ReadOnly:
    """The configuration folder without write permission while the block runs."""

    def __init__(self, folder):
        self.folder = folder

    def __enter__(self):
        os.chmod(self.folder, 0o555)
        return self

    def __exit__(self, *exc):
        os.chmod(self.folder, 0o700)
        return False


class StoredChanges(unittest.TestCase):
    def setUp(self):
        self.wrap = without_capabilities("dac_override")
        if self.wrap is None:
            self.skipTest("running as root without setpriv: every folder is writable")

    def ftp_engine(self):
        e, home = bob_engine(change_password=True)
        e.start(wrap=self.wrap)
        self.addCleanup(e.stop)
        return e, home

    def assert_refused(self, engine, request_type, data):
        kind, answer = engine.admin(request_type, data)
        self.assertEqual((kind, answer.get("warningMessage")), ("WARNING_TYPE", NOT_STORED), request_type)

    def test_ftp_changes_on_a_folder_that_takes_no_file_are_refused_and_nothing_changes(self):
        e, home = self.ftp_engine()
        options = e.admin("GET_FTP_OPTIONS", {"serverName": "Main"})[1]
        before = folder_files(e.cfg)
        s = {"serverName": "Main"}
        # (request, its fields, what shows the running engine unchanged)
        rows = [
            ("ADD_NEW_FTP_USER", dict(s, userName="carol", password="pw", groupName=""),
             lambda: not logs_in(e, "carol", "pw")),
            ("SET_FTP_PASSWORD", dict(s, userName="bob", password="new"),
             lambda: logs_in(e, "bob", "old") and not logs_in(e, "bob", "new")),
            ("DELETE_FTP_USER", dict(s, userName="bob"), lambda: logs_in(e, "bob", "old")),
            ("SET_FTP_PERMISSION_DATA",
             dict(s, userOrGroupName="bob", path=home + "/", downloadChecked="false", uploadChecked="true",
                  listChecked="true", cdChecked="true", createChecked="true", deleteChecked="true",
                  removeChecked="true", inheritChecked="true"),
             lambda: downloads(e, "bob", "old", "hello.txt")),
            ("SET_FTP_OPTIONS", dict(options, serverName="Main", connectionLimit="3", listeningPort=str(e.port)),
             lambda: e.admin("GET_FTP_OPTIONS", s)[1]["connectionLimit"] == options["connectionLimit"]),
            ("ADD_FTP_FILTER_IP", dict(s, ip="127.0.0.1"), lambda: logs_in(e, "bob", "old")),
            ("ADD_ADMIN_USER", {"adminUsername": "ops", "adminPassword": "pw"},
             lambda: "ops" not in split_comma(e.admin("GET_ADMIN_USERS", {"result": ""})[1]["adminUsersAll"])),
            ("ADD_NEW_FTP_SERVER", {"serverName": "Other"},
             lambda: "Other" not in split_comma(e.admin("INITIALIZE")[1]["ftpServerNameList"])),
            ("DELETE_FTP_SERVER", s, lambda: e.admin("FTP_SERVER_ACTIVE", s)[1]["result"] == "true"),
            ("ADD_DYN_DNS_DOMAIN", {"dynamicDNSDomainName": "home.example"},
             lambda: e.admin("GET_DYNAMIC_DNS_DOMAINS")[1]["dynamicDNSDomainList"] == ""),
        ]
        with ReadOnly(e.cfg):
            for request_type, data, unchanged in rows:
                with self.subTest(request_type):
                    self.assert_refused(e, request_type, data)
                    self.assertTrue(unchanged())
            # What stores nothing is answered as ever.
            for request_type, data in (("CHECK_CONNECTION", None), ("GET_FTP_ACTIONS", s),
                                       ("FTP_SERVER_ACTIVE", s), ("DISCONNECT_ALL_FTP", s)):
                self.assertEqual(e.admin(request_type, data)[1].get("result"), "true", request_type)
            self.assertEqual(folder_files(e.cfg), before)
        self.assertIn("ADD_NEW_FTP_USER of root from 127.0.0.1 refused, nothing changed: cannot create a file in", e.output())
        # Writable again: the change holds, and is still there after a restart.
        self.assertEqual(e.admin("SET_FTP_PASSWORD", dict(s, userName="bob", password="new"))[1]["result"], "true")
        self.assertEqual(e.stop(), 0)
        e.start(wrap=self.wrap)
        self.assertTrue(logs_in(e, "bob", "new"))

    def test_web_changes_on_a_folder_that_takes_no_file_are_refused_and_nothing_changes(self):
        web = EngineWeb()
        home = web.folder("www")
        web.write(domains=[Domain("Default", home, users=[WebAccount("ann", "pw")])])
        web.start(wrap=self.wrap)
        self.addCleanup(web.stop)
        before = folder_files(web.cfg)
        d = {"serverName": "Main", "domainName": "Default"}
        rows = [
            ("ADD_HTTP_DOMAIN", {"serverName": "Main", "domainName": "files.example"},
             lambda: split_comma(web.admin("GET_HTTP_DOMAIN_LIST", {"serverName": "Main"})[1]["domainList"])
             == ["Default"]),
            ("ADD_NEW_HTTP_USER", dict(d, userName="cid", password="pw", groupName=""),
             lambda: "cid" not in web_users(web, d)),
            ("DELETE_HTTP_USER", dict(d, userName="ann"),
             lambda: "ann" in web_users(web, d)),
            ("SET_HTTP_SERVER_OPTIONS", {"serverName": "Main", "ip": "127.0.0.1", "listeningPort": "1",
                                         "connectionLimit": "5"},
             lambda: web.admin("GET_HTTP_OPTIONS", d)[1]["listeningPort"] == str(web.port)),
        ]
        with ReadOnly(web.cfg):
            for request_type, data, unchanged in rows:
                with self.subTest(request_type):
                    self.assert_refused(web, request_type, data)
                    self.assertTrue(unchanged())
            self.assertEqual(web.get("/")[0], 200)
            self.assertEqual(folder_files(web.cfg), before)

    def test_a_write_that_fails_after_the_check_takes_the_change_back(self):
        """The folder takes files, but the account file cannot be replaced (a file mounted
        over it): the check passes, the save fails, and the change goes back."""
        e, _ = self.ftp_engine()
        accounts = os.path.join(e.cfg, "FTP - Main - usersgroups.ini")
        with MountedOver(self, accounts):
            self.assert_refused(e, "ADD_NEW_FTP_USER",
                                {"serverName": "Main", "userName": "carol", "password": "pw", "groupName": ""})
            self.assertFalse(logs_in(e, "carol", "pw"))
            self.assert_refused(e, "SET_FTP_PASSWORD", {"serverName": "Main", "userName": "bob", "password": "new"})
            self.assertTrue(logs_in(e, "bob", "old"))
            self.assertFalse(logs_in(e, "bob", "new"))
        self.assertIn("refused, nothing changed: cannot write " + accounts, e.output())
        self.assertEqual(e.admin("ADD_NEW_FTP_USER", {"serverName": "Main", "userName": "carol", "password": "pw",
                                                      "groupName": ""})[1]["result"], "true")

    def test_a_users_own_password_change_is_stored_before_it_is_answered(self):
        e, _ = self.ftp_engine()
        with ReadOnly(e.cfg):
            r = e.raw_login("bob", "old")
            self.assertTrue(r.cmd("CHPWD new").startswith("451 "))
            r.close()
            self.assertTrue(logs_in(e, "bob", "old"))
        r = e.raw_login("bob", "old")
        self.assertTrue(r.cmd("CHPWD new").startswith("252 "))
        r.close()
        e.proc.kill()  # no orderly stop to save it later
        e.proc.wait()
        e.start(wrap=self.wrap)
        self.assertTrue(logs_in(e, "bob", "new"))

    def test_a_stop_whose_save_fails_says_so_and_exits_non_zero(self):
        e, _ = self.ftp_engine()
        self.assertEqual(e.stop(), 0)  # the files as the engine writes them
        e.start(wrap=self.wrap)
        with ReadOnly(e.cfg):
            # A stop with nothing to store ends well, folder or no folder...
            self.assertEqual(e.stop(), 0)
        e.start(wrap=self.wrap)
        # ...one that must write what runs does not.
        os.remove(os.path.join(e.cfg, "FTP - Main - BVS.ini"))
        with ReadOnly(e.cfg):
            self.assertEqual(e.stop(), 1)
        self.assertIn("stopped, but the configuration was not saved whole (cannot write", e.output())

    def test_servers_start_and_stop_whatever_the_folder_takes(self):
        """Stop and restart act on the running engine; when whether the server runs cannot
        be stored, the answer is a warning saying what runs and what the next start does."""
        e, _ = self.ftp_engine()
        web_port = free_port()
        site = {"serverName": "Site"}
        self.assertEqual(e.admin("ADD_NEW_HTTP_SERVER", site)[1]["result"], "true")
        e.admin("SET_HTTP_SERVER_OPTIONS", dict(site, ip="127.0.0.1", listeningPort=str(web_port), connectionLimit="5"))
        self.assertEqual(e.admin("RESTART_HTTP_SERVER", site)[1]["result"], "true")

        def ftp_serves():
            try:
                return logs_in(e, "bob", "old")
            except OSError:
                return False

        def web_serves():
            try:
                socket.create_connection(("127.0.0.1", web_port), timeout=5).close()
                return True
            except OSError:
                return False

        def warning(word, name, running):
            return ("WARNING_TYPE", {"warningMessage": 'The %s server "%s" %s, but this cannot be saved: the '
                                     'configuration cannot be written! Should the engine start again before it is '
                                     'saved, the server %s.' % (word, name, "runs" if running else "is stopped",
                                                                "does not start with it" if running else
                                                                "starts with it")})

        # (request kind, word in the answer, server, whether it serves, seen by a real client)
        for kind, word, name, serves in (("FTP", "FTP", "Main", ftp_serves),
                                         ("HTTP", "web", "Site", web_serves)):
            with self.subTest(kind):
                s = {"serverName": name}
                active = lambda: e.admin(kind + "_SERVER_ACTIVE", s)[1]["result"] == "true"  # noqa: E731
                with ReadOnly(e.cfg):
                    before = folder_files(e.cfg)
                    # Stored as running: stopped all the same.
                    self.assertEqual(e.admin("STOP_%s_SERVER" % kind, s), warning(word, name, False))
                    self.assertFalse(active())
                    self.assertFalse(serves())
                    # Running again as stored: nothing to save, answered as ever.
                    self.assertEqual(e.admin("RESTART_%s_SERVER" % kind, s),
                                     ("RESTART_%s_SERVER" % kind, {"result": "true"}))
                    self.assertTrue(serves())
                    self.assertEqual(folder_files(e.cfg), before)
                self.assertEqual(e.admin("STOP_%s_SERVER" % kind, s)[1]["result"], "true")  # stored as stopped
                with ReadOnly(e.cfg):
                    self.assertEqual(e.admin("RESTART_%s_SERVER" % kind, s), warning(word, name, True))
                    self.assertTrue(active())
                    self.assertTrue(serves())
        self.assertIn("STOP_FTP_SERVER of root from 127.0.0.1 done, but not saved: cannot write", e.output())
        # Writable again: what runs is stored with the next save (here the orderly stop).
        self.assertEqual(e.stop(), 0)
        e.start(wrap=self.wrap)  # waits for the FTP server
        self.assertEqual(e.admin("HTTP_SERVER_ACTIVE", site)[1]["result"], "true")


class RefusedChangesLeaveNoTrace(unittest.TestCase):
    """A change refused because a write after its first ones failed: each file it wrote
    holds what it held before, each file or folder it made is gone, and the engine runs as
    before, also after a restart."""

    def assert_leaves_no_trace(self, engine, rows):
        """rows: (request, fields, what stands in the way of one of its writes, a check that
        the running engine is as before)."""
        for request_type, data, obstacle, unchanged in rows:
            with self.subTest(request_type), obstacle():
                before = folder_state(engine.cfg)
                kind, answer = engine.admin(request_type, data)
                self.assertEqual((kind, answer.get("warningMessage")), ("WARNING_TYPE", NOT_STORED))
                self.assertEqual(folder_state(engine.cfg), before)
                self.assertTrue(unchanged())
        self.assertNotIn("saved only in part", engine.output())

    def test_an_ftp_change_whose_later_write_fails_leaves_no_trace(self):
        e, home = bob_engine()
        e.start()
        self.addCleanup(e.stop)
        self.assertEqual(e.stop(), 0)  # the files as the engine writes them
        e.start()
        stored = folder_state(e.cfg)
        s = {"serverName": "Main"}

        def accounts():
            lists = e.admin("GET_FTP_GROUP_LIST", s)[1]
            return [split_comma(pair)[0] for pair in split_comma(lists["userNameList"])], lists["groupNameList"]

        def servers():
            answer = e.admin("INITIALIZE")[1]
            return answer["ftpServerNameList"], answer["httpServerNameList"]

        listed = accounts(), servers()

        def as_before():
            return ((accounts(), servers()) == listed and downloads(e, "bob", "old", "hello.txt") and
                    not logs_in(e, "carol", "pw"))

        cfg = lambda name: os.path.join(e.cfg, name)  # noqa: E731
        rows = [
            # The account file is written, then the rights file cannot be.
            ("ADD_NEW_FTP_USER", dict(s, userName="carol", password="pw", groupName=""),
             lambda: FolderInPlace(cfg("FTP - user - Main - carol.fcf")), as_before),
            ("ADD_FTP_GROUP", dict(s, groupName="staff"),
             lambda: FolderInPlace(cfg("FTP - group - Main - staff.fcf")), as_before),
            # The rights file is removed, then the account file cannot be replaced.
            ("DELETE_FTP_USER", dict(s, userName="bob"),
             lambda: MountedOver(self, cfg("FTP - Main - usersgroups.ini")), as_before),
            # The new server's files are made, then the main file cannot be replaced.
            ("ADD_NEW_FTP_SERVER", {"serverName": "Ghost2"}, lambda: MountedOver(self, cfg("BrisvelServer.ini")),
             as_before),
            ("ADD_NEW_HTTP_SERVER", {"serverName": "Ghost3"}, lambda: MountedOver(self, cfg("BrisvelServer.ini")),
             as_before),
        ]
        self.assert_leaves_no_trace(e, rows)
        # The same after the engine's own save at its stop, and after a restart.
        self.assertEqual(e.stop(), 0)
        self.assertEqual(folder_state(e.cfg), stored)
        e.start()
        self.assertTrue(as_before())
        # Nothing in the way: the same changes hold.
        for request_type, data, _, _ in rows[:2]:
            self.assertEqual(e.admin(request_type, data)[1]["result"], "true", request_type)
        self.assertIn("carol", accounts()[0])

        # What is stored cannot be read back (a folder where bob's rights file was): the
        # files go back, the engine keeps the change running and says so.
        rights_file = cfg("FTP - user - Main - bob.fcf")
        os.rename(rights_file, rights_file + ".aside")
        with FolderInPlace(rights_file):
            before = folder_state(e.cfg)
            kind, answer = e.admin("DELETE_FTP_USER", dict(s, userName="bob"))
            self.assertEqual(folder_state(e.cfg), before)
        self.assertEqual((kind, answer.get("warningMessage")), ("WARNING_TYPE", NOT_READ_BACK))
        self.assertNotIn("bob", accounts()[0])
        self.assertFalse(logs_in(e, "bob", "old"))

    def test_a_users_password_change_beside_a_refused_change_holds(self):
        """A user's CHPWD that lands while an administrator's change is refused and taken
        back: every 252 holds (the new password logs in, the old one no longer does), also
        after the engine is killed and started again."""
        e, _ = bob_engine(change_password=True)
        e.start()
        self.addCleanup(e.stop)
        refused = {"serverName": "Main", "groupName": "staff"}  # its rights file cannot be written
        user = e.raw_login("bob", "old")
        self.addCleanup(user.close)
        current, changed = "old", 0
        with FolderInPlace(os.path.join(e.cfg, "FTP - group - Main - staff.fcf")):
            for i in range(200):
                answers = []
                admin = threading.Thread(target=lambda: answers.append(e.admin("ADD_FTP_GROUP", refused)))
                admin.start()
                # A sweep over the refused change's course: whichever moment the password
                # change lands in, it holds.
                time.sleep((i % 10) * 0.0005)
                reply = user.cmd("CHPWD pw%d" % i)
                admin.join()
                self.assertEqual(answers[0][1].get("warningMessage"), NOT_STORED)
                if reply.startswith("252 "):
                    previous, current = current, "pw%d" % i
                    changed += 1
                    self.assertFalse(logs_in(e, "bob", previous), "round %d: the old password still logs in" % i)
                self.assertTrue(logs_in(e, "bob", current),
                                "round %d: %s, yet %s does not log in" % (i, reply, current))
        self.assertGreater(changed, 0)
        e.proc.kill()
        e.proc.wait()
        e.start()
        self.assertTrue(logs_in(e, "bob", current))
        self.assertEqual(split_comma(e.admin("GET_FTP_GROUP_LIST", {"serverName": "Main"})[1]["groupNameList"]),
                         ["All Others"])

    def test_a_web_change_whose_later_write_fails_leaves_no_trace(self):
        web = EngineWeb()
        home = web.folder("www")
        web.write(domains=[Domain("Default", home, users=[WebAccount("ann", "pw")])])
        web.start()
        self.addCleanup(web.stop)
        self.assertEqual(web.stop(), 0)
        web.start()
        stored = folder_state(web.cfg)
        added = {"serverName": "Main", "domainName": "files.example"}

        def as_before():
            domains = split_comma(web.admin("GET_HTTP_DOMAIN_LIST", {"serverName": "Main"})[1]["domainList"])
            return domains == ["Default"]

        # The settings are written (and the domain's home folder made), then its account
        # file cannot be.
        rows = [("ADD_HTTP_DOMAIN", added,
                 lambda: FolderInPlace(os.path.join(web.cfg, "HTTP - Main - files.example - usersgroups.ini")),
                 as_before)]
        self.assert_leaves_no_trace(web, rows)
        self.assertEqual(web.stop(), 0)
        self.assertEqual(folder_state(web.cfg), stored)
        web.start()
        self.assertTrue(as_before())
        self.assertEqual(web.get("/")[0], 200)
        self.assertEqual(web.admin("ADD_HTTP_DOMAIN", added)[1]["result"], "true")


class Restarts(unittest.TestCase):
    def test_a_restart_that_leaves_the_server_down_answers_false(self):
        e = EngineFtp()
        e.write([Account("bob", "pw", home=e.root + "/", folders=[(rights("gl"), e.root + "/")])])
        e.start()
        self.addCleanup(e.stop)
        s = {"serverName": "Main"}
        options = e.admin("GET_FTP_OPTIONS", s)[1]
        held = socket.socket()
        held.bind(("127.0.0.1", 0))
        held.listen(1)
        self.addCleanup(held.close)
        held_port = str(held.getsockname()[1])
        # (request, fields): each leaves the server unable to listen
        rows = [("SET_FTP_OPTIONS", dict(options, serverName="Main", listeningPort=held_port)),
                ("SET_FTP_MESSAGES", dict(s, customBanner="Hi", loginMessage="", goodbyeMessage="Bye")),
                ("SET_FTP_OPTIONS", dict(options, serverName="Main", ip="192.0.2.1"))]
        for request_type, data in rows:
            with self.subTest(request_type, ip=data.get("ip"), port=data.get("listeningPort")):
                self.assertEqual(e.admin(request_type, data), (request_type, {"result": "false"}))
                self.assertEqual(e.admin("FTP_SERVER_ACTIVE", s)[1]["result"], "false")
        stored = e.admin("GET_FTP_OPTIONS", s)[1]  # the options stay saved
        self.assertEqual((stored["ip"], stored["listeningPort"]), ("192.0.2.1", options["listeningPort"]))
        self.assertIn("not started", e.output())
        # Back on a free port: true, and it serves.
        self.assertEqual(e.admin("SET_FTP_OPTIONS", dict(options, serverName="Main"))[1]["result"], "true")
        self.assertTrue(logs_in(e, "bob", "pw"))

        # The endpoint's own move: answered before it moves, so what cannot be opened is
        # answered false at once and the endpoint stays.
        for ip, port in (("127.0.0.1", held_port), ("192.0.2.1", str(e.admin_port + 1)), ("127.0.0.300", "3000")):
            with self.subTest("CHANGE_ADMIN_SETTINGS", ip=ip, port=port):
                self.assertEqual(e.admin("CHANGE_ADMIN_SETTINGS", {"ip": ip, "listeningPort": port}),
                                 ("CHANGE_ADMIN_SETTINGS", {"result": "false"}))
                self.assertEqual(e.admin("CHECK_CONNECTION")[1]["result"], "true")


if __name__ == "__main__":
    unittest.main()
