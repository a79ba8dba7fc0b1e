"""Every message type of the catalogue, generated from its table: each answers exactly
its declared response fields, in order, and the rights matrix (super, holder of the
server or domain, non-holder, wrong password) gives each sender the answer its rights
call for; the types declared without a handler answer "Command Not Defined: X".
Refused requests leave every file of the configuration folder as it was."""
import concurrent.futures
import http.client
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import EngineCase, config_files, free_port  # noqa: E402
from catalogue import catalogue  # noqa: E402

SECTIONS = ("failure responses and names without declarations",
            "login, engine-wide settings, cache and dynamic DNS", "administrators",
            "FTP servers", "FTP accounts and folders", "web servers and domains", "web content",
            "web accounts and folders")
SERVER = "Gen"
WEB = "GenWeb"
DOMAIN = "gen.example"
HOST = "gen.example.org"
AUTH = "Authentication Error; username and/or password wrong."
MUST_SUPER = "Authentication Error (must be super admin)"
NOT_ALLOWED = "Authentication Error (you must be super admin)!"
# Types run last: they remove what the others work on.
LAST = ("DELETE_HTTP_FOLDER", "DELETE_HTTP_USER", "DELETE_HTTP_GROUP", "DELETE_HTTP_DOMAIN", "DELETE_HTTP_SERVER",
        "DELETE_DYN_DNS_DOMAIN", "DELETE_FTP_SERVER")
# Rights a holder passes (of the server, or of exactly the named domain).
HELD = ("Server", "ServerAccounts", "ServerFiltered", "Domain", "ServerAndDomain")


def field_names(body):
    """(responseType, [element names inside <data> in order])."""
    text = body.decode("utf-8")
    kind = re.search(r"<responseType>(.*?)</responseType>", text).group(1)
    data = re.search(r"<data>(.*)</data>|<data/>", text, re.S)
    inner = data.group(1) or "" if data else ""
    return kind, re.findall(r"<(\w+)\s*/?>", inner)


