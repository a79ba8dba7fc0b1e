"""A delegated administrator ("ops": two folders, one FTP server, a quota of FTP users)
can do what its rights allow and nothing else: sibling folders, "..", symbolic links and
log paths outside its folders are refused, accounts it does not own stay untouched, and
deleting accounts never raises its quota."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import Admin, EngineCase, add_delegated_admin, split_comma  # noqa: E402

NOT_ALLOWED = {"warningMessage": "Authentication Error (you must be super admin)!"}
MUST_SUPER = {"warningMessage": "Authentication Error (must be super admin)"}
NO_MORE = {"warningMessage": "No more users for this admin user!"}


class DelegatedAdmin(EngineCase):
    tmp_prefix = "adminops-"

    @classmethod
    def setUpClass(cls):
        cls.open_engine()
        srv = cls.srv = os.path.join(cls.tmp, "srv")
        for d in ("a/sub", "ab", "b", "secret"):
            os.makedirs(os.path.join(srv, d))
        with open(os.path.join(srv, "a", "file.txt"), "w") as f:
            f.write("x")
        os.symlink(os.path.join(srv, "secret"), os.path.join(srv, "a", "link"))
        cls.a, cls.b = srv + "/a/", srv + "/b/"
        root = cls.root
        root.ok("ADD_NEW_FTP_SERVER", serverName="Ops")
        root.ok("ADD_NEW_FTP_SERVER", serverName="Other")
        add_delegated_admin(root, "ops", "ops-pw", [srv + "/a", cls.b], ftp_servers="ops", ftp_users="2")
        cls.ops = cls.admin("ops", "ops-pw")

    def test_initialize_and_server_rights(self):
        init = self.ops.data("INITIALIZE")
        self.assertEqual((init["ftpServerNameList"], init["adminIsSuper"]), ("Ops", "false"))
        self.assertEqual(self.ops.data("GET_FTP_OPTIONS", serverName="OPS")["listeningPort"], "21")
        self.assertEqual(self.ops.expect("WARNING_TYPE", "GET_FTP_OPTIONS", serverName="Other"), NOT_ALLOWED)
        for rtype in ("RESTART_FTP_SERVER", "ADD_NEW_FTP_SERVER", "DELETE_FTP_SERVER", "GET_FTP_ACTIONS",
                      "DISCONNECT_ALL_FTP"):
            with self.subTest(rtype=rtype):
                self.assertEqual(self.ops.expect("WARNING_TYPE", rtype, serverName="Ops"), MUST_SUPER)
        self.assertEqual(self.ops.expect("WARNING_TYPE", "GET_FTP_STATUS", serverName="Ops"),
                         {"warningMessage": MUST_SUPER["warningMessage"] + "."})
        self.assertEqual(split_comma(self.root.data("INITIALIZE")["ftpServerNameList"]), ["Other", "Ops"])
        self.assertEqual(self.root.data("GET_FTP_STATUS", serverName="Ops")["serverRunning"], "false")

    def test_folder_browser_stays_inside(self):
        srv, ops = self.srv, self.ops
        listed = ops.data("GET_FOLDER_LIST", path=self.a, selectFile="TRUE")
        self.assertEqual(listed["result"], "true")
        self.assertEqual(sorted(split_comma(listed["pathList"])), [self.a + "link", self.a + "sub"])
        self.assertEqual(split_comma(listed["fileList"]), [self.a + "file.txt"])
        # outside: the listing of its first folder, that folder first
        for path in (srv + "/ab/", srv + "/a/../ab", srv + "/a/link/", srv + "/", "/etc/", "relative"):
            with self.subTest(path=path):
                got = ops.data("GET_FOLDER_LIST", path=path, selectFile="false")
                items = split_comma(got["pathList"])
                self.assertEqual(items[0], self.a, got)
                self.assertNotIn(srv + "/ab", " ".join(items))
                self.assertEqual(got["fileList"], "")
        cases = ((self.a + "sub", "true"), (srv + "/b", "true"), (srv + "/ab", "false"),
                 (srv + "/a/../ab", "false"), (srv + "/a/link", "false"), (srv + "/a/link/../../ab", "false"),
                 ("/", "false"), (srv + "/a/missing", "false"))
        for path, want in cases:
            with self.subTest(path=path):
                self.assertEqual(ops.data("GET_FOLDER_LIST_NO_DEFAULT", path=path)["result"], want)
        # the super administrator browses anywhere
        self.assertEqual(self.root.data("GET_FOLDER_LIST_NO_DEFAULT", path=srv + "/ab")["result"], "true")

    def test_paths_sent_for_accounts_and_logs(self):
        srv, ops, root = self.srv, self.ops, self.root
        ops.ok("ADD_FTP_GROUP", serverName="Ops", groupName="crew")
        ops.ok("ADD_FTP_FOLDER", serverName="Ops", userOrGroupName="crew", path=self.a + "sub/")
        ops.ok("SET_FTP_HOME_DIR", serverName="Ops", userOrGroupName="crew", path=self.a + "sub/")
        outside = (srv + "/ab/", srv + "/a/../ab/", srv + "/a/link/", srv + "/a/link/deeper/", "/etc/",
                   srv + "/b/../secret/")
        for path in outside:
            with self.subTest(path=path):
                self.assertEqual(ops.expect("WARNING_TYPE", "ADD_FTP_FOLDER", serverName="Ops",
                                            userOrGroupName="crew", path=path), NOT_ALLOWED)
                self.assertEqual(ops.expect("WARNING_TYPE", "SET_FTP_HOME_DIR", serverName="Ops",
                                            userOrGroupName="crew", path=path), NOT_ALLOWED)
                rights = {k: "true" for k in ("cdChecked", "createChecked", "deleteChecked", "inheritChecked",
                                              "listChecked", "downloadChecked", "removeChecked", "uploadChecked")}
                self.assertEqual(ops.expect("WARNING_TYPE", "SET_FTP_PERMISSION_DATA", serverName="Ops",
                                            userOrGroupName="crew", path=path, **rights), NOT_ALLOWED)
                self.assertEqual(ops.expect("WARNING_TYPE", "SET_FTP_LOG_SETTINGS", serverName="Ops",
                                            logFormat="1", fileLogsEnabled="true", screenLogsEnabled="false",
                                            logRotationDay="0", logRotationHour="0",
                                            logFile=path + "ftp.log"), NOT_ALLOWED)
        self.assertEqual(split_comma(root.data("GET_FTP_ALL_PATHS", serverName="Ops",
                                               userOrGroupName="crew")["pathList"]), [self.a + "sub/"])
        self.assertFalse(os.path.exists(os.path.join(srv, "secret", "ftp.log")))
        self.assertNotEqual(root.data("GET_FTP_LOG_SETTINGS", serverName="Ops")["logFile"], srv + "/ab/ftp.log")
        # inside its folders the log file is accepted
        ops.ok("SET_FTP_LOG_SETTINGS", serverName="Ops", logFormat="1", fileLogsEnabled="false",
               screenLogsEnabled="false", logRotationDay="0", logRotationHour="0", logFile=self.b + "ops.log")
        self.assertEqual(root.data("GET_FTP_LOG_SETTINGS", serverName="Ops")["logFile"], self.b + "ops.log")

    def test_quota_and_ownership(self):
        ops, root = self.ops, self.root

        def users(admin):
            pairs = admin.data("GET_FTP_GROUP_LIST", serverName="Ops")["userNameList"]
            return sorted(split_comma(p)[0] for p in split_comma(pairs))

        root.ok("ADD_NEW_FTP_USER", serverName="Ops", userName="rootuser", password="r", groupName="")
        ops.ok("ADD_NEW_FTP_USER", serverName="Ops", userName="u1", password="p", groupName="")
        ops.ok("ADD_NEW_FTP_USER", serverName="Ops", userName="u2", password="p", groupName="")
        self.assertEqual(ops.expect("WARNING_TYPE", "ADD_NEW_FTP_USER", serverName="Ops", userName="u3",
                                    password="p", groupName=""), NO_MORE)
        self.assertEqual(users(ops), ["u1", "u2"])
        self.assertEqual(users(root), ["rootuser", "u1", "u2"])
        groups = split_comma(ops.data("GET_FTP_GROUP_LIST", serverName="Ops")["groupNameList"])
        self.assertIn("All Others", groups)
        # accounts it does not own: false, nothing changes
        self.assertEqual(ops.data("DELETE_FTP_USER", serverName="Ops", userName="rootuser")["result"], "false")
        self.assertEqual(ops.data("SET_FTP_PASSWORD", serverName="Ops", userName="rootuser",
                                  password="x")["result"], "false")
        self.assertEqual(ops.data("DELETE_FTP_GROUP", serverName="Ops", groupName="All Others")["result"], "false")
        # deleting nothing, or "All Others", over and over never gives more users
        for _ in range(3):
            ops.data("DELETE_FTP_USER", serverName="Ops", userName="All Others")
            ops.data("DELETE_FTP_USER", serverName="Ops", userName="u9")
        self.assertEqual(ops.expect("WARNING_TYPE", "ADD_NEW_FTP_USER", serverName="Ops", userName="u3",
                                    password="p", groupName=""), NO_MORE)
        self.assertEqual(users(root), ["rootuser", "u1", "u2"])
        # deleting its own user gives exactly one back
        ops.ok("DELETE_FTP_USER", serverName="Ops", userName="u1")
        ops.ok("ADD_NEW_FTP_USER", serverName="Ops", userName="u3", password="p", groupName="")
        self.assertEqual(ops.expect("WARNING_TYPE", "ADD_NEW_FTP_USER", serverName="Ops", userName="u4",
                                    password="p", groupName=""), NO_MORE)
        # the super administrator deletes a user of ops: ops gets that one back
        root.ok("DELETE_FTP_USER", serverName="Ops", userName="u2")
        ops.ok("ADD_NEW_FTP_USER", serverName="Ops", userName="u4", password="p", groupName="")
        self.assertEqual(users(root), ["rootuser", "u3", "u4"])
        # the super administrator may change any password (no ownership needed)
        root.ok("SET_FTP_PASSWORD", serverName="Ops", userName="u3", password="new")

    def test_settings_of_administrators(self):
        root = self.root
        root.ok("ADD_ADMIN_USER", adminUsername="temp", adminPassword="t")
        temp = Admin(self.eng, "temp", "t")
        try:
            for word, want in (("", "false"), ("yes", "false"), ("TRUE", "true"), ("FALSE", "false")):
                with self.subTest(adminIsSuper=word):
                    root.ok("SET_ADMIN_SETTINGS", adminUsername="temp", adminAssociatedFTPServers="",
                            adminAssociatedWebDomains="", adminIsSuper=word, adminFTPUsersCount="1")
                    self.assertEqual(root.data("GET_ADMIN_SETTINGS", adminUsername="temp")["adminIsSuper"], want)
                    self.assertEqual(temp.data("INITIALIZE")["adminIsSuper"], want)
            # a name that would plant keys in the administrators file is refused
            for name in ("x\r\nroot-SuperUser=1", "a=b", "[Admin Server]", ""):
                self.assertEqual(root.data("ADD_ADMIN_USER", adminUsername=name, adminPassword="p")["result"],
                                 "false")
            self.assertNotIn("a=b", split_comma(root.data("GET_ADMIN_USERS", result="")["adminUsersAll"]))
            # own password change, then the old one no longer works
            temp.ok("CHANGE_ADMIN_PASSWORD", adminPassword="t2")
            self.assertEqual(temp.call("CHECK_CONNECTION")[0], "ERROR")
            temp.password = "t2"
            temp.ok("CHECK_CONNECTION")
            self.assertEqual(root.data("REMOVE_ADMIN_USER", adminUsername="ROOT")["result"], "false")
            root.ok("REMOVE_ADMIN_USER", adminUsername="TEMP")
            self.assertEqual(temp.call("CHECK_CONNECTION")[0], "ERROR")
            with open(os.path.join(self.eng.config_dir, "AdminServerUsers.ini"), "rb") as f:
                stored = f.read()
            self.assertNotIn(b"temp-", stored.lower())  # a removed administrator's keys are gone
            self.assertIn(b"ops-", stored.lower())
        finally:
            temp.close()


if __name__ == "__main__":
    unittest.main()
