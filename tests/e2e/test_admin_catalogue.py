"""Every message type of the engine-wide, administrator, FTP server and FTP account
groups, generated from the catalogue table: each answers exactly its declared response
fields, in order, and the rights matrix (super, holder of the server, non-holder, wrong
password) gives each sender the answer its rights call for. Refused requests leave every
file of the configuration folder as it was."""
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import Admin, free_port, quiet_engine  # noqa: E402
from catalogue import catalogue  # noqa: E402

SECTIONS = ("failure responses and names without declarations",
            "login, engine-wide settings, cache and dynamic DNS", "administrators",
            "FTP servers", "FTP accounts and folders")
SERVER = "Gen"
HOST = "gen.example.org"
AUTH = "Authentication Error; username and/or password wrong."
MUST_SUPER = "Authentication Error (must be super admin)"
NOT_ALLOWED = "Authentication Error (you must be super admin)!"
# Types run last: they remove what the others work on.
LAST = ("DELETE_DYN_DNS_DOMAIN", "DELETE_FTP_SERVER")


def field_names(body):
    """(responseType, [element names inside <data> in order])."""
    text = body.decode("utf-8")
    kind = re.search(r"<responseType>(.*?)</responseType>", text).group(1)
    data = re.search(r"<data>(.*)</data>|<data/>", text, re.S)
    inner = data.group(1) or "" if data else ""
    return kind, re.findall(r"<(\w+)\s*/?>", inner)


