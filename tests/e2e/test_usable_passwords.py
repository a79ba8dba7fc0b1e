"""A password that can be set can be used: what a user sets with CHPWD, or an administrator
with SET_FTP_PASSWORD, ADD_NEW_FTP_USER, SET_HTTP_PASSWORD, ADD_NEW_HTTP_USER,
ADD_ADMIN_USER or CHANGE_ADMIN_PASSWORD, is what a login gives back: FTP, web Basic and
Digest, and the administration endpoint, also after a restart.

A password with a blank at either end (an FTP login drops them), a control character,
more than 1024 bytes, or bytes the stored files cannot hold is refused and the old password
stays: an administrator is answered "Invalid input!" and the engine names the refused field
on standard error; a user never clears their own password. Inner blanks, letters beyond
ASCII, passwords of up to 1024 bytes and an empty password set by an administrator log in."""
import base64
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import split_comma  # noqa: E402
from bvengine import Engine  # noqa: E402
from ftpserver_support import Account, EngineFtp, rights  # noqa: E402
from webserver_support import Account as WebAccount, Domain, EngineWeb, Folder  # noqa: E402

CHANGED = "252 Password successfully changed."
REFUSED = {"warningMessage": "Invalid input!"}


def long_password(size):
    """A password of exactly size bytes, told apart from the others by its start."""
    return ("long-%d-" % size + "x" * size)[:size]


# (password, stored): what an administrator sets, for every kind of account
ADMIN_SET = [
    ("new pw", True),
    ("p\u00e4sswort", True),
    (long_password(255), True),
    (long_password(256), True),
    (long_password(1024), True),
    (long_password(1025), False),
    ("ed-new ", False),
    (" lead", False),
    ("   ", False),
    ("a\tb", False),
]


def answer(stored):
    return {"result": "true"} if stored else REFUSED


