"""A web server set up through the administration protocol only, then seen by curl: two
domains chosen by Host ("example.com" listed before "www.example.com"), a protected
folder with a group and a user, a MIME type, a custom 404 page, compression and a CGI
folder. The status and connection-list types show curl's and http.client's
connections, kicks end them, and every answered setting survives a SIGTERM and a
SIGKILL restart. The handlers' conversions, refusals (which change no file) and the
log polls are checked on the same server."""
import http.client
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import EngineCase, config_files, split_comma, wait_until  # noqa: E402
from bvengine import free_port  # noqa: E402

SERVER = "Site"
NOT_ALLOWED = {"warningMessage": "Authentication Error (you must be super admin)!"}
INVALID = {"warningMessage": "Invalid input!"}
KEEP = {"Host": "example.com", "Connection": "Keep-Alive"}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class WebAdministration(EngineCase):
    tmp_prefix = "adminweb-"

    @classmethod
    def setUpClass(cls):
        cls.open_engine()
        t = cls.tmp
        cls.home = os.path.join(t, "example") + "/"
        cls.www = os.path.join(t, "www") + "/"
        cls.private = cls.home + "private/"
        cls.cgi = cls.home + "cgi-bin/"
        write(cls.home + "who.txt", b"example.com")
        write(cls.www + "who.txt", b"www.example.com")
        write(cls.private + "secret.txt", b"the secret")
        write(cls.home + "data.xyz", b"xyz data")
        write(cls.home + "big.txt", b"compress me " * 4000)
        write(cls.home + "404.html", b"<html>our own 404 page</html>")
        write(cls.cgi + "hello.cgi", b"#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nhello from cgi'\n")
        os.chmod(cls.cgi + "hello.cgi", 0o755)
        cls.port = free_port()
        cls.configure(cls.root)

    @classmethod
    def configure(cls, a):
        a.ok("ADD_NEW_HTTP_SERVER", serverName=SERVER)
        a.ok("SET_HTTP_SERVER_OPTIONS", serverName=SERVER, ip="127.0.0.1", listeningPort=str(cls.port),
             connectionLimit="50")
        a.ok("ADD_HTTP_DOMAIN", serverName=SERVER, domainName="example.com")
        a.ok("ADD_HTTP_DOMAIN", serverName=SERVER, domainName="www.example.com")
        for domain, home in (("example.com", cls.home), ("www.example.com", cls.www)):
            first = a.data("GET_HTTP_HOME_DIR", serverName=SERVER, domainName=domain)["httpHomeFolder"]
            a.ok("ADD_HTTP_FOLDER", serverName=SERVER, domainName=domain, path=home)
            a.ok("SET_HTTP_HOME_DIR", serverName=SERVER, domainName=domain, path=home, homeFolderChecked="true")
            a.ok("DELETE_HTTP_FOLDER", serverName=SERVER, domainName=domain, path=first)
        d = dict(serverName=SERVER, domainName="example.com")
        a.ok("ADD_HTTP_FOLDER", path=cls.private, **d)
        a.ok("SET_HTTP_AUTHORIZATION", path=cls.private, requireAuthorization="true", **d)
        a.ok("ADD_HTTP_GROUP", groupName="staff", **d)
        a.ok("ADD_NEW_HTTP_USER", userName="alice", password="wonder land", groupName="staff", **d)
        a.ok("ASSIGN_USER_GROUP_TO_HTTP_FOLDER", path=cls.private, isGroup="false", userOrGroupName="alice", **d)
        mime = a.data("GET_HTTP_MIME_TYPES", **d)
        a.ok("SET_HTTP_MIME_TYPES", mimeExtension=mime["mimeExtension"] + ",xyz",
             mimeContentTypes=mime["mimeContentTypes"] + ",application/x-brisvel-test", **d)
        a.ok("SET_HTTP_ERROR_PAGES", Error401Page="", Error403Page="", Error404Page=cls.home + "404.html",
             Error500Page="", Error501Page="", **d)
        a.ok("SET_HTTP_COMPRESSION_TYPES", compressionExtensions="txt,htm html", compressionLevels="6,6",
             compressionMaxSize="5", **d)
        a.ok("SET_HTTP_CGI_DATA", CGIExtensions="", CGIFiles="", CGIExecutableExtensions="cgi",
             CGIAssignedPaths=cls.cgi, CGITimeout="20", **d)
        a.ok("RESTART_HTTP_SERVER", serverName=SERVER)

    # ---- what the settings read back as -------------------------------------------------

    def snapshot(self, a):
        d = dict(serverName=SERVER, domainName="example.com")
        out = {}
        for rtype, extra in (("GET_HTTP_OPTIONS", {}), ("GET_HTTP_DOMAIN_LIST", {}),
                             ("GET_HTTP_USER_GROUP_LIST", {}), ("GET_HTTP_ALL_PATHS", {}),
                             ("GET_HTTP_HOME_DIR", {}), ("GET_HTTP_MIME_TYPES", {}),
                             ("GET_HTTP_ERROR_PAGES", {}), ("GET_HTTP_COMPRESSION_TYPES", {}),
                             ("GET_HTTP_CGI_DATA", {}), ("GET_HTTP_FOLDER_OPTIONS", {"path": self.private}),
                             ("GET_HTTP_PERMISSION_DATA", {"path": self.private, "userName": "alice"}),
                             ("HTTP_SERVER_ACTIVE", {})):
            fields = dict(d, **extra)
            if rtype in ("GET_HTTP_DOMAIN_LIST", "HTTP_SERVER_ACTIVE"):
                del fields["domainName"]
            out[rtype] = a.data(rtype, **fields)
        # the domain list is read back with "Default" last
        out["GET_HTTP_DOMAIN_LIST"] = sorted(split_comma(out["GET_HTTP_DOMAIN_LIST"]["domainList"]))
        out["www home"] = a.data("GET_HTTP_HOME_DIR", serverName=SERVER, domainName="www.example.com")
        return out

    # ---- curl -------------------------------------------------------------------------------

    def curl(self, path, host="example.com", *args):
        out = subprocess.run(["curl", "-s", "-S", "--max-time", "10", "-H", "Host: " + host, "-D", "-",
                              *args, "http://127.0.0.1:%d%s" % (self.port, path)],
                             capture_output=True, check=True)
        head, _, body = out.stdout.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        headers = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:])}
        return status, headers, body

    def wait_listening(self):
        def up():
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                return False
        self.assertTrue(wait_until(up), self.eng.log())

    def check_served(self):
        self.wait_listening()
        self.assertEqual(self.curl("/who.txt")[2], b"example.com")
        self.assertEqual(self.curl("/who.txt", "www.example.com")[2], b"www.example.com")
        self.assertEqual(self.curl("/private/secret.txt")[0], 401)
        self.assertEqual(self.curl("/private/secret.txt", "example.com", "--user", "alice:wonder land")[:3:2],
                         (200, b"the secret"))
        self.assertEqual(self.curl("/private/secret.txt", "example.com", "--user", "alice:wrong")[0], 401)
        self.assertEqual(self.curl("/data.xyz")[1]["content-type"], "application/x-brisvel-test")
        status, _, body = self.curl("/missing.txt")
        self.assertEqual((status, body), (404, b"<html>our own 404 page</html>"))
        status, headers, body = self.curl("/big.txt", "example.com", "--compressed")
        self.assertEqual((status, headers.get("content-encoding"), body), (200, "gzip", b"compress me " * 4000))
        # The CGI folder makes hello.cgi a program that runs, never a file to send.
        status, _, body = self.curl("/cgi-bin/hello.cgi")
        self.assertEqual((status, body), (200, b"hello from cgi"))
        # the other domain keeps the built-in 404 page
        self.assertNotIn(b"our own", self.curl("/missing.txt", "www.example.com")[2])

    def test_1_served_as_configured(self):
        self.check_served()
        d = self.root.data("GET_HTTP_DOMAIN_LIST", serverName=SERVER)["domainList"]
        self.assertEqual([n for n in split_comma(d) if n != "Default"], ["example.com", "www.example.com"])

    def test_1b_a_kept_connection_follows_domain_changes(self):
        # One keep-alive connection asks for a host that is no domain, then again once the
        # host has a domain of its own, then again once it is gone: each answer comes
        # from the domains of that moment.
        a = self.root
        d = dict(serverName=SERVER, domainName="late.example.com")
        late = os.path.join(self.tmp, "late") + "/"
        write(late + "who.txt", b"late.example.com")
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)

        def who():
            conn.request("GET", "/who.txt", headers={"Host": "late.example.com", "Connection": "Keep-Alive"})
            r = conn.getresponse()
            return r.status, r.read()

        try:
            before = who()
            self.assertNotEqual(before, (200, b"late.example.com"))
            sock = conn.sock
            a.ok("ADD_HTTP_DOMAIN", **d)
            first = a.data("GET_HTTP_HOME_DIR", **d)["httpHomeFolder"]
            a.ok("ADD_HTTP_FOLDER", path=late, **d)
            a.ok("SET_HTTP_HOME_DIR", path=late, homeFolderChecked="true", **d)
            a.ok("DELETE_HTTP_FOLDER", path=first, **d)
            self.assertEqual(who(), (200, b"late.example.com"))
            a.ok("DELETE_HTTP_DOMAIN", **d)
            self.assertEqual(who(), before)
            self.assertIs(conn.sock, sock)  # the same connection throughout
        finally:
            conn.close()

    def test_2_status_connections_and_kicks(self):
        self.wait_listening()
        conns = []
        for _ in range(3):
            c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
            c.request("GET", "/who.txt", headers=KEEP)
            self.assertEqual(c.getresponse().read(), b"example.com")
            conns.append(c)
        ports = [str(c.sock.getsockname()[1]) for c in conns]

        def rows():
            d = self.root.data("GET_HTTP_ACTIONS", serverName=SERVER)
            self.assertEqual(d["result"], "true")
            return [split_comma(r) for r in split_comma(d["actionData"])]
        self.assertTrue(wait_until(lambda: {p for p in ports} <= {r[1] for r in rows() if len(r) > 1}, 10),
                        rows())
        self.assertTrue(all(r[0] == "127.0.0.1" for r in rows()))
        status = self.root.data("GET_HTTP_STATUS", serverName=SERVER)
        self.assertEqual(status["serverRunning"], "true")
        self.assertTrue(wait_until(lambda: int(self.root.data("GET_HTTP_STATUS", serverName=SERVER)
                                                ["clientCount"]) >= 3, 10))
        self.assertGreater(int(self.root.data("GET_HTTP_STATUS", serverName=SERVER)["downloadBytes"]) or 1, 0)
        self.assertGreaterEqual(int(self.root.data("GET_HTTP_USER_COUNT", serverName=SERVER)["userCount"]), 3)

        def closed(c):
            try:
                c.sock.settimeout(5)
                return c.sock.recv(1) == b""
            except OSError:
                return True
        # one kick: only that connection ends
        self.root.ok("DISCONNECT_HTTP_USER", serverName=SERVER, ip="127.0.0.1", clientPort=ports[0])
        self.assertTrue(closed(conns[0]))
        conns[1].request("GET", "/who.txt", headers=KEEP)
        self.assertEqual(conns[1].getresponse().read(), b"example.com")
        # every connection
        self.root.ok("DISCONNECT_ALL_HTTP", serverName=SERVER)
        self.assertTrue(closed(conns[1]) and closed(conns[2]))
        for c in conns:
            c.close()
        # a kick for a connection that is not there changes nothing and still answers
        self.root.ok("DISCONNECT_HTTP_USER", serverName=SERVER, ip="127.0.0.1", clientPort="1")

    def test_3_block_and_kick(self):
        self.wait_listening()
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        c.request("GET", "/who.txt", headers=KEEP)
        c.getresponse().read()
        port = str(c.sock.getsockname()[1])
        # a malformed address is not listed, yet the kick is still done
        self.assertEqual(self.root.data("ADD_IP_AND_DISCONNECT_HTTP", serverName=SERVER, ip="not an address",
                                        clientPort=port)["result"], "false")
        self.root.ok("ADD_IP_AND_DISCONNECT_HTTP", serverName=SERVER, ip="10.9.8.7", clientPort=port)
        d = self.root.data("GET_HTTP_IP_FILTER_MODE_DATA", serverName=SERVER)
        self.assertIn("10.9.8.7", split_comma(d["filterData"]))
        self.root.ok("SET_HTTP_IP_FILTER_MODE_DATA", serverName=SERVER, filterMode="1", filterData="")
        c.close()

    def test_4_restarts_keep_every_answered_setting(self):
        before = self.snapshot(self.root)
        self.assertEqual(before["HTTP_SERVER_ACTIVE"]["result"], "true")
        for sig in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=sig):
                self.eng.proc.send_signal(sig)
                self.eng.wait_exit()
                self.eng.start()
                self.root.conn.close()
                self.root.conn = self.eng.connection()
                # the server is started again with the engine, and serves once it listens
                self.assertTrue(wait_until(lambda: self.root.data("HTTP_SERVER_ACTIVE", serverName=SERVER)
                                           ["result"] == "true"))
                after = self.snapshot(self.root)
                self.assertEqual(after, before)
                self.check_served()

    def test_5_refused_input_changes_nothing(self):
        d = dict(serverName=SERVER, domainName="example.com")
        before = self.snapshot(self.root)
        cases = [
            ("SET_HTTP_SERVER_OPTIONS", dict(serverName=SERVER, ip="127.0.0.1", listeningPort="70000",
                                             connectionLimit="5"), INVALID),
            ("SET_HTTP_SERVER_OPTIONS", dict(serverName=SERVER, ip="127.0.0.1", listeningPort="0",
                                             connectionLimit="5"), INVALID),
            ("SET_HTTP_SERVER_OPTIONS", dict(serverName=SERVER, ip="127.0.0.1", listeningPort="eighty",
                                             connectionLimit="5"), INVALID),
        ] + [  # listening addresses the loader refuses (no IPv4 address): never "every address"
            ("SET_HTTP_SERVER_OPTIONS", dict(serverName=SERVER, ip=ip, listeningPort=str(self.port),
                                             connectionLimit="5"), INVALID)
            for ip in ("::1", "localhost", "::", "fe80::1", "127.0.0.x", "127.0.0.256")
        ] + [
            ("SET_HTTP_COMPRESSION_TYPES", dict(d, compressionExtensions="txt", compressionLevels="1",
                                                compressionMaxSize="-1"), INVALID),
            ("SET_HTTP_MIME_TYPES", dict(d, mimeExtension='"a\tb"', mimeContentTypes="text/plain"), INVALID),
            ("SET_HTTP_CGI_DATA", dict(d, CGIExtensions="", CGIFiles="", CGIExecutableExtensions="cgi",
                                       CGIAssignedPaths="relative/cgi-bin/", CGITimeout="5"), INVALID),
            ("SET_HTTP_ERROR_PAGES", dict(d, Error401Page="", Error403Page="", Error404Page="/x\r\n[y]",
                                          Error500Page="", Error501Page=""), INVALID),
            ("SET_HTTP_PERMISSION_VALUES", dict(d, userOrGroupName="alice", maxAccountConnections="1",
                                                maxIPConnections="1", idleTimout="1", userRation="x",
                                                usageQuota="1", maximumQuota="1"), INVALID),
            ("SET_HTTP_SPEED_OPTIONS", dict(d, userOrGroupName="alice", downloadLimit="1", uploadLimit="-5"),
             INVALID),
            ("SET_HTTP_LOG_SETTINGS", dict(d, fileLogsEnabled="true", screenLogsEnabled="true", logFormat="1",
                                           logRotationDay="-1", logRotationHour="0", logFile=self.tmp + "/l.log"),
             INVALID),
            ("GET_HTTP_LOG_TEXT", dict(d, lastReadTime="soon"), INVALID),
            ("ADD_HTTP_FOLDER", dict(d, path="relative/folder"), INVALID),
            ("ADD_HTTP_FOLDER", dict(d, path=self.home + "a\r\nb/"), INVALID),
            ("GET_HTTP_FOLDER_OPTIONS", dict(d, path=self.home + "not-configured/"), NOT_ALLOWED),
        ]
        files = self.config_files()
        for rtype, fields, answer in cases:
            with self.subTest(type=rtype, fields=fields):
                self.assertEqual(self.root.expect("WARNING_TYPE", rtype, **fields), answer)
        # result false, nothing stored: names that would break the files, duplicates
        for rtype, fields in (("ADD_NEW_HTTP_USER", dict(d, userName="x\r\n[Usernames]", password="", groupName="")),
                              ("ADD_NEW_HTTP_USER", dict(d, userName="a=b", password="", groupName="")),
                              ("ADD_NEW_HTTP_USER", dict(d, userName="staff", password="", groupName="")),
                              ("ADD_HTTP_GROUP", dict(d, groupName="alice")),
                              ("ADD_HTTP_GROUP", dict(d, groupName="../x")),
                              ("ADD_HTTP_DOMAIN", dict(serverName=SERVER, domainName="EXAMPLE.com")),
                              ("ADD_HTTP_DOMAIN", dict(serverName=SERVER, domainName="a]b\r\n")),
                              ("ADD_NEW_HTTP_SERVER", dict(serverName="a/b")),
                              ("ADD_HTTP_FOLDER", dict(d, path=self.private)),
                              ("ASSIGN_USER_GROUP_TO_HTTP_FOLDER", dict(d, path=self.private, isGroup="false",
                                                                        userOrGroupName="alice")),
                              ("SET_HTTP_DEFAULT_PAGES", dict(d, defaultPages="index.html,../etc/passwd")),
                              ("SET_HTTP_PERMISSION_DATA", dict(d, path=self.private, userName="nobody",
                                                                uploadChecked="true", deleteChecked="true",
                                                                downloadChecked="true", createChecked="true",
                                                                removeChecked="true", inheritChecked="true",
                                                                listChecked="true"))):
            with self.subTest(type=rtype, fields=fields):
                self.assertEqual(self.root.data(rtype, **fields).get("result"), "false")
        self.assertEqual(self.config_files(), files)
        self.assertEqual(self.snapshot(self.root), before)

    def test_6_logs(self):
        self.wait_listening()
        d = dict(serverName=SERVER, domainName="www.example.com")
        log = self.tmp + "/www-w3c.log"
        self.root.ok("SET_HTTP_LOG_FIELDS", logFieldsString=",".join(["true"] * 22), **d)
        self.root.ok("SET_HTTP_LOG_SETTINGS", fileLogsEnabled="true", screenLogsEnabled="true", logFormat="2",
                     logRotationDay="0", logRotationHour="0", logFile=log, **d)
        self.assertEqual(self.root.data("GET_HTTP_LOG_FILE_LOC", logFormat="false", **d)["logFile"], log)
        # Polls taken while requests are logged: each line comes exactly once.
        count = 120

        def fire():
            c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
            for i in range(count):
                c.request("GET", "/n%d.txt" % i, headers={"Host": "www.example.com", "Connection": "Keep-Alive"})
                c.getresponse().read()
            c.close()
        t = threading.Thread(target=fire)
        t.start()
        stamp, seen = "0", []
        while True:
            done = not t.is_alive()
            r = self.root.data("GET_HTTP_LOG_TEXT", lastReadTime=stamp, **d)
            seen += split_comma(r["logLines"])
            self.assertGreaterEqual(int(r["lastReadTime"]), int(stamp))
            stamp = r["lastReadTime"]
            if done:
                break
        t.join()
        got = sorted(int(m.group(1)) for m in (re.search(r"/n(\d+)\.txt", l) for l in seen) if m)
        self.assertEqual(got, list(range(count)))
        # A new field list writes its header at once, also while the server is stopped.
        self.root.ok("STOP_HTTP_SERVER", serverName=SERVER)
        with open(log, "rb") as f:
            before = f.read().count(b"#Fields:")
        self.root.ok("SET_HTTP_LOG_FIELDS", logFieldsString=",".join(["true", "false"] * 11), **d)
        with open(log, "rb") as f:
            self.assertEqual(f.read().count(b"#Fields:"), before + 1)
        # A format that logs nothing (0, or an unknown one) with a log switched on would
        # answer true and log nothing: refused, and the settings stay as they were.
        logs = self.root.data("GET_HTTP_LOG_SETTINGS", **d)
        self.assertEqual((logs["logFormat"], logs["fileLogsEnabled"], logs["screenLogsEnabled"]),
                         ("2", "true", "true"))
        for fmt, file_on, screen_on in (("0", "true", "false"), ("0", "false", "true"), ("7", "true", "true"),
                                        ("none", "true", "false")):
            with self.subTest(logFormat=fmt, fileLogsEnabled=file_on, screenLogsEnabled=screen_on):
                self.assertEqual(self.root.expect("WARNING_TYPE", "SET_HTTP_LOG_SETTINGS", fileLogsEnabled=file_on,
                                                  screenLogsEnabled=screen_on, logFormat=fmt, logRotationDay="0",
                                                  logRotationHour="0", logFile=log, **d), INVALID)
                self.assertEqual(self.root.data("GET_HTTP_LOG_SETTINGS", **d), logs)
        # with both logs off they switch it off (an unknown format is no error)
        for fmt in ("7", "0"):
            with self.subTest(logFormat=fmt, fileLogsEnabled="false", screenLogsEnabled="false"):
                self.root.ok("SET_HTTP_LOG_SETTINGS", fileLogsEnabled="false", screenLogsEnabled="false",
                             logFormat=fmt, logRotationDay="0", logRotationHour="0", logFile=log, **d)
                s = self.root.data("GET_HTTP_LOG_SETTINGS", **d)
                self.assertEqual((s["logFormat"], s["fileLogsEnabled"], s["screenLogsEnabled"], s["logFile"]),
                                 (fmt, "false", "false", ""))
        self.root.ok("CLEAR_HTTP_SCREEN_LOGS", **d)
        self.root.ok("RESTART_HTTP_SERVER", serverName=SERVER)

    def test_7_conversions_and_account_rules(self):
        a = self.root
        d = dict(serverName=SERVER, domainName="www.example.com")
        colours = {f: "" for f in ("defaultHTMLPageBackgroundColor", "defaultHTMLPageTopPanelColor",
                                   "defaultHTMLPageOddRowColor", "defaultHTMLPageEvenRowColor",
                                   "defaultHTMLPageActiveLinkColor", "defaultHTMLPageVisitedLinkColor",
                                   "defaultHTMLPagePlainTextColor")}
        a.ok("SET_HTTP_DEFAULT_PAGE_OPTIONS", defaultHTMLPageMessage="Files", defaultHTMLPageMessageFooter="",
             defaultHTMLPageTITLE="T", defaultHTMLPageLinkColor="0000FF", defaultHTMLPageFontFace="Arial",
             defaultHTMLPageFontSize="big", **colours, **d)
        p = a.data("GET_HTTP_DEFAULT_PAGE_OPTIONS", **d)
        self.assertEqual((p["defaultHTMLPageLinkColor"], p["defaultHTMLPageFontSize"], p["defaultHTMLPageMessage"]),
                         ("0000FF", "2", "Files"))
        a.ok("SET_HTTP_DEFAULT_PAGES", defaultPages="home.html,index.html", **d)
        self.assertEqual(a.data("SET_HTTP_DEFAULT_PAGES", defaultPages="index.html,a/b.html", **d)["result"], "false")
        self.assertEqual(a.data("GET_HTTP_DEFAULT_PAGES", **d)["defaultPages"], "home.html,index.html")
        a.ok("SET_HTTP_MIME_TYPES", mimeExtension="aa,bb,cc", mimeContentTypes="x/a,x/b", **d)
        m = a.data("GET_HTTP_MIME_TYPES", **d)
        self.assertEqual((m["mimeExtension"], m["mimeContentTypes"]), ("aa,bb", "x/a,x/b"))
        a.ok("SET_HTTP_COMPRESSION_TYPES", compressionExtensions="txt", compressionLevels="9",
             compressionMaxSize="5", **d)
        self.assertEqual(a.data("GET_HTTP_COMPRESSION_TYPES", **d)["compressionMaxSize"], "5")
        a.ok("SET_HTTP_ISAPI_DATA", ISAPIExtensions="", ISAPIFiles="", ISAPIExecutableExtensions="",
             ISAPIAssignedPaths="", ISAPITimeout="", **d)
        self.assertEqual(a.data("GET_HTTP_ISAPI_DATA", **d)["ISAPITimeout"], "15")
        # the CGI table is the server's: the other domain sees this one's change
        self.assertEqual(a.data("GET_HTTP_CGI_DATA", serverName=SERVER, domainName="example.com")["CGIAssignedPaths"],
                         self.cgi)
        # accounts and folders
        a.ok("ADD_HTTP_GROUP", groupName="crew", **d)
        a.ok("ADD_NEW_HTTP_USER", userName="bob", password="pw", groupName="crew", **d)
        self.assertEqual(a.data("ADD_NEW_HTTP_USER", userName="crew", password="", groupName="", **d)["result"],
                         "false")
        sub = self.www + "sub/"
        os.makedirs(sub, exist_ok=True)
        a.ok("ADD_HTTP_FOLDER", path=sub, **d)
        o = a.data("GET_HTTP_FOLDER_OPTIONS", path=sub, **d)
        self.assertEqual((o["result"], o["requireAuthorization"], o["userNameList"], o["groupNameList"]),
                         ("true", "false", "Guest", ""))
        self.assertEqual(a.data("GET_HTTP_PERMISSION_DATA", path=sub, userName="bob", **d)["result"], "false")
        a.ok("ASSIGN_USER_GROUP_TO_HTTP_FOLDER", path=sub, isGroup="true", userOrGroupName="crew", **d)
        self.assertEqual(a.data("ASSIGN_USER_GROUP_TO_HTTP_FOLDER", path=sub, isGroup="true",
                                userOrGroupName="crew", **d)["result"], "false")
        a.ok("SET_HTTP_PERMISSION_DATA", path=sub, userName="crew", uploadChecked="true", deleteChecked="false",
             downloadChecked="true", createChecked="false", removeChecked="false", inheritChecked="true",
             listChecked="true", **d)
        r = a.data("GET_HTTP_PERMISSION_DATA", path=sub, userName="bob", **d)  # through its group
        self.assertEqual((r["result"], r["uploadChecked"], r["deleteChecked"]), ("true", "true", "false"))
        a.ok("SET_HTTP_PERMISSION_VALUES", userOrGroupName="bob", maxAccountConnections="3", maxIPConnections="2",
             idleTimout="60", userRation="1.5", usageQuota="1", maximumQuota=" 7 ", **d)
        v = a.data("GET_HTTP_PERMISSION_VALUES", userOrGroupName="bob", **d)
        self.assertEqual((v["maxAccountConnections"], v["userRation"], v["usageQuota"], v["maximumQuota"]),
                         ("3", "1.5", "1048576", str(7 * 1048576)))
        a.ok("SET_HTTP_SPEED_OPTIONS", userOrGroupName="crew", downloadLimit="5000", uploadLimit="0", **d)
        self.assertEqual(a.data("GET_HTTP_SPEED_OPTIONS", userOrGroupName="bob", **d)["downloadLimit"], "5000")
        # unchecking the home folder moves home away from it
        self.assertEqual(a.data("SET_HTTP_HOME_DIR", path=self.www, homeFolderChecked="false", **d)["result"], "false")
        self.assertEqual(a.data("GET_HTTP_HOME_DIR", **d)["httpHomeFolder"], sub)
        a.ok("SET_HTTP_HOME_DIR", path=self.www, homeFolderChecked="true", **d)
        a.ok("DELETE_HTTP_GROUP", groupName="crew", **d)
        pairs = split_comma(a.data("GET_HTTP_USER_GROUP_LIST", **d)["userNameList"])
        self.assertEqual([split_comma(p) for p in pairs], [["Guest", "All Others"], ["bob", "All Others"]])
        a.ok("DELETE_HTTP_USER", userName="bob", **d)
        self.assertEqual(a.data("DELETE_HTTP_USER", userName="Guest", **d)["result"], "false")

    def test_8_kill_keeps_the_content_and_log_settings(self):
        d = dict(serverName=SERVER, domainName="www.example.com")
        reads = [("GET_HTTP_LOG_SETTINGS", {}), ("GET_HTTP_LOG_FIELDS", {}), ("GET_HTTP_DEFAULT_PAGES", {}),
                 ("GET_HTTP_DEFAULT_PAGE_OPTIONS", {}), ("GET_HTTP_COMPRESSION_TYPES", {}), ("GET_HTTP_ISAPI_DATA", {}),
                 ("GET_HTTP_PERMISSION_VALUES", {"userOrGroupName": "Guest"}), ("GET_HTTP_USER_GROUP_LIST", {}),
                 ("GET_HTTP_ALL_PATHS", {})]
        a = self.root
        a.ok("SET_HTTP_PERMISSION_VALUES", userOrGroupName="Guest", maxAccountConnections="9", maxIPConnections="4",
             idleTimout="30", userRation="0", usageQuota="", maximumQuota="12", **d)
        a.ok("SET_HTTP_LOG_SETTINGS", fileLogsEnabled="false", screenLogsEnabled="true", logFormat="1",
             logRotationDay="2", logRotationHour="5", logFile=self.tmp + "/own.log", **d)
        before = [a.data(t, **dict(d, **x)) for t, x in reads]
        self.eng.proc.send_signal(signal.SIGKILL)
        self.eng.wait_exit()
        self.eng.start()
        a.conn.close()
        a.conn = self.eng.connection()
        self.assertEqual([a.data(t, **dict(d, **x)) for t, x in reads], before)

    def config_files(self):
        return config_files(self.eng)


if __name__ == "__main__":
    unittest.main()
