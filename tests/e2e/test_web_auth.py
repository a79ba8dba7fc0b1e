"""Virtual hosts and authentication of the real web server: two domains on one port
chosen by Host (an unknown Host gets the Default domain), credentials in the Host value,
Basic and Digest against the domain's accounts (right, wrong, unknown user), and the 401
challenge (Digest and Basic for HTTP/1.1, Basic only for HTTP/1.0)."""
import base64
import hashlib
import os
import re
import socket
import subprocess
import threading
import time
import unittest

from bvengine import planted_guesses
from webserver_support import Account, Domain, EngineWeb, Folder


HttpNonceLifetime = 60  # seconds a challenge's nonce is taken


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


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
        cls.open = web.folder("one", "open")  # asks for no password; anna and staff may delete there
        users = [Account("anna", "pw"), Account("bob", "p@ss:word")]
        web.write(domains=[
            Domain("www.one.test", one, users=users, groups=[Account("staff", "gpw")],
                   paths=[Folder(one), Folder(private, {"Guest": "--d--il", "anna": "--d--il", "bob": "--d--il"}, auth=True),
                          Folder(cls.open, {"Guest": "--d--il", "anna": "-dd--il", "@staff": "-dd--il"})]),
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

    def test_an_account_is_never_taken_on_its_name(self):
        # In a folder that asks for no password, a request naming anna (or the group) with
        # a wrong password gets no right of hers: 401, and the file stays.
        for name in ("a.txt", "b.txt"):
            with open(os.path.join(self.open, name), "wb") as f:
                f.write(b"keep")
        for n, (host, headers) in enumerate((("www.one.test", self.basic("anna", "guess")),
                                             ("anna:guess@www.one.test", {}),
                                             ("www.one.test", self.basic("staff", "gpw")))):
            source = "127.0.0.%d" % (20 + n)  # a fresh address each: no wait for another's pace
            s = socket.create_connection(("127.0.0.1", self.web.port), timeout=30, source_address=(source, 0))
            head = "GET /open/?command=delete&fileName=a.txt HTTP/1.1\r\nHost: %s\r\n" % host
            head += "".join("%s: %s\r\n" % kv for kv in headers.items())
            s.sendall(head.encode() + b"\r\n")
            self.assertTrue(s.recv(100).startswith(b"HTTP/1.1 401"), (host, headers))
            s.close()
        self.assertEqual(sorted(os.listdir(self.open)), ["a.txt", "b.txt"])
        # Guest reads as before; anna with her password deletes.
        self.assertEqual(self.get("/open/b.txt")[:3:2], (200, b"keep"))
        page = self.get("/open/?command=delete&fileName=b.txt", headers=self.basic("anna", "pw"))[2]
        self.assertIn(b"deleted.", page)
        self.assertEqual(os.listdir(self.open), ["a.txt"])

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

    def exchange(self, data, source="127.0.0.1", timeout=30):
        """Sends data from a source address; (answers received, seconds each took)."""
        s = socket.create_connection(("127.0.0.1", self.web.port), timeout=timeout, source_address=(source, 0))
        start, out, times = time.monotonic(), b"", []
        try:
            s.sendall(data)
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                out += chunk
                while len(times) < out.count(b"HTTP/1.1 "):
                    times.append(time.monotonic() - start)
        finally:
            s.close()
        return re.findall(rb"HTTP/1\.1 (\d\d\d)", out), times

    def request(self, auth, keep=True):
        return (b"GET /private/secret.txt HTTP/1.1\r\nHost: www.one.test\r\n" +
                (b"Connection: Keep-Alive\r\n" if keep else b"") + b"Authorization: " + auth + b"\r\n\r\n")

    def test_digest_value_is_accepted_once(self):
        raw = self.web.raw(b"GET /private/secret.txt HTTP/1.1\r\nHost: www.one.test\r\n\r\n").decode()
        nonce = re.search(r'nonce="([^"]+)"', raw).group(1)

        def value(nc):
            ha1, ha2 = md5("anna:www.one.test:pw"), md5("GET:/private/secret.txt")
            response = md5("%s:%s:%s:c0ffee:auth:%s" % (ha1, nonce, nc, ha2))
            return ('Digest username="anna", realm="www.one.test", nonce="%s", uri="/private/secret.txt", '
                    'qop=auth, nc=%s, cnonce="c0ffee", response="%s"' % (nonce, nc, response)).encode()

        self.assertEqual(self.exchange(self.request(value("00000001"), keep=False))[0], [b"200"])
        # The same value again, from this address or another: refused, not as stale.
        answer = self.web.raw(self.request(value("00000001"), keep=False))
        self.assertTrue(answer.startswith(b"HTTP/1.1 401"), answer[:60])
        self.assertIn(b'stale="false"', answer)
        self.assertEqual(self.exchange(self.request(value("00000001"), keep=False), "127.0.0.2")[0], [b"401"])
        # The next count opens, once.
        self.assertEqual(self.exchange(self.request(value("00000002"), keep=False))[0], [b"200"])
        self.assertEqual(self.exchange(self.request(value("00000002"), keep=False))[0], [b"401"])

    def test_a_digest_response_for_another_realm_is_refused(self):
        raw = self.web.raw(b"GET /private/secret.txt HTTP/1.1\r\nHost: www.one.test\r\n\r\n").decode()
        nonce = re.search(r'nonce="([^"]+)"', raw).group(1)

        def value(realm):
            # Right password, right nonce: only the realm differs between the two.
            ha1, ha2 = md5("anna:%s:pw" % realm), md5("GET:/private/secret.txt")
            response = md5("%s:%s:00000001:c0ffee:auth:%s" % (ha1, nonce, ha2))
            return ('Digest username="anna", realm="%s", nonce="%s", uri="/private/secret.txt", '
                    'qop=auth, nc=00000001, cnonce="c0ffee", response="%s"' % (realm, nonce, response)).encode()

        for realm in ("www.two.test", "WWW.ONE.TEST", ""):
            with self.subTest(realm=realm):
                self.assertEqual(self.exchange(self.request(value(realm), keep=False), "127.0.0.3")[0], [b"401"])
        self.assertEqual(self.exchange(self.request(value("www.one.test"), keep=False), "127.0.0.4")[0], [b"200"])

    def test_an_expired_nonce_is_answered_stale_for_every_method(self):
        # A browser resends its credentials with a fresh nonce on stale="true" instead of
        # asking the user again; the flag belongs to that request alone.
        def nonce():
            raw = self.web.raw(b"GET /private/secret.txt HTTP/1.1\r\nHost: www.one.test\r\n\r\n").decode()
            return re.search(r'nonce="([^"]+)"', raw).group(1)

        def request(method, n):
            ha1, ha2 = md5("anna:www.one.test:pw"), md5("%s:/private/secret.txt" % method)
            response = md5("%s:%s:00000001:c0ffee:auth:%s" % (ha1, n, ha2))
            return ('%s /private/secret.txt HTTP/1.1\r\nHost: www.one.test\r\nAuthorization: Digest username="anna", '
                    'realm="www.one.test", nonce="%s", uri="/private/secret.txt", qop=auth, nc=00000001, '
                    'cnonce="c0ffee", response="%s"\r\n' % (method, n, response)).encode()

        old = {method: nonce() for method in ("GET", "HEAD", "POST")}
        time.sleep(HttpNonceLifetime + 2)
        for method, n in old.items():
            with self.subTest(method=method):
                body = b"Connection: Keep-Alive\r\n" + (b"Content-Length: 0\r\n\r\n" if method == "POST" else b"\r\n")
                # Then a request without credentials on the same connection: not stale.
                answer = self.web.raw(request(method, n) + body +
                                      b"GET /private/secret.txt HTTP/1.1\r\nHost: www.one.test\r\n\r\n").decode()
                self.assertTrue(answer.startswith("HTTP/1.1 401"), answer[:60])
                first, _, second = answer[len("HTTP/1.1 401"):].partition("HTTP/1.1 ")
                self.assertIn('stale="true"', first)
                if method != "POST":  # a refused POST closes its connection
                    self.assertTrue(second.startswith("401"), answer)
                    self.assertIn('stale="false"', second)
        self.assertEqual(self.web.raw(request("GET", nonce()) + b"Connection: close\r\n\r\n")[:12], b"HTTP/1.1 200")

    def test_password_guesses_are_paced_per_address(self):
        wrong = b"Basic " + base64.b64encode(b"anna:guess")
        right = b"Basic " + base64.b64encode(b"anna:pw")
        # Four guesses pipelined on one keep-alive connection: three answers, paced, then
        # the connection closes; the fourth is never tried.
        result = {}
        guesser = threading.Thread(target=lambda: result.update(r=self.exchange(self.request(wrong) * 4,
                                                                                "127.0.0.3")))
        guesser.start()
        time.sleep(0.5)
        # Meanwhile the right password from another address is answered at once, and a
        # guess from a third address waits only for its own turn.
        codes, times = self.exchange(self.request(right, keep=False), "127.0.0.4")
        self.assertEqual(codes, [b"200"])
        self.assertLess(times[0], 1.5)
        codes, times = self.exchange(self.request(wrong, keep=False), "127.0.0.5")
        self.assertEqual(codes, [b"401"])
        self.assertLess(times[0], 3.5)
        guesser.join(60)
        codes, times = result["r"]
        self.assertEqual(codes, [b"401"] * 3)
        self.assertGreaterEqual(times[0], 1.5)
        self.assertGreaterEqual(times[2] - times[0], 3.5)
        # Parallel connections from one address share its pace: none is answered before the
        # first one's turn (the others, sent while it was pending, were not even checked).
        threads, answers = [], []
        for _ in range(3):
            t = threading.Thread(target=lambda: answers.append(self.exchange(self.request(wrong, False),
                                                                             "127.0.0.6")[1][0]))
            t.start()
            threads.append(t)
        for t in threads:
            t.join(60)
        answers.sort()
        self.assertGreaterEqual(answers[0], 1.5, answers)
        # The right password sent beside guesses still waiting, from their address, is not
        # checked: refused when they are answered (else parallel connections would learn
        # it at once); once they are answered it opens at once.
        guesses = [threading.Thread(target=self.exchange, args=(self.request(wrong, False), "127.0.0.9"))
                   for _ in range(2)]
        for t in guesses:
            t.start()
        time.sleep(0.3)
        codes, times = self.exchange(self.request(right, keep=False), "127.0.0.9")
        self.assertEqual(codes, [b"401"])
        self.assertGreaterEqual(times[0], 1.0)
        for t in guesses:
            t.join(60)
        codes, times = self.exchange(self.request(right, keep=False), "127.0.0.9")
        self.assertEqual((codes, times[0] < 1.5), ([b"200"], True), times)
        # A POST's guess is paced the same way, and still answered.
        post = (b"POST /private/ HTTP/1.1\r\nHost: www.one.test\r\nAuthorization: " + wrong +
                b"\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello")
        codes, times = self.exchange(post, "127.0.0.7")
        self.assertEqual(codes, [b"401"])
        self.assertGreaterEqual(times[0], 1.5)
        # Held answers hold no thread: twice as many guessers as processors, each from its
        # own address, have their second 401 held; a right password sent meanwhile is
        # answered before any of them.
        count = 2 * (os.cpu_count() or 8)
        held = {}
        started = time.monotonic()

        def guess_twice(i):
            codes, times = self.exchange(self.request(wrong) + self.request(wrong, False), "127.0.1.%d" % (i + 1))
            held[i] = (codes, started + times[-1] if times else None)

        threads = [threading.Thread(target=guess_twice, args=(i,)) for i in range(count)]
        for t in threads:
            t.start()
        time.sleep(0.5)
        codes, times = self.exchange(self.request(right, keep=False), "127.0.2.1")
        right_at = time.monotonic()
        self.assertEqual(codes, [b"200"])
        for t in threads:
            t.join(60)
        self.assertEqual(sorted(held), list(range(count)))
        self.assertEqual({tuple(codes) for codes, _ in held.values()}, {(b"401", b"401")})
        self.assertLess(right_at, min(at for _, at in held.values()))
        # No credentials: the challenge comes at once.
        codes, times = self.exchange(b"GET /private/secret.txt HTTP/1.1\r\nHost: www.one.test\r\n\r\n", "127.0.0.6")
        self.assertEqual(codes, [b"401"])
        self.assertLess(times[0], 1.5)


    def test_an_address_has_one_password_checked_a_pause_however_many_connections(self):
        # Fifty connections of one address guess anna's password with the right one planted
        # as every second guess: each password the server really checks and finds right
        # is answered 200, so the 200s count the checks.
        wrong = b"Basic " + base64.b64encode(b"anna:guess")
        right = b"Basic " + base64.b64encode(b"anna:pw")

        def guesser():
            return lambda ok: self.exchange(self.request(right if ok else wrong, False), "127.0.3.1")[0] == [b"200"]

        def other():
            self.assertEqual(self.exchange(self.request(right, False), "127.0.3.2")[0], [b"200"])

        seconds, pause = 12, 2.0
        opened, guesses, other_took = planted_guesses(guesser, 50, seconds, 2, other)
        # One wrong password judged a pause shows as about one 200 a pause (and the first
        # wave); chance adds some, as a right one judged leaves the turn to the next.
        self.assertLessEqual(opened, 3 * (seconds / pause + 1) + 4, (opened, guesses))
        self.assertLess(other_took, 1.5)
        # The address is not locked out once its guessing ends: a pause later, a browser
        # opening four connections at once is answered on all of them.
        time.sleep(pause + 0.5)
        started, codes = time.monotonic(), []
        threads = [threading.Thread(target=lambda: codes.extend(self.exchange(self.request(right, False),
                                                                              "127.0.3.1")[0]))
                   for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        self.assertEqual(codes, [b"200"] * 4)
        self.assertLess(time.monotonic() - started, 1.5)

if __name__ == "__main__":
    unittest.main()
