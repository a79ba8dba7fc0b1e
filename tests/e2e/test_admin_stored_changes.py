"""An answer of true means the change is stored.

- A change the configuration folder cannot take now (read-only, full, another user's) is
  refused with a warning before anything changes: the running engine goes on as stored,
  every file stays as it was, and what only reads or acts on the running servers is still
  answered. Once the folder takes files again, the same change holds across a restart.
- A write that fails after that check takes the change back from the files.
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
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import split_comma  # noqa: E402
from ftpserver_support import Account, EngineFtp, rights, without_capabilities  # noqa: E402
from webserver_support import Account as WebAccount, Domain, EngineWeb, Folder  # noqa: E402

NOT_STORED = "The change cannot be saved: the configuration cannot be written!"
def folder_files(folder):
    """{name: bytes} of the configuration files (the engine's own output left out)."""
    out = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and not name.endswith(".log"):
            with open(path, "rb") as f:
                out[name] = f.read()
    return out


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
        e = EngineFtp()
        home = e.path("bob")
        os.makedirs(home)
        with open(os.path.join(home, "hello.txt"), "w") as f:
            f.write("hello\n")
        e.write([Account("bob", "old", home=home + "/", folders=[(rights("glc"), home + "/")], change_password=True)])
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
            ("STOP_FTP_SERVER", s, lambda: logs_in(e, "bob", "old")),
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
        if os.geteuid() != 0 or not shutil.which("mount"):
            self.skipTest("needs root to mount over a file")
        e, _ = self.ftp_engine()
        accounts = os.path.join(e.cfg, "FTP - Main - usersgroups.ini")
        copy = os.path.join(tempfile.mkdtemp(prefix="bv-mount-"), "copy.ini")
        shutil.copy(accounts, copy)
        if subprocess.run(["mount", "--bind", copy, accounts], capture_output=True).returncode != 0:
            self.skipTest("cannot bind-mount here")
        try:
            self.assert_refused(e, "ADD_NEW_FTP_USER",
                                {"serverName": "Main", "userName": "carol", "password": "pw", "groupName": ""})
            self.assertFalse(logs_in(e, "carol", "pw"))
            self.assert_refused(e, "SET_FTP_PASSWORD", {"serverName": "Main", "userName": "bob", "password": "new"})
            self.assertTrue(logs_in(e, "bob", "old"))
            self.assertFalse(logs_in(e, "bob", "new"))
        finally:
            subprocess.run(["umount", accounts], check=True)
            shutil.rmtree(os.path.dirname(copy), ignore_errors=True)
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