class CatalogueTypes(EngineCase):
    tmp_prefix = "admincat-"

    @classmethod
    def setUpClass(cls):
        cls.open_engine()
        cls.area = os.path.join(cls.tmp, "area") + "/"
        os.makedirs(os.path.join(cls.area, "gen"))
        root = cls.root
        cls.ftp_port = free_port()
        cls.web_port = free_port()
        root.ok("ADD_NEW_FTP_SERVER", serverName=SERVER)
        root.ok("ADD_NEW_FTP_SERVER", serverName="Elsewhere")
        root.ok("SET_FTP_OPTIONS", serverName=SERVER, ip="127.0.0.1", listeningPort=str(cls.ftp_port),
                connectionLimit="10", quotaEnabled="false", manualPASVEnabled="false", manualPASVIP="",
                portRangeMin="1024", portRangeMax="65535", pasvWanIPEnabled="false", md5Enabled="false",
                fxpDisabled="true", antiHammeringEnabled="false")
        root.ok("ADD_DYN_DNS_DOMAIN", dynamicDNSDomainName=HOST)
        for web in (WEB, "ElseWeb"):
            root.ok("ADD_NEW_HTTP_SERVER", serverName=web)
            root.ok("SET_HTTP_SERVER_OPTIONS", serverName=web, ip="127.0.0.1", listeningPort=str(free_port()),
                    connectionLimit="10")
        root.ok("SET_HTTP_SERVER_OPTIONS", serverName=WEB, ip="127.0.0.1", listeningPort=str(cls.web_port),
                connectionLimit="10")
        root.ok("ADD_HTTP_DOMAIN", serverName=WEB, domainName=DOMAIN)
        root.ok("ADD_HTTP_DOMAIN", serverName="ElseWeb", domainName="else.example")
        for name in ("holder", "other"):
            root.ok("ADD_ADMIN_USER", adminUsername=name, adminPassword=name + "-pw")
            root.ok("SET_ADMIN_FOLDERS", adminUsername=name, adminFolders=cls.area)
        root.ok("SET_ADMIN_SETTINGS", adminUsername="holder", adminAssociatedFTPServers=SERVER,
                adminAssociatedWebDomains=WEB + "*" + DOMAIN, adminIsSuper="false", adminFTPUsersCount="100")
        root.ok("SET_ADMIN_SETTINGS", adminUsername="other", adminAssociatedFTPServers="Elsewhere",
                adminAssociatedWebDomains="ElseWeb*else.example", adminIsSuper="false", adminFTPUsersCount="100")
        cls.holder = cls.admin("holder", "holder-pw")
        cls.other = cls.admin("other", "other-pw")
        rows = [r for r in catalogue() if r.section in SECTIONS]
        cls.rows = [r for r in rows if r.name not in LAST] + sorted((r for r in rows if r.name in LAST),
                                                                     key=lambda r: LAST.index(r.name))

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
        if "HTTP" in row.name:
            v.update(serverName=WEB, domainName=DOMAIN, listeningPort=str(self.web_port), maxPOSTSize="2",
                     defaultPages="index.html", mimeExtension="txt", mimeContentTypes="text/plain",
                     compressionMaxSize="2", homeFolderChecked="false", requireAuthorization="false",
                     isGroup="false", ISAPIFilters="", password="pw", autoDetectWANIP="false")
            for f in row.request:
                if f.startswith(("defaultHTMLPage", "Error", "CGI", "ISAPI")):
                    v.setdefault(f, "")
            v.update(defaultHTMLPageFontSize="2", defaultHTMLPageLinkColor="0000FF", CGITimeout="15",
                     ISAPITimeout="15")
        if row.name == "CHANGE_ADMIN_SETTINGS":  # not this machine's: answered false, the endpoint stays
            v.update(ip="192.0.2.1", listeningPort=str(self.eng.port))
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
        return config_files(self.eng)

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
        self.assertEqual([by[s] for s in SECTIONS[1:]], [16, 8, 43, 17, 43, 16, 22])
        handled = [r for r in self.rows if r.rights != "NoHandler"]
        self.assertEqual((len(self.rows), len(handled)), (169, 155))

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
        # non-holder: only types open to any administrator get through
        if row.rights == "Any":
            (got, names), body = self.send(self.other, row)
            self.assertEqual((got, names), (row.name, row.response), body)
        elif row.rights in ("Super", "SuperDot", "SuperAndDomain", "SuperAndServer"):
            text = MUST_SUPER + ("." if row.rights == "SuperDot" else "")
            self.expect_refusal(self.other, row, "WARNING_TYPE", text)
            self.expect_refusal(self.holder, row, "WARNING_TYPE", text)
        else:  # the server or domain test: the non-holder does not see them
            self.assertIn(row.rights, HELD)
            self.expect_refusal(self.other, row, "WARNING_TYPE", NOT_ALLOWED)
            (got, names), body = self.send(self.holder, row)
            self.assertNotIn(b"Authentication Error", body)
            if got != "WARNING_TYPE":  # a handler's own warning (e.g. an existing user)
                self.assertEqual((got, names), (row.name, row.response), body)
        # super: exactly the declared response fields, in declaration order
        (got, names), body = self.send(self.root, row)
        self.assertEqual((got, names), (row.name, row.response), body)

    def test_wrong_password_for_every_type(self):
        # Each refusal is answered after a pause per peer address, so the requests go out
        # side by side from several loopback addresses; together they change no file.
        from bvengine import admin_request, parse_response
        before = self.config_files()

        def refused(job):
            i, row = job
            conn = http.client.HTTPConnection("127.0.0.1", self.eng.port, timeout=60,
                                              source_address=("127.0.0.%d" % (2 + i % 64), 0))
            try:
                body = admin_request(row.name, self.request_values(row, self.holder), "holder", "wrong")
                conn.request("POST", "/", body=body)
                return row.name, parse_response(conn.getresponse().read())
            finally:
                conn.close()
        jobs = list(enumerate(r for r in self.rows if r.rights != "NoHandler"))
        with concurrent.futures.ThreadPoolExecutor(64) as pool:
            answers = list(pool.map(refused, jobs))
        self.assertEqual(len(answers), 155)
        for name, answer in answers:
            self.assertEqual(answer, ("ERROR", {"errorMessage": AUTH}), name)
        self.assertEqual(self.config_files(), before)

    def test_absent_server_is_refused_even_for_super(self):
        for row in self.rows:
            if row.rights == "NoHandler" or "serverName" not in row.request or row.name in (
                    "ADD_NEW_FTP_SERVER", "DELETE_FTP_SERVER", "ADD_NEW_HTTP_SERVER", "DELETE_HTTP_SERVER"):
                continue
            with self.subTest(type=row.name):
                fields = self.request_values(row, self.root)
                fields["serverName"] = "NoSuchServer"
                kind, data = self.root.call(row.name, **fields)
                self.assertEqual((kind, data), ("WARNING_TYPE", {"warningMessage": NOT_ALLOWED}))

    def test_absent_domain_is_refused_even_for_super(self):
        # Every type acting on one domain needs exactly that domain: a name that only a
        # listed pattern would match is no domain either.
        self.root.ok("ADD_HTTP_DOMAIN", serverName=WEB, domainName="*.wild.example")
        for row in self.rows:
            if "domainName" not in row.request or row.rights in ("NoHandler", "Super", "SuperAndServer"):
                continue
            for name in ("no.such.example", "www.wild.example"):
                with self.subTest(type=row.name, domain=name):
                    fields = self.request_values(row, self.root)
                    fields["domainName"] = name
                    kind, data = self.root.call(row.name, **fields)
                    self.assertEqual((kind, data), ("WARNING_TYPE", {"warningMessage": NOT_ALLOWED}))


if __name__ == "__main__":
    unittest.main()
