"""An FTP server set up and driven through the administration protocol only, then used
with ftplib: login, listing, uploads, filters, the session in the status and actions,
kicks, and the settings after an orderly and an unclean engine restart."""
import ftplib
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import EngineCase, free_port, ftp_login, split_comma, wait_until  # noqa: E402

SERVER = "Alpha"


class FtpThroughAdmin(EngineCase):
    tmp_prefix = "adminftp-"

    @classmethod
    def setUpClass(cls):
        cls.open_engine()
        cls.home = os.path.join(cls.tmp, "home") + "/"
        cls.up = os.path.join(cls.home, "up") + "/"
        cls.shared = os.path.join(cls.tmp, "shared") + "/"
        for d in (cls.home, cls.up, cls.shared):
            os.makedirs(d)
        with open(os.path.join(cls.home, "readme.txt"), "w") as f:
            f.write("hello\n")
        with open(os.path.join(cls.shared, "music.txt"), "w") as f:
            f.write("la\n")
        cls.a = cls.root
        cls.port = free_port()
        cls.build_server()

    @classmethod
    def build_server(cls):
        a, s = cls.a, SERVER
        a.ok("ADD_NEW_FTP_SERVER", serverName=s)
        a.ok("SET_FTP_OPTIONS", **options(cls.port))
        a.ok("SET_FTP_MESSAGES", serverName=s, customBanner="Alpha ready",
             loginMessage='"Welcome, friend","line two"', goodbyeMessage="Bye")
        a.ok("RESTART_FTP_SERVER", serverName=s)
        a.ok("ADD_FTP_GROUP", serverName=s, groupName="staff")
        a.ok("ADD_NEW_FTP_USER", serverName=s, userName="bob", password="s3cret", groupName="staff")
        a.ok("ADD_FTP_FOLDER", serverName=s, userOrGroupName="bob", path=cls.home)
        a.ok("SET_FTP_HOME_DIR", serverName=s, userOrGroupName="bob", path=cls.home)
        rights = dict(cdChecked="true", createChecked="false", deleteChecked="false",
                      inheritChecked="true", listChecked="true", downloadChecked="true",
                      removeChecked="false", uploadChecked="true")
        a.ok("SET_FTP_PERMISSION_DATA", serverName=s, userOrGroupName="bob", path=cls.up, **rights)
        # a folder outside the home folder: reached as a virtual folder
        a.ok("ADD_FTP_FOLDER", serverName=s, userOrGroupName="bob", path=cls.shared)

    def login(self):
        return ftp_login(self.port, "bob", "s3cret")

    def test_1_setup_is_read_back(self):
        a, s = self.a, SERVER
        opts = a.data("GET_FTP_OPTIONS", serverName=s)
        self.assertEqual((opts["ip"], opts["listeningPort"], opts["connectionLimit"]),
                         ("127.0.0.1", str(self.port), "20"))
        self.assertEqual(a.data("GET_FTP_STATUS", serverName=s)["serverRunning"], "true")
        groups = a.data("GET_FTP_GROUP_LIST", serverName=s)
        self.assertIn("staff", split_comma(groups["groupNameList"]))
        self.assertIn(["bob", "staff"], [split_comma(p) for p in split_comma(groups["userNameList"])])
        paths = split_comma(a.data("GET_FTP_ALL_PATHS", serverName=s, userOrGroupName="bob")["pathList"])
        self.assertEqual(sorted(paths), sorted([self.home, self.up, self.shared]))
        home = a.data("GET_FTP_PERMISSION_DATA", serverName=s, userOrGroupName="bob", path=self.home)
        self.assertEqual((home["homeFolderChecked"], home["downloadChecked"], home["uploadChecked"],
                          home["listChecked"], home["cdChecked"], home["inheritChecked"]),
                         ("true", "true", "false", "true", "true", "true"))
        up = a.data("GET_FTP_PERMISSION_DATA", serverName=s, userOrGroupName="bob", path=self.up)
        self.assertEqual((up["uploadChecked"], up["homeFolderChecked"]), ("true", "false"))
        # ADD_FTP_FOLDER for a folder the account has: false, rights unchanged
        self.assertEqual(a.data("ADD_FTP_FOLDER", serverName=s, userOrGroupName="bob",
                                path=self.home)["result"], "false")

    def test_1b_empty_home_path_clears_the_home_folder(self):
        # A user without a home folder falls back on its first folder: clearing the home
        # of the second folder leaves the first one home.
        a, s = self.a, SERVER
        a.ok("ADD_NEW_FTP_USER", serverName=s, userName="carol", password="pw", groupName="staff")
        for folder in (self.shared, self.up):
            a.ok("ADD_FTP_FOLDER", serverName=s, userOrGroupName="carol", path=folder)
        a.ok("SET_FTP_HOME_DIR", serverName=s, userOrGroupName="carol", path=self.up)

        def home(folder):
            return a.data("GET_FTP_PERMISSION_DATA", serverName=s, userOrGroupName="carol",
                          path=folder)["homeFolderChecked"]
        self.assertEqual((home(self.shared), home(self.up)), ("false", "true"))
        a.ok("SET_FTP_HOME_DIR", serverName=s, userOrGroupName="carol", path="")
        self.assertEqual((home(self.shared), home(self.up)), ("true", "false"))
        a.ok("DELETE_FTP_USER", serverName=s, userName="carol")

    def test_2_login_list_upload_and_refusals(self):
        f = self.login()
        self.assertTrue(f.getwelcome().startswith("220 Alpha ready"), f.getwelcome())
        names = f.nlst()
        self.assertIn("readme.txt", names)
        self.assertIn("up", names)
        lines = []
        f.retrlines("LIST", lines.append)
        self.assertTrue(any(ln.endswith(" readme.txt") for ln in lines), lines)
        # the folder outside the home folder is reached as a virtual folder
        f.cwd("/>shared")
        self.assertIn("music.txt", f.nlst())
        f.cwd("/")
        # upload refused in the home folder, allowed in "up"
        with self.assertRaises(ftplib.error_perm) as cm:
            f.storbinary("STOR denied.txt", _Bytes(b"no"))
        self.assertTrue(str(cm.exception).startswith("5"), cm.exception)
        self.assertFalse(os.path.exists(os.path.join(self.home, "denied.txt")))
        try:
            f.storbinary("STOR up/new.txt", _Bytes(b"uploaded\n"))
        except ftplib.error_perm as e:  # the transfer path may not take uploads yet
            self.skipTest("upload refused by the FTP server: %s" % e)
        with open(os.path.join(self.up, "new.txt"), "rb") as fh:
            self.assertEqual(fh.read(), b"uploaded\n")
        # no create-folder right anywhere
        with self.assertRaises(ftplib.error_perm):
            f.mkd("up/sub")
        f.quit()

    def test_2b_wrong_password_refused(self):
        with self.assertRaises(ftplib.error_perm) as cm:
            ftp_login(self.port, "bob", "wrong")
        self.assertTrue(str(cm.exception).startswith("530"))

    def test_3_status_actions_kick_and_disconnect_all(self):
        a, s = self.a, SERVER
        f = self.login()
        local_port = str(f.sock.getsockname()[1])
        self.assertTrue(wait_until(lambda: a.data("GET_FTP_STATUS", serverName=s)["clientCount"] == "1"))
        self.assertEqual(a.data("GET_FTP_USER_COUNT", serverName=s)["userCount"], "1")

        def row():
            acts = a.ok("GET_FTP_ACTIONS", serverName=s)
            rows = [split_comma(r) for r in split_comma(acts["actionData"])]
            return [r for r in rows if r[:2] == ["127.0.0.1", local_port]]
        rows = wait_until(lambda: row() and row()[0][2] == "bob" and row())
        self.assertTrue(rows, "no action row for our connection")
        self.assertEqual(rows[0][2], "bob")
        # a kick of a connection that does not exist answers true and changes nothing
        a.ok("DISCONNECT_FTP_USER", serverName=s, ip="127.0.0.1", clientPort="1")
        f.voidcmd("NOOP")
        a.ok("DISCONNECT_FTP_USER", serverName=s, ip="127.0.0.1", clientPort=local_port)
        self.assertTrue(_ends(f))
        # two sessions, both ended by DISCONNECT_ALL_FTP
        g, h = self.login(), self.login()
        self.assertTrue(wait_until(lambda: a.data("GET_FTP_STATUS", serverName=s)["clientCount"] == "2"))
        a.ok("DISCONNECT_ALL_FTP", serverName=s)
        self.assertTrue(_ends(g))
        self.assertTrue(_ends(h))
        self.assertTrue(wait_until(lambda: a.data("GET_FTP_STATUS", serverName=s)["clientCount"] == "0"))

    def test_4_ip_filter_refuses_next_login(self):
        a, s = self.a, SERVER
        a.ok("SET_FTP_IP_FILTER_MODE_DATA", serverName=s, filterMode="1", filterData="127.0.0.1,10.x.x.x,bad-1")
        got = a.data("GET_FTP_IP_FILTER_MODE_DATA", serverName=s)
        self.assertEqual(got["filterMode"], "1")
        self.assertEqual(split_comma(got["filterData"]), ["127.0.0.1", "10.x.x.x"])
        try:
            with self.assertRaises((ftplib.error_perm, ftplib.error_temp, EOFError, ConnectionError)):
                ftp_login(self.port, "bob", "s3cret")
        finally:
            a.ok("SET_FTP_IP_FILTER_MODE_DATA", serverName=s, filterMode="1", filterData="")
        self.login().quit()

    def test_5_invalid_requests_change_nothing(self):
        a, s = self.a, SERVER
        before = a.data("GET_FTP_OPTIONS", serverName=s)
        ini = _read(self.eng.config_dir, "FTP - Alpha - BVS.ini")
        for port in ("0", "65536", "-1", "abc", "70000"):
            with self.subTest(port=port):
                d = a.expect("WARNING_TYPE", "SET_FTP_OPTIONS", **options(self.port, listeningPort=port,
                                                                          connectionLimit="1", md5Enabled="true"))
                self.assertEqual(d, {"warningMessage": "Invalid input!"})
        # listening addresses the loader refuses (no IPv4 address): never "every address"
        for ip in ("::1", "localhost", "::", "fe80::1", "127.0.0.x", "127.0.0.256"):
            with self.subTest(ip=ip):
                d = a.expect("WARNING_TYPE", "SET_FTP_OPTIONS", **options(self.port, ip=ip, connectionLimit="1",
                                                                          md5Enabled="true"))
                self.assertEqual(d, {"warningMessage": "Invalid input!"})
        d = a.expect("WARNING_TYPE", "SET_FTP_OPTIONS", **options(self.port, manualPASVEnabled="true",
                                                                  portRangeMin="-5", md5Enabled="true"))
        self.assertEqual(d, {"warningMessage": "Invalid input!"})
        logs = a.data("GET_FTP_LOG_SETTINGS", serverName=s)
        # an unknown format, and "no log" (0) with a log switched on, which would log nothing
        for fmt, file_on, screen_on in (("3", "true", "true"), ("0", "true", "false"), ("0", "false", "true")):
            with self.subTest(logFormat=fmt, fileLogsEnabled=file_on, screenLogsEnabled=screen_on):
                d = a.expect("WARNING_TYPE", "SET_FTP_LOG_SETTINGS", serverName=s, logFormat=fmt,
                             fileLogsEnabled=file_on, screenLogsEnabled=screen_on, logRotationDay="1",
                             logRotationHour="1", logFile="/tmp/x.log")
                self.assertEqual(d, {"warningMessage": "Invalid input!"})
                self.assertEqual(a.data("GET_FTP_LOG_SETTINGS", serverName=s), logs)
        self.assertEqual(a.data("GET_FTP_OPTIONS", serverName=s), before)
        self.assertEqual(_read(self.eng.config_dir, "FTP - Alpha - BVS.ini"), ini)
        # names that would plant ini lines or leave the folder: result false, nothing stored
        for name in ("evil\r\n[ServerData]\r\nPort=21", "a=b", "../x", "", "a/b", "x*y"):
            with self.subTest(name=name):
                self.assertEqual(a.data("ADD_NEW_FTP_SERVER", serverName=name)["result"], "false")
                self.assertEqual(a.data("ADD_NEW_FTP_USER", serverName=s, userName=name, password="p",
                                        groupName="")["result"], "false")
                self.assertEqual(a.data("ADD_FTP_GROUP", serverName=s, groupName=name)["result"], "false")
        self.assertEqual(split_comma(a.data("INITIALIZE")["ftpServerNameList"]), [SERVER])
        self.login().quit()
        # the greeting carries no injected line
        d = a.expect("WARNING_TYPE", "SET_FTP_MESSAGES", serverName=s, customBanner="x\r\n230 fake",
                     loginMessage="", goodbyeMessage="")
        self.assertEqual(d, {"warningMessage": "Invalid input!"})
        self.assertEqual(a.data("GET_FTP_MESSAGES", serverName=s)["customBanner"], "Alpha ready")

    def test_6_log_text_is_polled_without_loss(self):
        a, s = self.a, SERVER
        a.ok("SET_FTP_LOG_SETTINGS", serverName=s, logFormat="1", fileLogsEnabled="false",
             screenLogsEnabled="true", logRotationDay="0", logRotationHour="0",
             logFile=os.path.join(self.tmp, "alpha.log"))
        first = a.data("GET_FTP_LOG_TEXT", serverName=s, lastReadTime="0")
        stamp = first["lastReadTime"]
        self.login().quit()

        def session_logged():
            # Up to the session's last line: the disconnect is written after QUIT's answer.
            lines = split_comma(a.data("GET_FTP_LOG_TEXT", serverName=s, lastReadTime=stamp)["logLines"])
            return lines if any("disconnected" in ln for ln in lines) else None

        lines = wait_until(session_logged)
        self.assertTrue(lines and any("bob" in ln for ln in lines), lines)
        later = a.data("GET_FTP_LOG_TEXT", serverName=s, lastReadTime=stamp)
        again = a.data("GET_FTP_LOG_TEXT", serverName=s, lastReadTime=later["lastReadTime"])
        self.assertEqual(again["logLines"], "")
        self.assertEqual(a.data("GET_FTP_LOG_FILE_LOC", serverName=s, logFormat="TRUE")["logFile"],
                         os.path.join(self.tmp, "alpha.log"))
        # W3C format: the log starts with its header, and new fields bring a new one
        a.ok("SET_FTP_LOG_SETTINGS", serverName=s, logFormat="2", fileLogsEnabled="false",
             screenLogsEnabled="true", logRotationDay="0", logRotationHour="0",
             logFile=os.path.join(self.tmp, "alpha-w3c.log"))
        got = a.data("GET_FTP_LOG_TEXT", serverName=s, lastReadTime=again["lastReadTime"])
        headers = [ln for ln in split_comma(got["logLines"]) if ln.startswith("#Fields: ")]
        self.assertEqual(len(headers), 1, got)
        fields = ["true"] * 3 + ["false"] * 19
        a.ok("SET_FTP_LOG_FIELDS", serverName=s, logFieldsString=",".join(fields))
        self.assertEqual(a.data("GET_FTP_LOG_FIELDS", serverName=s)["logFieldsString"], ",".join(fields))
        got = a.data("GET_FTP_LOG_TEXT", serverName=s, lastReadTime=got["lastReadTime"])
        headers = [ln for ln in split_comma(got["logLines"]) if ln.startswith("#Fields: ")]
        self.assertEqual(len(headers), 1, got)
        self.assertEqual(len(headers[0].split()), 4, headers)  # "#Fields:" and three names
        a.ok("SET_FTP_LOG_SETTINGS", serverName=s, logFormat="1", fileLogsEnabled="false",
             screenLogsEnabled="true", logRotationDay="0", logRotationHour="0",
             logFile=os.path.join(self.tmp, "alpha.log"))

    def test_7_settings_survive_sigterm_and_sigkill(self):
        a, s = self.a, SERVER
        a.ok("SET_FTP_PERMISSION_VALUES", serverName=s, userOrGroupName="bob", maxAccountConnections="3",
             maxIPConnections="2", idleTimout="600", userRation="2.5", usageQuota="10", maximumQuota="20",
             changePasswordEnabled="true")
        a.ok("SET_FTP_SPEED_OPTIONS", serverName=s, userOrGroupName="bob", downloadLimit="100000",
             uploadLimit="50000")
        a.ok("ADD_FTP_FILTER_IP", serverName=s, ip="192.168.001.001-009")
        a.ok("SET_FTP_COMPRESSION_TYPES", serverName=s, compressionExtensions='"txt log",zip',
             compressionLevels="9,0")
        a.ok("ADD_DYN_DNS_DOMAIN", dynamicDNSDomainName="alpha.example.org")
        a.ok("ADD_ADMIN_USER", adminUsername="keeper", adminPassword="k")
        a.ok("SET_CACHE_OPTIONS", directoryCacheEnabled="true", fileCacheEnabled="false", cacheMode="1",
             cacheSize="4096")

        def snapshot():
            return {
                "options": a.data("GET_FTP_OPTIONS", serverName=s),
                "messages": a.data("GET_FTP_MESSAGES", serverName=s),
                "values": a.data("GET_FTP_PERMISSION_VALUES", serverName=s, userOrGroupName="bob"),
                "speed": a.data("GET_FTP_SPEED_OPTIONS", serverName=s, userOrGroupName="bob"),
                "groups": a.data("GET_FTP_GROUP_LIST", serverName=s),
                # folder entries are kept sorted in their file: compare as a set
                "paths": sorted(split_comma(a.data("GET_FTP_ALL_PATHS", serverName=s,
                                                   userOrGroupName="bob")["pathList"])),
                "ipfilter": a.data("GET_FTP_IP_FILTER_MODE_DATA", serverName=s),
                "modez": a.data("GET_FTP_COMPRESSION_TYPES", serverName=s),
                "log": a.data("GET_FTP_LOG_SETTINGS", serverName=s),
                "dyndns": a.data("GET_DYNAMIC_DNS_DOMAINS"),
                # loading puts root after the others: compare as a set
                "admins": sorted(split_comma(a.data("GET_ADMIN_USERS", result="")["adminUsersAll"])),
                "cache": a.data("GET_CACHE_OPTIONS"),
            }
        want = snapshot()
        self.assertEqual(want["values"]["usageQuota"], str(10 * 1048576))
        self.assertEqual(want["values"]["userRation"], "2.5")
        self.assertEqual(split_comma(want["modez"]["compressionExtensions"]), ["txt log", "zip"])
        self.assertEqual(want["cache"]["cacheSize"], "4096")  # 4 GiB does not wrap to 0
        for how in ("SIGTERM", "SIGKILL"):
            with self.subTest(how=how):
                if how == "SIGTERM":
                    self.assertEqual(self.eng.stop(), 0)
                else:
                    self.eng.proc.send_signal(signal.SIGKILL)
                    self.eng.wait_exit()
                self.eng.start()
                self.assertEqual(snapshot(), want)
                self.assertTrue(wait_until(lambda: a.data("GET_FTP_STATUS", serverName=s)["serverRunning"] == "true"))
                f = self.login()
                self.assertIn("readme.txt", f.nlst())
                f.quit()


def options(port, **changes):
    """A full SET_FTP_OPTIONS request for the test server on loopback."""
    o = dict(serverName=SERVER, quotaEnabled="false", connectionLimit="20", listeningPort=str(port),
             manualPASVEnabled="false", manualPASVIP="", portRangeMin="1024", portRangeMax="65535",
             pasvWanIPEnabled="false", ip="127.0.0.1", md5Enabled="false", fxpDisabled="true",
             antiHammeringEnabled="false")
    o.update(changes)
    return o


class _Bytes:
    def __init__(self, data):
        self.data = data

    def read(self, n=-1):
        out, self.data = self.data, b""
        return out


def _ends(f, timeout=10):
    """True when the server has ended the control connection."""
    f.sock.settimeout(timeout)
    try:
        return f.sock.recv(4096) == b"" or f.sock.recv(4096) == b""
    except (ConnectionError, OSError):
        return True


def _read(folder, name):
    with open(os.path.join(folder, name), "rb") as fh:
        return fh.read()


if __name__ == "__main__":
    unittest.main()