class CatalogueTypes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="admincat-")
        cls.area = os.path.join(cls.tmp, "area") + "/"
        os.makedirs(os.path.join(cls.area, "gen"))
        cls.eng = quiet_engine()
        root = cls.root = Admin(cls.eng)
        cls.ftp_port = free_port()
        root.ok("ADD_NEW_FTP_SERVER", serverName=SERVER)
        root.ok("ADD_NEW_FTP_SERVER", serverName="Elsewhere")
        root.ok("SET_FTP_OPTIONS", serverName=SERVER, ip="127.0.0.1", listeningPort=str(cls.ftp_port),
                connectionLimit="10", quotaEnabled="false", manualPASVEnabled="false", manualPASVIP="",
                portRangeMin="1024", portRangeMax="65535", pasvWanIPEnabled="false", md5Enabled="false",
                fxpDisabled="true", antiHammeringEnabled="false")
        root.ok("ADD_DYN_DNS_DOMAIN", dynamicDNSDomainName=HOST)
        for name in ("holder", "other"):
            root.ok("ADD_ADMIN_USER", adminUsername=name, adminPassword=name + "-pw")
            root.ok("SET_ADMIN_FOLDERS", adminUsername=name, adminFolders=cls.area)
        root.ok("SET_ADMIN_SETTINGS", adminUsername="holder", adminAssociatedFTPServers=SERVER,
                adminAssociatedWebDomains="", adminIsSuper="false", adminFTPUsersCount="100")
        root.ok("SET_ADMIN_SETTINGS", adminUsername="other", adminAssociatedFTPServers="Elsewhere",
                adminAssociatedWebDomains="", adminIsSuper="false", adminFTPUsersCount="100")
        cls.holder = Admin(cls.eng, "holder", "holder-pw")
        cls.other = Admin(cls.eng, "other", "other-pw")
        cls.bad = Admin(cls.eng, "holder", "wrong")
        rows = [r for r in catalogue() if r.section in SECTIONS]
        cls.rows = [r for r in rows if r.name not in LAST] + [r for r in rows if r.name in LAST]

    @classmethod
    def tearDownClass(cls):
        for a in (cls.root, cls.holder, cls.other, cls.bad):
            a.close()
        cls.eng.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def request_values(self, row, sender):
        v = dict(serverName=SERVER, userName="genuser", password="pw", groupName="gengroup",
                 userOrGroupName="All Others", path=self.area + "gen/", ip="127.0.0.1", clientPort="1",
                 filterMode="0", filterData="", countryName="XX", countryResolutionEnabled="false",
                 domainResolutionEnabled="false", compressionExtensions="txt", compressionLevels="6",
                 logFormat="0", logRotationDay="0", logRotationHour="0", logFile="",
                 logFieldsString="", lastReadTime="0", customBanner="Gen", loginMessage="",
                 goodbyeMessage="Bye", maxAccountConnections="0", maxIPConnections="0", idleTimout="0",
                 userRation="1", usageQuota="1", maximumQuota="1", downloadLimit="0", uploadLimit="0",
                 selectFile="false", adminUsername="scratch", adminPassword="pw",
                 adminFolders=self.area, adminAssociatedFTPServers="", adminAssociatedWebDomains="",
                 adminIsSuper="false", adminFTPUsersCount="1", directoryCacheEnabled="true",
                 fileCacheEnabled="true", cacheMode="0", cacheSize="128", dynamicDNSDomainName=HOST,
                 dynamicDNSType="0", autoDetectWANIP="false", manualDYNDNSEnabled="", result="",
                 listeningPort=str(self.ftp_port), quotaEnabled="false", connectionLimit="10",
                 manualPASVEnabled="false", manualPASVIP="", portRangeMin="1024", portRangeMax="65535",
                 pasvWanIPEnabled="false", md5Enabled="false", fxpDisabled="true",
                 antiHammeringEnabled="false", fileLogsEnabled="false",
                 screenLogsEnabled="false", changePasswordEnabled="false", hostName="", dynDNSEnabled="false", domainName="")
        for f in ("cdChecked", "createChecked", "deleteChecked", "inheritChecked", "listChecked",
                  "downloadChecked", "removeChecked", "uploadChecked"):
            v[f] = "true"
        if row.name == "CHANGE_ADMIN_SETTINGS":  # empty: the endpoint stays where it is
            v.update(ip="", listeningPort="")
        if row.name == "ADD_NEW_FTP_USER" and sender is not self.root:
            v["userName"] = sender.user + "-user"  # root's own comes after, and must be new
        if row.name == "CHANGE_ADMIN_PASSWORD":   # each sender keeps its own password
            v["adminPassword"] = sender.password
        return {f: v[f] for f in row.request}

    def send(self, sender, row):
        fields = self.request_values(row, sender)
        from bvengine import admin_request
        status, _, body = self.eng.post(admin_request(row.name, fields, sender.user, sender.password),
                                        {"Connection": "Keep-Alive"})
        self.assertEqual(status, 200)
        return field_names(body), body

    def config_files(self):
        out = {}
        for name in os.listdir(self.eng.config_dir):
            p = os.path.join(self.eng.config_dir, name)
            if os.path.isfile(p) and not name.endswith(".log"):
                with open(p, "rb") as f:
                    out[name] = f.read()
        return out

    def expect_refusal(self, sender, row, kind, text):
        before = self.config_files()
        (got, names), body = self.send(sender, row)
        self.assertEqual((got, names), (kind, ["errorMessage" if kind == "ERROR" else "warningMessage"]), body)
        self.assertIn(text.encode(), body)
        self.assertEqual(self.config_files(), before, "a refused %s changed a file" % row.name)

    def test_catalogue_counts_of_these_groups(self):
        by = {}
        for r in self.rows:
            by[r.section] = by.get(r.section, 0) + 1
        self.assertEqual([by[s] for s in SECTIONS[1:]], [16, 8, 43, 17])

    def test_every_type_fields_and_rights(self):
        for row in self.rows:
            with self.subTest(type=row.name, rights=row.rights):
                self.check_type(row)

    def check_type(self, row):
        if row.rights == "NoHandler":
            for sender in (self.root, self.holder):
                (got, _), body = self.send(sender, row)
                self.assertEqual(got, "ERROR")
                self.assertIn(("Command Not Defined: " + row.name).encode(), body)
            return
        # wrong password: the authentication error, nothing changes
        self.expect_refusal(self.bad, row, "ERROR", AUTH)
        # non-holder: only types open to any administrator get through
        if row.rights == "Any":
            (got, names), body = self.send(self.other, row)
            self.assertEqual((got, names), (row.name, row.response), body)
        elif row.rights in ("Super", "SuperDot"):
            text = MUST_SUPER + ("." if row.rights == "SuperDot" else "")
            self.expect_refusal(self.other, row, "WARNING_TYPE", text)
            self.expect_refusal(self.holder, row, "WARNING_TYPE", text)
        else:  # the server test: the non-holder does not see the server
            self.assertIn(row.rights, ("Server", "ServerAccounts"))
            self.expect_refusal(self.other, row, "WARNING_TYPE", NOT_ALLOWED)
            (got, names), body = self.send(self.holder, row)
            self.assertNotIn(b"Authentication Error", body)
            if got != "WARNING_TYPE":  # a handler's own warning (e.g. an existing user)
                self.assertEqual((got, names), (row.name, row.response), body)
        # super: exactly the declared response fields, in declaration order
        (got, names), body = self.send(self.root, row)
        self.assertEqual((got, names), (row.name, row.response), body)

    def test_absent_server_is_refused_even_for_super(self):
        for row in self.rows:
            if row.rights == "NoHandler" or "serverName" not in row.request or row.name in (
                    "ADD_NEW_FTP_SERVER", "DELETE_FTP_SERVER"):
                continue
            with self.subTest(type=row.name):
                fields = self.request_values(row, self.root)
                fields["serverName"] = "NoSuchServer"
                kind, data = self.root.call(row.name, **fields)
                self.assertEqual((kind, data), ("WARNING_TYPE", {"warningMessage": NOT_ALLOWED}))


if __name__ == "__main__":
    unittest.main()
