"""A delegated administrator ("webops": two folders, one domain "example.com" of the web
server "Site") can do what its rights allow and nothing else: the other domains of the
same server ("www.example.com", which an "example.com" pattern would match, and a
wildcard domain), other servers, super-only types, and folders, log files and error
pages outside its folders (siblings, "..", symbolic links). Every refusal leaves the
configuration folder byte-identical."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import EngineCase, add_delegated_admin, config_files, free_port, split_comma  # noqa: E402

NOT_ALLOWED = {"warningMessage": "Authentication Error (you must be super admin)!"}
MUST_SUPER = {"warningMessage": "Authentication Error (must be super admin)"}
SERVER = "Site"


class DelegatedWebAdmin(EngineCase):
    tmp_prefix = "adminwebops-"

    @classmethod
    def setUpClass(cls):
        cls.open_engine()
        srv = cls.srv = os.path.join(cls.tmp, "srv")
        for d in ("a/sub", "a/x/y", "ab", "b", "secret"):
            os.makedirs(os.path.join(srv, d))
        with open(os.path.join(srv, "secret", "page.html"), "w") as f:
            f.write("secret")
        os.symlink(os.path.join(srv, "secret"), os.path.join(srv, "a", "link"))
        # a link that stays inside, but ".." after it climbs elsewhere than the same
        # text read without the link: "a/up/../../secret" is a/secret on the disk and
        # srv/secret as stored
        os.symlink(os.path.join(srv, "a", "x", "y"), os.path.join(srv, "a", "up"))
        cls.a, cls.b = srv + "/a/", srv + "/b/"
        root = cls.root
        for name in (SERVER, "Other"):
            root.ok("ADD_NEW_HTTP_SERVER", serverName=name)
            root.ok("SET_HTTP_SERVER_OPTIONS", serverName=name, ip="127.0.0.1", listeningPort=str(free_port()),
                    connectionLimit="5")
        for domain in ("example.com", "www.example.com", "*.example.org"):
            root.ok("ADD_HTTP_DOMAIN", serverName=SERVER, domainName=domain)
        root.ok("ADD_HTTP_DOMAIN", serverName="Other", domainName="example.com")
        add_delegated_admin(root, "webops", "ops-pw", [srv + "/a", cls.b], web_domains="site*EXAMPLE.COM")
        cls.ops = cls.admin("webops", "ops-pw")

    def config_files(self):
        return config_files(self.eng)

    def refused(self, answer, rtype, **fields):
        before = self.config_files()
        self.assertEqual(self.ops.expect("WARNING_TYPE", rtype, **fields), answer)
        self.assertEqual(self.config_files(), before, rtype)

    def test_servers_and_domains_it_sees(self):
        init = self.ops.data("INITIALIZE")
        self.assertEqual(split_comma(init["httpServerNameList"]), [SERVER])
        self.assertEqual(split_comma(self.ops.data("GET_HTTP_DOMAIN_LIST", serverName=SERVER)["domainList"]),
                         ["example.com"])
        self.assertEqual(self.ops.data("HTTP_SERVER_ACTIVE", serverName="site")["result"], "false")
        self.refused(NOT_ALLOWED, "HTTP_SERVER_ACTIVE", serverName="Other")
        self.refused(NOT_ALLOWED, "GET_HTTP_DOMAIN_LIST", serverName="Other")
        # the server list of the administrators' page holds every server*domain pair
        names = split_comma(self.root.data("GET_ADMIN_SETTINGS", adminUsername="webops")["adminAllWebDomains"])
        self.assertLessEqual({"Site*example.com", "Site*www.example.com", "Other*example.com"}, set(names))

    def test_super_only_types(self):
        d = dict(serverName=SERVER, domainName="example.com")
        for rtype, fields in (
                ("SET_HTTP_SERVER_OPTIONS", dict(serverName=SERVER, ip="", listeningPort="8080", connectionLimit="1")),
                ("ADD_HTTP_DOMAIN", dict(serverName=SERVER, domainName="new.example")),
                ("DELETE_HTTP_DOMAIN", d), ("RESTART_HTTP_SERVER", dict(serverName=SERVER)),
                ("DISCONNECT_ALL_HTTP", dict(serverName=SERVER)), ("GET_HTTP_ACTIONS", dict(serverName=SERVER)),
                ("SET_HTTP_IP_FILTER_MODE_DATA", dict(serverName=SERVER, filterMode="1", filterData="")),
                ("SET_HTTP_MIME_TYPES", dict(d, mimeExtension="x", mimeContentTypes="text/x")),
                ("GET_HTTP_COMPRESSION_TYPES", d),
                ("SET_HTTP_CGI_DATA", dict(d, CGIExtensions="", CGIFiles="", CGIExecutableExtensions="cgi",
                                           CGIAssignedPaths=self.a, CGITimeout="1")),
                ("GET_HTTP_ISAPI_DATA", d)):
            with self.subTest(type=rtype):
                self.refused(MUST_SUPER, rtype, **fields)
        self.refused({"warningMessage": MUST_SUPER["warningMessage"] + "."}, "GET_HTTP_STATUS", serverName=SERVER)

    def test_its_own_domain(self):
        d = dict(serverName=SERVER, domainName="Example.COM")
        ops = self.ops
        ops.ok("ADD_HTTP_GROUP", groupName="team", **d)
        ops.ok("ADD_NEW_HTTP_USER", userName="ann", password="pw", groupName="team", **d)
        ops.ok("ADD_HTTP_FOLDER", path=self.a + "sub/", **d)
        ops.ok("SET_HTTP_AUTHORIZATION", path=self.a + "sub/", requireAuthorization="true", **d)
        ops.ok("ASSIGN_USER_GROUP_TO_HTTP_FOLDER", path=self.a + "sub", isGroup="true", userOrGroupName="team", **d)
        self.assertEqual(ops.data("GET_HTTP_PERMISSION_DATA", path=self.a + "sub/", userName="ann", **d)
                         ["downloadChecked"], "true")
        ops.ok("SET_HTTP_LOG_SETTINGS", fileLogsEnabled="true", screenLogsEnabled="true", logFormat="2",
               logRotationDay="1", logRotationHour="0", logFile=self.b + "site.log", **d)
        ops.ok("SET_HTTP_ERROR_PAGES", Error401Page="", Error403Page="", Error404Page=self.a + "404.html",
               Error500Page="", Error501Page="", **d)
        ops.ok("SET_HTTP_DEFAULT_PAGES", defaultPages="home.html,index.html", **d)
        ops.ok("SET_HTTP_DOMAIN_OPTIONS", quotaEnabled="true", maxPOSTSize="4", **d)
        self.assertEqual(ops.data("GET_HTTP_OPTIONS", **d)["maxPOSTSize"], "4")
        self.assertEqual(ops.data("GET_HTTP_LOG_SETTINGS", **d)["logFile"], self.b + "site.log")
        # none of it reached the other domains
        w = dict(serverName=SERVER, domainName="www.example.com")
        self.assertNotEqual(self.root.data("GET_HTTP_OPTIONS", **w)["maxPOSTSize"], "4")
        self.assertNotIn("ann", self.root.data("GET_HTTP_USER_GROUP_LIST", **w)["userNameList"])

    def test_other_domains_of_the_same_server(self):
        for domain in ("www.example.com", "a.example.org", "*.example.org", "example.com.evil", ""):
            d = dict(serverName=SERVER, domainName=domain)
            for rtype, fields in (("ADD_HTTP_GROUP", dict(d, groupName="g")),           # server rights
                                  ("DELETE_HTTP_USER", dict(d, userName="Guest")),
                                  ("SET_GROUP_OF_HTTP_USER", dict(d, userName="Guest", groupName="All Others")),
                                  ("ADD_NEW_HTTP_USER", dict(d, userName="u", password="p", groupName="")),
                                  ("GET_HTTP_OPTIONS", d), ("GET_HTTP_LOG_TEXT", dict(d, lastReadTime="0")),
                                  ("SET_HTTP_DEFAULT_PAGES", dict(d, defaultPages="x.html")),
                                  ("GET_HTTP_ALL_PATHS", d)):
                with self.subTest(domain=domain, type=rtype):
                    self.refused(NOT_ALLOWED, rtype, **fields)
        # the same pair on another server is not held either
        self.refused(NOT_ALLOWED, "GET_HTTP_OPTIONS", serverName="Other", domainName="example.com")

    def test_paths_outside_its_folders(self):
        d = dict(serverName=SERVER, domainName="example.com")
        outside = (self.srv + "/ab/", self.srv + "/a/../secret/", self.a + "link/", self.a + "up/../../secret/",
                   self.srv + "/", "/etc/")
        for path in outside:
            for rtype, fields in (("ADD_HTTP_FOLDER", dict(d, path=path)),
                                  ("SET_HTTP_HOME_DIR", dict(d, path=path, homeFolderChecked="true")),
                                  ("DELETE_HTTP_FOLDER", dict(d, path=path)),
                                  ("SET_HTTP_AUTHORIZATION", dict(d, path=path, requireAuthorization="false")),
                                  ("GET_HTTP_FOLDER_OPTIONS", dict(d, path=path))):
                with self.subTest(path=path, type=rtype):
                    self.refused(NOT_ALLOWED, rtype, **fields)
        for file in (self.srv + "/ab/x.log", self.a + "../secret/x.log", self.a + "link/x.log", "/etc/passwd"):
            with self.subTest(file=file):
                self.refused(NOT_ALLOWED, "SET_HTTP_LOG_SETTINGS", fileLogsEnabled="true", screenLogsEnabled="false",
                             logFormat="1", logRotationDay="0", logRotationHour="0", logFile=file, **d)
                self.refused(NOT_ALLOWED, "SET_HTTP_ERROR_PAGES", Error401Page="", Error403Page=file,
                             Error404Page="", Error500Page="", Error501Page="", **d)
        # a super administrator may name any folder
        self.root.ok("ADD_HTTP_FOLDER", path=self.srv + "/secret/", **d)
        self.root.ok("DELETE_HTTP_FOLDER", path=self.srv + "/secret/", **d)


if __name__ == "__main__":
    unittest.main()
