"""The engine's configuration files as administrators edit them: blanks around "=", comment
and blank lines kept through the engine's saves, and a warning on standard error for every
line the engine ignores (a repeated section or key, a section or key it does not read),
while files the engine wrote itself never draw one; a file the engine cannot write is
named in the engine's own log lines."""
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import Admin, ConfigFolderCase, split_comma, wait_until  # noqa: E402
from bvengine import free_port  # noqa: E402
from catalogue import catalogue  # noqa: E402

REQUEST_FIELDS = {row.name: row.request for row in catalogue()}


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def section_lines(path, section):
    """The lines of one section of an account file (latin-1: passwords are stored inverted)."""
    with open(path, encoding="latin-1") as f:
        return f.read().split("[%s]\n" % section)[1].split("\n\n")[0].splitlines()


def warnings(log):
    return [line for line in log.splitlines() if ": warning: " in line and "root has no password" not in line]


class ConfigFilesTest(ConfigFolderCase):
    def setUp(self):
        super().setUp()
        self.ini = os.path.join(self.cfg, "BrisvelServer.ini")

    def write_two_servers(self, ftp, web):
        """A folder with one FTP and one web server on free loopback ports, no accounts yet,
        past its first run; the endpoint's port is returned."""
        port = free_port()
        with open(self.ini, "w") as f:
            f.write("[ServerData]\nServerFirstRun=0\n[AdminServer]\nIP=127.0.0.1\nPort=%d\n[FTP Servers]\n"
                    "Count=1\n0=%s\n[HTTP Servers]\nCount=1\n0=%s\n" % (port, ftp, web))
        self.write("FTP - %s - BVS.ini" % ftp, "[ServerData]\nPort=%d\nUserSetServerIP=127.0.0.1\n" % free_port())
        self.write("HTTP - %s - BVS.ini" % web, "[ServerData]\nWebServerPort=%d\nUserSetHTTPServerIP=127.0.0.1\n"
                   % free_port())
        for name in ("FTP - %s - usersgroups.ini" % ftp, "HTTP - %s - usersgroups.ini" % web):
            self.write(name, "[Usernames]\nUserCount=0\n")
        return port

    def loaded(self, port, ftp=None, web=None):
        """The engine on self.cfg once it has said that its servers have loaded their files:
        the FTP server `ftp` lists its default group, the web server `web` its default
        domain (the endpoint listens before the servers load; a file blocked before then
        fails the load instead of the save)."""
        eng = self.engine(port)
        a = Admin(eng)

        def said():
            groups = a.data("GET_FTP_GROUP_LIST", serverName=ftp)["groupNameList"] if ftp else '"All Others"'
            domains = a.data("GET_HTTP_DOMAIN_LIST", serverName=web)["domainList"] if web else "Default"
            return "All Others" in split_comma(groups) and "Default" in split_comma(domains)
        deadline = time.monotonic() + 60
        while not said():
            self.assertLess(time.monotonic(), deadline, eng.log())
            time.sleep(0.05)
        a.close()
        return eng

    def test_hand_edited_file_is_read_kept_and_its_ignored_lines_named(self):
        port = free_port()
        text = ("; my engine\n"
                "\n"
                "[AdminServer]\n"
                "# loopback only\n"
                "IP = 127.0.0.1\n"
                "Port\t= %d \n"
                "Adress=10.0.0.1\n"
                "\n"
                "[AdminServr]\n"
                "IP=0.0.0.0\n"
                "[ServerData]\n"
                "ServerFirstRun=0\n"
                "[FTP Servers]\n"
                "Count=0\n"
                "[HTTP Servers]\n"
                "Count=0\n"
                "; appended later\n"
                "[HTTP Servers]\n"
                "Count=1\n"
                "0=Site\n") % port
        with open(self.ini, "w") as f:
            f.write(text)
        eng = self.engine(port)
        self.assertEqual(eng.call("CHECK_CONNECTION")[1].get("result"), "true")  # also a save
        self.assertEqual(eng.stop(), 0)
        got = warnings(eng.log())
        self.assertEqual(len(got), 5, eng.log())
        for line, what in ((7, 'key "Adress" in [AdminServer] is not one the engine reads there'),
                           (9, "section [AdminServr] is not one the engine reads"),
                           (18, "section [HTTP Servers] repeated (first at line 15)"),
                           (19, 'key "Count" in [HTTP Servers] repeated (first at line 16): ignored'),
                           (20, 'key "0" in [HTTP Servers] is not one the engine reads there')):
            self.assertTrue(any("BrisvelServer.ini line %d: %s" % (line, what) in g for g in got), (what, got))
        saved = read(self.ini)
        self.assertIn("IP=127.0.0.1\nPort=%d\n" % port, saved)  # read, so listening there
        for own in ("; my engine\n\n[AdminServer]\n# loopback only\n", "\n\n[AdminServr]\nIP=0.0.0.0\n",
                    "Adress=10.0.0.1\n", "; appended later\n", "ServerFirstRun=0\n"):
            self.assertIn(own, saved)
        self.assertIn("FileCacheEnabled=1", saved)  # the engine did save the file

    def test_repeated_sections_are_named_even_when_the_start_saves_the_file(self):
        # A first run: the "Default" servers start and save this file before the check.
        port = free_port()
        with open(self.ini, "w") as f:
            f.write("[ServerData]\nPort=%d\nUserSetServerIP=127.0.0.1\nWebServerPort=%d\n"
                    "UserSetHTTPServerIP=127.0.0.1\n"
                    "[AdminServer]\nIP=127.0.0.1\nPort=%d\n"
                    "; added by hand later\n"
                    "[ServerData]\nBanner=Mine\n"
                    "[AdminServer]\nPort=1\n" % (free_port(), free_port(), port))
        eng = self.engine(port)
        self.assertEqual(eng.stop(), 0)
        got = warnings(eng.log())
        for line, what in ((10, "section [ServerData] repeated (first at line 1)"),
                           (12, "section [AdminServer] repeated (first at line 6)"),
                           (13, 'key "Port" in [AdminServer] repeated (first at line 8): ignored')):
            self.assertTrue(any("BrisvelServer.ini line %d: %s" % (line, what) in g for g in got), (what, got))
        self.assertEqual(len(got), 3, eng.log())
        saved = read(self.ini)
        self.assertEqual(saved.count("[ServerData]"), 1, saved)  # the start did save the file
        self.assertIn("IP=127.0.0.1\nPort=%d\n" % port, saved)

    def test_a_settings_file_the_engine_cannot_write_is_named_in_its_log(self):
        # The line comes in the engine's own form ("BrisvelServerEngine: ...", also to the
        # system log outside systemd), as the servers' lines do.
        port = free_port()
        with open(self.ini, "w") as f:
            f.write("[ServerData]\nServerFirstRun=0\n[AdminServer]\nIP=127.0.0.1\nPort=%d\n[FTP Servers]\n"
                    "Count=0\n[HTTP Servers]\nCount=1\n0=Site\n" % port)
        site = os.path.join(self.cfg, "HTTP - Site - BVS.ini")
        self.write(os.path.basename(site), "[ServerData]\nWebServerPort=%d\nUserSetHTTPServerIP=127.0.0.1\n"
                   % free_port())
        eng = self.loaded(port, web="Site")
        os.rename(site, site + ".kept")
        os.makedirs(os.path.join(site, "in the way"))  # the file cannot be replaced now
        a = Admin(eng)
        a.call("ADD_HTTP_FILTER_IP", **self.full("ADD_HTTP_FILTER_IP", serverName="Site", ip="10.0.0.x"))
        a.close()
        shutil.rmtree(site)
        os.rename(site + ".kept", site)
        self.assertEqual(eng.stop(), 0)
        said = [line for line in eng.log().splitlines() if "cannot write the settings file" in line]
        self.assertTrue(said, eng.log())
        for line in said:
            self.assertEqual(line, 'BrisvelServerEngine: web server "Site": cannot write the settings file of the '
                                   'web server')

    def test_a_stop_that_cannot_save_names_each_file_once(self):
        port = self.write_two_servers("Main", "Site")
        cases = [((), []),  # the stop that saves names no file
                 (("FTP - Main - usersgroups.ini",),
                  ['FTP server "Main": cannot write the account file FTP - Main - usersgroups.ini']),
                 (("HTTP - Site - BVS.ini", "HTTP - Site - usersgroups.ini"),
                  ['web server "Site": cannot write the settings file of the web server',
                   'web server "Site": domain Default: cannot write the account file HTTP - Site - usersgroups.ini'])]
        log = os.path.join(self.cfg, "engine-test.log")
        for blocked, lines in cases:
            with self.subTest(blocked=blocked):
                before = os.path.getsize(log) if os.path.exists(log) else 0
                eng = self.loaded(port, "Main", "Site")
                for name in blocked:
                    path = os.path.join(self.cfg, name)
                    os.rename(path, path + ".kept")
                    os.makedirs(os.path.join(path, "in the way"))  # the file cannot be replaced now
                code = eng.stop()
                said = [line for line in eng.log()[before:].splitlines() if "cannot write" in line or "stopped" in line]
                summary = ("stopped, but the configuration was not saved whole (cannot write %s: it cannot be read): "
                           "the next start finds what was stored before" % os.path.join(self.cfg, blocked[0])
                           if blocked else "stopped")
                self.assertEqual(said, ["BrisvelServerEngine: " + line for line in lines + [summary]], eng.log())
                self.assertEqual(code, 1 if blocked else 0)
                for name in blocked:
                    path = os.path.join(self.cfg, name)
                    shutil.rmtree(path)
                    os.rename(path + ".kept", path)

    def test_a_server_that_could_not_read_its_settings_writes_nothing_over_them(self):
        # The settings file cannot be read when the server loads (it runs on defaults, and
        # says that nothing will be saved until it loads), and can be read again later. A
        # change of the server's settings is refused then (the refusal reads the file back),
        # and a stop keeps the file as it was and says that the configuration was not saved.
        log = os.path.join(self.cfg, "engine-test.log")
        ftp_said = 'FTP server "Main": cannot read the settings file of the FTP server'
        web_said = 'web server "Site": cannot read the settings file of the web server'
        change_ftp = ("SET_FTP_MESSAGES", dict(serverName="Main", customBanner="hi", loginMessage="",
                                               goodbyeMessage="bye"))
        change_web = ("SET_HTTP_SERVER_OPTIONS", dict(serverName="Site", ip="127.0.0.1", listeningPort="8080",
                                                      connectionLimit="64"))
        for name, said, change in (("FTP - Main - BVS.ini", ftp_said, None),
                                   ("HTTP - Site - BVS.ini", web_said, None),
                                   ("FTP - Main - BVS.ini", ftp_said, change_ftp),
                                   ("HTTP - Site - BVS.ini", web_said, change_web)):
            with self.subTest(name=name, change=change and change[0]):
                before = os.path.getsize(log) if os.path.exists(log) else 0
                port = self.write_two_servers("Main", "Site")
                path = os.path.join(self.cfg, name)
                kept = read(path)
                os.rename(path, path + ".kept")
                os.makedirs(os.path.join(path, "in the way"))  # the file cannot be read now
                eng = self.engine(port)
                said = "BrisvelServerEngine: %s; nothing will be saved until it loads" % said
                self.assertTrue(wait_until(lambda: said in eng.log()[before:], 60), eng.log())
                shutil.rmtree(path)
                os.rename(path + ".kept", path)
                if change:
                    a = Admin(eng)
                    kind, data = a.call(change[0], **change[1])
                    a.close()
                    self.assertEqual(kind, "WARNING_TYPE", data)
                    self.assertEqual(read(path), kept)
                    self.assertEqual(eng.stop(), 0, eng.log())  # what it read back is saved
                    self.assertIn(kept.splitlines()[1], read(path).splitlines())  # the stored port
                    continue
                self.assertEqual(eng.stop(), 1, eng.log())
                self.assertEqual(read(path), kept)
                self.assertIn("BrisvelServerEngine: stopped, but the configuration was not saved whole (cannot "
                              "write %s: it could not be read when the server loaded)" % path, eng.log()[before:])

    def full(self, rtype, **fields):
        """Every field of the request, empty unless given."""
        return {name: fields.get(name, "") for name in REQUEST_FIELDS[rtype]}

    def test_files_the_engine_wrote_draw_no_warning(self):
        port, ftp_port, web_port = free_port(), free_port(), free_port()
        with open(self.ini, "w") as f:
            f.write("[ServerData]\nPort=%d\nWebServerPort=%d\n[AdminServer]\nIP=127.0.0.1\nPort=%d\n"
                    % (ftp_port, web_port, port))
        for name, key in (("FTP - Files - BVS.ini", "Port"), ("HTTP - Site - BVS.ini", "WebServerPort")):
            with open(os.path.join(self.cfg, name), "w") as f:  # ports of their own, no fixed one
                f.write("[ServerData]\n%s=%d\n" % (key, free_port()))
        folder = os.path.join(self.cfg, "data") + "/"
        os.makedirs(folder)
        eng = self.engine(port)
        a = Admin(eng)
        calls = [
            ("ADD_ADMIN_USER", dict(adminUsername="ops", adminPassword="pw")),
            ("SET_ADMIN_SETTINGS", dict(adminUsername="ops", adminAssociatedFTPServers="Default",
                                        adminAssociatedWebDomains="Default*Default", adminIsSuper="false",
                                        adminFTPUsersCount="3")),
            ("SET_ADMIN_FOLDERS", dict(adminUsername="ops", adminFolders=folder)),
            ("ADD_DYN_DNS_DOMAIN", dict(dynamicDNSDomainName="home.example.org")),
            ("SET_CACHE_OPTIONS", dict(cacheSize="64", cacheMode="2", fileCacheEnabled="true",
                                       directoryCacheEnabled="true", autoRefreshGUI="true")),
            ("ADD_FTP_GROUP", dict(serverName="Default", groupName="staff")),
            ("ADD_NEW_FTP_USER", dict(serverName="Default", userName="bob", password="pw", groupName="staff")),
            ("ADD_FTP_FOLDER", dict(serverName="Default", userOrGroupName="bob", path=folder)),
            ("SET_FTP_PERMISSION_VALUES", dict(serverName="Default", userOrGroupName="bob", maxAccountConnections="2",
                                               maxIPConnections="2", idleTimout="60", userRation="0.5",
                                               usageQuota="10", maximumQuota="20", changePasswordEnabled="true")),
            ("SET_FTP_SPEED_OPTIONS", dict(serverName="Default", userOrGroupName="bob", downloadLimit="100",
                                           uploadLimit="100")),
            ("SET_FTP_LOG_SETTINGS", dict(serverName="Default", fileLogsEnabled="true", screenLogsEnabled="true",
                                          logFormat="2", logRotationDay="1", logRotationHour="2", logFile="")),
            ("SET_FTP_MESSAGES", dict(serverName="Default", customBanner="hi", loginMessage="a,b",
                                      goodbyeMessage="bye")),
            ("ADD_FTP_FILTER_IP", dict(serverName="Default", ip="10.0.0.x")),
            ("SET_FTP_COMPRESSION_TYPES", dict(serverName="Default", compressionExtensions="txt",
                                               compressionLevels="6")),
            ("ADD_HTTP_DOMAIN", dict(serverName="Default", domainName="www.example.org")),
            ("ADD_HTTP_GROUP", dict(serverName="Default", domainName="Default", groupName="web")),
            ("ADD_NEW_HTTP_USER", dict(serverName="Default", domainName="Default", userName="ann", password="pw",
                                       groupName="web")),
            ("ADD_HTTP_FOLDER", dict(serverName="Default", domainName="Default", path=folder)),
            ("SET_HTTP_AUTHORIZATION", dict(serverName="Default", domainName="Default", path=folder,
                                            requireAuthorization="true")),
            ("ASSIGN_USER_GROUP_TO_HTTP_FOLDER", dict(serverName="Default", domainName="Default", path=folder,
                                                      isGroup="false", userOrGroupName="ann")),
            ("SET_HTTP_PERMISSION_DATA", dict(serverName="Default", domainName="Default", path=folder,
                                              userName="ann", deleteChecked="true", downloadChecked="true",
                                              inheritChecked="true", listChecked="true", createChecked="true",
                                              removeChecked="true", uploadChecked="true")),
            ("SET_HTTP_PERMISSION_VALUES", dict(serverName="Default", domainName="Default", userOrGroupName="ann",
                                                maxAccountConnections="2", maxIPConnections="2", idleTimout="60",
                                                userRation="0", usageQuota="5", maximumQuota="6")),
            ("SET_HTTP_SPEED_OPTIONS", dict(serverName="Default", domainName="Default", userOrGroupName="ann",
                                            downloadLimit="10", uploadLimit="10")),
            ("SET_HTTP_LOG_SETTINGS", dict(serverName="Default", domainName="Default", fileLogsEnabled="true",
                                           screenLogsEnabled="true", logFormat="1", logRotationDay="0",
                                           logRotationHour="0", logFile="")),
            ("SET_HTTP_DEFAULT_PAGES", dict(serverName="Default", domainName="Default", defaultPages="a.html")),
            ("SET_HTTP_MIME_TYPES", dict(serverName="Default", domainName="Default", mimeExtension="txt",
                                         mimeContentTypes="text/plain")),
            ("SET_HTTP_COMPRESSION_TYPES", dict(serverName="Default", domainName="Default",
                                                compressionExtensions="txt", compressionLevels="6",
                                                compressionMaxSize="2")),
            ("SET_HTTP_CGI_DATA", dict(serverName="Default", domainName="Default", CGIExtensions="php",
                                       CGIFiles="/usr/bin/php-cgi", CGIExecutableExtensions="cgi",
                                       CGIAssignedPaths=folder, CGITimeout="20")),
            ("SET_HTTP_DOMAIN_OPTIONS", dict(serverName="Default", domainName="Default", quotaEnabled="true",
                                             maxPOSTSize="3")),
            ("ADD_HTTP_FILTER_IP", dict(serverName="Default", ip="10.0.0.x")),
            ("ADD_NEW_FTP_SERVER", dict(serverName="Files")),
            ("ADD_NEW_FTP_USER", dict(serverName="Files", userName="carl", password="pw", groupName="")),
            ("SET_FTP_HOME_DIR", dict(serverName="Files", userOrGroupName="carl", path=folder)),
            ("SET_FTP_DOMAIN_FILTER_MODE_DATA", dict(serverName="Files", filterMode="0", filterData="x.org")),
            ("ENABLE_FTP_COUNTRY_RESOLUTION", dict(serverName="Files", countryResolutionEnabled="true")),
            ("ADD_NEW_HTTP_SERVER", dict(serverName="Site")),
            ("ADD_HTTP_FOLDER", dict(serverName="Site", domainName="Default", path=folder)),
            ("SET_HTTP_HOME_DIR", dict(serverName="Site", domainName="Default", path=folder,
                                       homeFolderChecked="true")),
            ("SET_HTTP_ISAPI_DATA", dict(serverName="Site", domainName="Default", ISAPIExtensions="app",
                                         ISAPIFiles="/usr/lib/x.so", ISAPIExecutableExtensions="so",
                                         ISAPIAssignedPaths=folder, ISAPITimeout="20")),
            ("SET_HTTP_COUNTRY_FILTER_MODE_DATA", dict(serverName="Site", filterMode="1", filterData="FR")),
            ("SET_HTTP_LOG_FIELDS", dict(serverName="Site", domainName="Default", logFieldsString="1,1,0")),
        ]
        for rtype, fields in calls:
            kind, data = a.call(rtype, **self.full(rtype, **fields))
            self.assertEqual(kind, rtype, (rtype, data))
        a.close()
        self.assertEqual(eng.stop(), 0)
        self.assertEqual(warnings(eng.log()), [])
        again = self.engine(port)
        self.assertEqual(again.stop(), 0)
        self.assertEqual(warnings(again.log()), [], again.log())

    def test_account_files_of_servers_not_running_draw_no_warning(self):
        # Servers that do not run load their accounts at the start and save them only when
        # the engine stops: what the save wrote must read back without a warning, groups'
        # sections included; a key added by hand is still named.
        port = self.write_two_servers("Files", "Site")
        files = {"FTP - Files - usersgroups.ini": "staff", "HTTP - Site - usersgroups.ini": "web"}
        eng = self.engine(port)
        a = Admin(eng)
        for rtype, fields in (("ADD_FTP_GROUP", dict(serverName="Files", groupName="staff")),
                              ("ADD_NEW_FTP_USER", dict(serverName="Files", userName="bob", password="pw",
                                                        groupName="staff")),
                              ("ADD_HTTP_GROUP", dict(serverName="Site", domainName="Default", groupName="web")),
                              ("ADD_NEW_HTTP_USER", dict(serverName="Site", domainName="Default", userName="ann",
                                                         password="pw", groupName="web"))):
            kind, data = a.call(rtype, **self.full(rtype, **fields))
            self.assertEqual(kind, rtype, (rtype, data))
        a.close()
        self.assertEqual(eng.stop(), 0)
        for name, group in files.items():
            self.assertIn("Group=", section_lines(os.path.join(self.cfg, name), group))  # a group's is empty
        again = self.engine(port)
        self.assertEqual(again.stop(), 0)
        self.assertEqual(warnings(again.log()), [], again.log())
        # By hand: a key nothing reads, and a group for the group (stored, ignored: a group
        # has none).
        for name, group in files.items():
            with open(os.path.join(self.cfg, name), encoding="latin-1") as f:
                head, rest = f.read().split("[%s]\n" % group, 1)
            with open(os.path.join(self.cfg, name), "w", encoding="latin-1") as f:
                f.write(head + "[%s]\nColour=blue\n" % group + rest.replace("Group=\n", "Group=All Others\n", 1))
        third = self.engine(port)
        self.assertEqual(third.stop(), 0)
        got = warnings(third.log())
        self.assertEqual(len(got), 2, third.log())
        for name, group in files.items():
            said = 'key "Colour" in [%s] is not one the engine reads there' % group
            self.assertTrue(any(name + " line " in g and said in g for g in got), (name, got))
            self.assertIn("Group=", section_lines(os.path.join(self.cfg, name), group))


if __name__ == "__main__":
    unittest.main()