class FtpPasswords(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        e = cls.e = EngineFtp()
        home = e.path("home") + "/"
        os.makedirs(home)
        others = Account("All Others", is_group=True, home=home, folders=[(rights("gl"), home)])
        e.write([Account("carol", "pw0", change_password=True), Account("bob", "pw0")], groups=[others])
        e.start()

    @classmethod
    def tearDownClass(cls):
        cls.e.stop()

    def logs_in(self, user, password):
        r = self.e.raw()
        try:
            r.reply()
            r.cmd("USER " + user)
            return r.cmd("PASS " + password).startswith("230")
        finally:
            r.close()

    def test_a_user_changes_their_password_only_to_one_that_logs_in(self):
        rows = [  # (parameter of CHPWD, reply, the password that logs in afterwards; None: the old one)
            ("new pw", CHANGED, "new pw"),
            ("p\u00e4sswort", CHANGED, "p\u00e4sswort"),
            (long_password(1024), CHANGED, long_password(1024)),
            (long_password(1025), "501 Invalid Parameter", None),
            ("dave-new ", "501 Invalid Parameter", None),
            ("", "501 Syntax error in parameter.", None),
            ("   ", "501 Syntax error in parameter.", None),
        ]
        current = "pw0"
        for sent, reply, after in rows:
            with self.subTest(password=sent):
                r = self.e.raw_login("carol", current)
                self.assertEqual(r.cmd("CHPWD " + sent), reply)
                r.close()
                if after is None:
                    self.assertFalse(self.logs_in("carol", sent.strip()))
                else:
                    current = after
                self.assertTrue(self.logs_in("carol", current))

    def test_an_administrator_sets_only_a_password_that_logs_in(self):
        current = "pw0"
        for n, (password, stored) in enumerate(ADMIN_SET + [("", True)]):
            with self.subTest(password=password):
                user = "new%d" % n
                fields = {"serverName": "Main", "userName": "bob", "password": password}
                self.assertEqual(self.e.admin("SET_FTP_PASSWORD", fields)[1], answer(stored))
                fields = dict(fields, userName=user, groupName="")
                self.assertEqual(self.e.admin("ADD_NEW_FTP_USER", fields)[1], answer(stored))
                if stored:
                    current = password
                self.assertEqual(self.logs_in(user, password), stored)
                self.assertTrue(self.logs_in("bob", current))
        for request in ("SET_FTP_PASSWORD", "ADD_NEW_FTP_USER"):
            self.assertIn('%s of root from 127.0.0.1: "Invalid input!": the value of password is refused' % request,
                          self.e.output())


class WebPasswords(unittest.TestCase):
    """Logins that work only: a wrong password would pace the address."""

    @classmethod
    def setUpClass(cls):
        web = cls.web = EngineWeb()
        home = web.folder("www")
        private = web.folder("www", "private")
        with open(os.path.join(private, "secret.txt"), "wb") as f:
            f.write(b"the secret")
        entries = {"Guest": "--d--il", "anna": "--d--il", "@All Others": "--d--il"}
        web.write(domains=[Domain("Default", home, users=[WebAccount("anna", "pw0")],
                                  paths=[Folder(home), Folder(private, entries, auth=True)])])
        web.start()

    @classmethod
    def tearDownClass(cls):
        assert cls.web.stop() == 0, cls.web.output()

    def basic(self, user, password):
        token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        return self.web.get("/private/secret.txt", {"Authorization": "Basic " + token})[0]

    def digest(self, user, password):
        r = subprocess.run(["curl", "-s", "--digest", "-u", "%s:%s" % (user, password), "-o", "/dev/null",
                            "-w", "%{http_code}", self.web.url("/private/secret.txt")],
                           capture_output=True, timeout=30)
        return int(r.stdout)

    def test_an_administrator_sets_only_a_password_that_logs_in(self):
        current = "pw0"
        for n, (password, stored) in enumerate(ADMIN_SET + [("", True)]):
            with self.subTest(password=password):
                user = "new%d" % n
                fields = {"serverName": "Main", "domainName": "Default", "userName": "anna", "password": password}
                self.assertEqual(self.web.admin("SET_HTTP_PASSWORD", fields)[1], answer(stored))
                fields = dict(fields, userName=user, groupName="")
                self.assertEqual(self.web.admin("ADD_NEW_HTTP_USER", fields)[1], answer(stored))
                if stored:
                    current = password
                    for login in (self.basic, self.digest):
                        self.assertEqual(login(user, password), 200, login.__name__)
                        self.assertEqual(login("anna", password), 200, login.__name__)
                self.assertEqual(self.basic("anna", current), 200)


class AdministratorPasswords(unittest.TestCase):
    def test_an_administrator_password_is_set_only_as_a_login_gives_it_back(self):
        # and as the administrators' file holds it: inverted, U+07C0 begins with a blank
        # (which the file drops) and U+80000 holds a CR
        rows = ADMIN_SET + [("\u07c0pw", False), ("\U00080000x", False)]
        with Engine() as eng:
            self.assertEqual(eng.call("ADD_ADMIN_USER", {"adminUsername": "ops", "adminPassword": "pw0"})[1],
                             {"result": "true"})
            current, added = "pw0", {}
            for n, (password, stored) in enumerate(rows):
                with self.subTest(password=password):
                    user = "admin%d" % n
                    got = eng.call("ADD_ADMIN_USER", {"adminUsername": user, "adminPassword": password})
                    self.assertEqual(got[1], answer(stored))
                    got = eng.call("CHANGE_ADMIN_PASSWORD", {"adminPassword": password}, user="ops", password=current)
                    self.assertEqual(got[1], answer(stored))
                    if stored:
                        current, added[user] = password, password
                    self.assertEqual(eng.call("CHECK_CONNECTION", user="ops", password=current)[0],
                                     "CHECK_CONNECTION")
            for request, user in (("ADD_ADMIN_USER", "root"), ("CHANGE_ADMIN_PASSWORD", "ops")):
                self.assertIn('%s of %s from 127.0.0.1: "Invalid input!": the value of adminPassword is refused'
                              % (request, user), eng.log())
            self.assertEqual(eng.stop(), 0)
            eng.start()
            for user, password in sorted(added.items()) + [("ops", current)]:
                with self.subTest(after_restart=user):
                    self.assertEqual(eng.call("CHECK_CONNECTION", user=user, password=password)[0],
                                     "CHECK_CONNECTION")
            listed = split_comma(eng.call("GET_ADMIN_USERS", {"result": ""})[1]["adminUsersAll"])
            self.assertEqual(sorted(listed), sorted(["root", "ops"] + list(added)))


if __name__ == "__main__":
    unittest.main()
