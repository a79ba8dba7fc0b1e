"""Virtual hosts and authentication of the real web server: two domains on one port
chosen by Host (an unknown Host gets the Default domain), credentials in the Host value,
Basic and Digest against the domain's accounts (right, wrong, unknown user), and the 401
challenge (Digest and Basic for HTTP/1.1, Basic only for HTTP/1.0)."""
import base64
import os
import subprocess
import unittest

from webserver_support import Account, Domain, EngineWeb, Folder


class WebAuth(unittest.TestCase):
    # The protected folder keeps a rights entry for Guest: an anonymous request then gets
    # the challenge (401) rather than a refusal (403), as browsers need.
    @classmethod
    def setUpClass(cls):
        cls.web = web = EngineWeb()
        default = web.folder("default")
        one = web.folder("one")
        for folder, text in ((default, b"default domain"), (one, b"domain one")):
            with open(os.path.join(folder, "who.txt"), "wb") as f:
                f.write(text)
        private = web.folder("one", "private")
        with open(os.path.join(private, "secret.txt"), "wb") as f:
            f.write(b"the secret")
        users = [Account("anna", "pw"), Account("bob", "p@ss:word")]
        web.write(domains=[
            Domain("www.one.test", one, users=users,
                   paths=[Folder(one), Folder(private, {"Guest": "--d--il", "anna": "--d--il", "bob": "--d--il"}, auth=True)]),
            Domain("Default", default)])
        web.start()

    @classmethod
    def tearDownClass(cls):
        assert cls.web.stop() == 0, cls.web.output()

    def get(self, path, host="www.one.test", headers=None, method="GET"):
        h = {"Host": host}
        h.update(headers or {})
        return self.web.get(path, h, method)

    def basic(self, user, password):
        return {"Authorization": "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()}

    def test_domain_by_host(self):
        self.assertEqual(self.get("/who.txt")[2], b"domain one")
        self.assertEqual(self.get("/who.txt", "WWW.ONE.TEST:8080")[2], b"domain one")
        self.assertEqual(self.get("/who.txt", "elsewhere.test")[2], b"default domain")
        self.assertEqual(self.get("/who.txt", "")[2], b"default domain")

    def test_challenge(self):
        status, h, body = self.get("/private/secret.txt")
        self.assertEqual(status, 401)
        raw = self.web.raw(b"GET /private/secret.txt HTTP/1.1\r\nHost: www.one.test\r\n\r\n").decode()
        head = raw.split("\r\n\r\n")[0]
        lines = [l for l in head.split("\r\n") if l.startswith("WWW-Authenticate:")]
        self.assertEqual(len(lines), 2)
        self.assertTrue(lines[0].startswith('WWW-Authenticate: Digest realm="www.one.test", algorithm="MD5"'))
        self.assertIn('qop="auth,auth-int"', lines[0])
        self.assertEqual(lines[1], "WWW-Authenticate: Basic realm=www.one.test")
        raw = self.web.raw(b"GET /private/secret.txt HTTP/1.0\r\nHost: www.one.test\r\n\r\n").decode()
        lines = [l for l in raw.split("\r\n\r\n")[0].split("\r\n") if l.startswith("WWW-Authenticate:")]
        self.assertEqual(lines, ["WWW-Authenticate: Basic realm=www.one.test"])
        # A hostile Host value never reaches the challenge's quotes.
        raw = self.web.raw(b'GET /private/secret.txt HTTP/1.1\r\nHost: a"b\\c\r\n\r\n').decode()
        self.assertNotIn('"a"b', raw)

    def test_basic(self):
        self.assertEqual(self.get("/private/secret.txt", headers=self.basic("anna", "pw"))[:3:2],
                         (200, b"the secret"))
        self.assertEqual(self.get("/private/secret.txt", headers=self.basic("anna", "nope"))[0], 401)
        self.assertEqual(self.get("/private/secret.txt", headers=self.basic("nobody", "pw"))[0], 401)
        # A password holding '@' and ':' logs in.
        self.assertEqual(self.get("/private/secret.txt", headers=self.basic("bob", "p@ss:word"))[0], 200)
        # Credentials given in the Host value.
        self.assertEqual(self.get("/private/secret.txt", host="anna:pw@www.one.test")[0], 200)
        self.assertEqual(self.get("/private/secret.txt", host="anna:bad@www.one.test")[0], 401)

    def test_digest_with_curl(self):
        url = self.web.url("/private/secret.txt")

        def curl(user):
            r = subprocess.run(["curl", "-s", "--digest", "-u", user, "-H", "Host: www.one.test",
                                "-o", "-", "-w", "\n%{http_code}", url], capture_output=True, timeout=30)
            body, _, code = r.stdout.rpartition(b"\n")
            return int(code), body

        self.assertEqual(curl("anna:pw"), (200, b"the secret"))
        self.assertEqual(curl("anna:wrong")[0], 401)
        self.assertEqual(curl("ghost:pw")[0], 401)
        self.assertEqual(curl("bob:p@ss:word")[0], 200)


if __name__ == "__main__":
    unittest.main()
