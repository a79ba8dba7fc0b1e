"""Basic and Digest authentication through the HTTP component's test server: curl -u and
curl --digest (right, wrong and unknown users), Python's urllib digest handler, a stale
nonce, credentials replayed to another document, parameters in another order, and
paths that ask for no credentials."""
import hashlib
import re
import unittest
import urllib.error
import urllib.request

from httpcomp_support import HttpServer, connect, request, run

SECRET_DOC = b"for joe's eyes only\n"


def md5(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


def challenge_params(header):
    return dict(re.findall(r'(\w+)="([^"]*)"', header))


def digest_header(params, user, password, method, uri, cnonce="0a4f113b", nc="00000001", order=None):
    ha1 = md5("%s:%s:%s" % (user, params["realm"], password))
    ha2 = md5("%s:%s" % (method, uri))
    response = md5("%s:%s:%s:%s:auth:%s" % (ha1, params["nonce"], nc, cnonce, ha2))
    fields = [("username", '"%s"' % user), ("realm", '"%s"' % params["realm"]), ("nonce", '"%s"' % params["nonce"]),
              ("uri", '"%s"' % uri), ("qop", "auth"), ("nc", nc), ("cnonce", '"%s"' % cnonce),
              ("response", '"%s"' % response), ("opaque", '"%s"' % params["opaque"])]
    if order:
        fields = [f for name in order for f in fields if f[0] == name]
    return "Digest " + ", ".join("%s=%s" % f for f in fields)


class HttpcompAuth(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.basic = HttpServer("--auth", "basic", "--user", "joe:secret", "--protect", "/private/",
                               "--realm", "basic area")
        cls.digest = HttpServer("--auth", "digest", "--user", "joe:secret", "--qop", "both")
        for srv in (cls.basic, cls.digest):
            srv.write("private/doc.txt", SECRET_DOC)
            srv.write("private/other.txt", b"another document\n")
            srv.write("public.txt", b"for everybody\n")

    @classmethod
    def tearDownClass(cls):
        cls.basic.stop()
        cls.digest.stop()

    def curl_status(self, *args):
        r = run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}"] + list(args))
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.decode()

    def test_basic_with_curl(self):
        url = self.basic.url("/private/doc.txt")
        r = run(["curl", "-sS", "-u", "joe:secret", url])
        self.assertEqual(r.stdout, SECRET_DOC)
        for creds in ("joe:wrong", "bob:secret", "joe:", "joe"):
            self.assertEqual(self.curl_status("-u", creds, url), "401", creds)
        self.assertEqual(self.curl_status(self.basic.url("/public.txt")), "200")  # asks for nothing
        status, headers, body = request(self.basic.port, b"GET /private/doc.txt HTTP/1.1\r\nHost: h\r\n\r\n")
        self.assertEqual(status, "HTTP/1.1 401 Unauthorized")
        self.assertEqual(headers["www-authenticate"], 'Basic Realm="basic area"')
        self.assertIn(b"/private/doc.txt is Unauthorized", body)
        # Digest credentials to a Basic area, and a NUL password, are refused.
        self.assertEqual(self.curl_status("--digest", "-u", "joe:secret", url), "401")
        status, _, _ = request(self.basic.port, b"GET /private/doc.txt HTTP/1.1\r\nHost: h\r\n"
                                                b"Authorization: Basic Ym9iOgA=\r\n\r\n")  # bob:\0
        self.assertEqual(status, "HTTP/1.1 401 Unauthorized")

    def test_digest_with_curl_and_urllib(self):
        url = self.digest.url("/private/doc.txt?x=1")
        r = run(["curl", "-sS", "--digest", "-u", "joe:secret", url])
        self.assertEqual(r.stdout, SECRET_DOC)
        self.assertEqual(self.curl_status("--digest", "-0", "-u", "joe:secret", url), "200")  # HTTP/1.0
        self.assertEqual(self.curl_status("--anyauth", "-u", "joe:secret", url), "200")
        for creds in ("joe:wrong", "bob:secret"):
            self.assertEqual(self.curl_status("--digest", "-u", creds, url), "401", creds)
        self.assertEqual(self.curl_status("-u", "joe:secret", url), "401")  # Basic to a Digest area

        mgr = urllib.request.HTTPPasswordMgrWithDefaultRealm()
        mgr.add_password(None, self.digest.url("/"), "joe", "secret")
        opener = urllib.request.build_opener(urllib.request.HTTPDigestAuthHandler(mgr))
        with opener.open(url, timeout=20) as answer:
            self.assertEqual(answer.read(), SECRET_DOC)
        bad = urllib.request.HTTPPasswordMgrWithDefaultRealm()
        bad.add_password(None, self.digest.url("/"), "joe", "wrong")
        opener = urllib.request.build_opener(urllib.request.HTTPDigestAuthHandler(bad))
        with self.assertRaises(urllib.error.HTTPError) as cm:
            opener.open(url, timeout=20)
        self.assertEqual(cm.exception.code, 401)

    def get(self, path, auth, extra=b""):
        return request(self.digest.port, b"GET " + path.encode() + b" HTTP/1.1\r\nHost: h\r\nAuthorization: " +
                       auth.encode() + b"\r\n" + extra + b"\r\n")

    def test_digest_nonce_age_replay_and_order(self):
        # The challenge has two WWW-Authenticate lines: read it raw.
        s, f = connect(self.digest.port)
        with s, f:
            s.sendall(b"GET /private/doc.txt HTTP/1.1\r\nHost: h\r\n\r\n")
            raw = f.read().decode("latin-1")
        digest_line = [ln for ln in raw.split("\r\n") if ln.startswith("WWW-Authenticate: Digest ")][0]
        self.assertIn('qop="auth,auth-int"', digest_line)
        self.assertNotIn("stale", digest_line)
        params = challenge_params(digest_line)
        self.assertEqual(len(params["opaque"]), 34)

        auth = digest_header(params, "joe", "secret", "GET", "/private/doc.txt")
        self.assertEqual(self.get("/private/doc.txt", auth)[2], SECRET_DOC)
        # Parameters in another order, cnonce before nonce.
        order = ["cnonce", "nc", "qop", "response", "uri", "nonce", "realm", "username", "opaque"]
        alt = digest_header(params, "joe", "secret", "GET", "/private/doc.txt", order=order, nc="00000002")
        self.assertEqual(self.get("/private/doc.txt", alt)[2], SECRET_DOC)
        # The first value sent again (nonce count 1 after 2): a replay, refused.
        self.assertEqual(self.get("/private/doc.txt", auth)[0], "HTTP/1.1 401 Unauthorized")
        # The same credentials for another document.
        self.assertEqual(self.get("/private/other.txt", auth)[0], "HTTP/1.1 401 Unauthorized")
        # A nonce forged from the issue time alone.
        forged = dict(params, nonce=__import__("base64").b64encode(b"2030-01-01 00:00:00").decode())
        self.assertEqual(self.get("/private/doc.txt", digest_header(forged, "joe", "secret", "GET",
                                                                   "/private/doc.txt"))[0],
                         "HTTP/1.1 401 Unauthorized")
        # Two minutes later the nonce is stale: challenged again with stale="true" and a
        # new nonce, with which the same user gets in.
        s, f = connect(self.digest.port)
        with s, f:
            s.sendall(b"GET /private/doc.txt HTTP/1.1\r\nHost: h\r\nAuthorization: " + auth.encode() +
                      b"\r\nX-Clock-Skew: 120\r\n\r\n")
            raw = f.read().decode("latin-1")
        self.assertTrue(raw.startswith("HTTP/1.1 401 Unauthorized\r\n"), raw)
        stale_line = [ln for ln in raw.split("\r\n") if ln.startswith("WWW-Authenticate: Digest ")][0]
        self.assertIn(', stale="true"', stale_line)
        fresh = challenge_params(stale_line)
        self.assertNotEqual(fresh["nonce"], params["nonce"])
        again = digest_header(fresh, "joe", "secret", "GET", "/private/doc.txt", nc="00000002")
        self.assertEqual(self.get("/private/doc.txt", again, b"X-Clock-Skew: 120\r\n")[2], SECRET_DOC)
        # curl's nonce turns stale on the way: it retries with the new nonce, without asking.
        r = run(["curl", "-sS", "-v", "-o", "/dev/null", "-w", "%{http_code}", "--digest", "-u", "joe:secret",
                 "-H", "X-Clock-Skew: 120", self.digest.url("/private/doc.txt")], timeout=30)
        self.assertEqual(r.stdout, b"200")
        self.assertEqual(r.stderr.count(b"> GET /private/doc.txt"), 3)
        self.assertIn(b'stale="true"', r.stderr)


if __name__ == "__main__":
    unittest.main()
