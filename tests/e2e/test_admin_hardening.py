"""The administration endpoint under floods from one address (the administrator's own):
half-sent requests, requests that never finish, and password guessing over many
connections; and requests that a web page made a browser send. Against the real engine."""
import http.client
import os
import resource
import shutil
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import EngineCase, config_files, quiet_engine, raw_request, read_answer  # noqa: E402
from bvengine import admin_request, free_port, parse_response, planted_guesses  # noqa: E402
from ftpserver_support import SERVER, Account, EngineFtp, SilentFlood, rights, sanitizer_engine  # noqa: E402
from webserver_support import Domain, EngineWeb  # noqa: E402

PAUSE = 2.0  # the step of the password pacing
HALF_SENT = b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 400\r\n\r\n<?xml version="


def raise_descriptor_limit(want):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard), hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def closed_within(sock, seconds):
    sock.settimeout(seconds)
    try:
        while sock.recv(4096):
            pass
        return True
    except socket.timeout:
        return False
    except OSError:
        return True


class AdminFloodTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.eng = quiet_engine()

    @classmethod
    def tearDownClass(cls):
        cls.eng.stop()

    def timed_check(self):
        started = time.time()
        kind, data = self.eng.call("CHECK_CONNECTION")
        return time.time() - started, kind, data

    def test_an_administrator_is_answered_once_1000_half_sent_requests_time_out(self):
        # The bodies that began to come are transfers in use for their rest: a full
        # endpoint refuses the administrator at once (503) rather than close them, and
        # answers once their time to arrive whole has run out and they are gone.
        if raise_descriptor_limit(1200) < 1200:
            self.skipTest("descriptor limit too low")
        flood = []
        try:
            started = time.time()
            for _ in range(1000):
                s = socket.create_connection(("127.0.0.1", self.eng.port), timeout=10)
                s.sendall(HALF_SENT)
                flood.append(s)
            tries = []
            while time.time() - started < 60:
                try:
                    elapsed, kind, data = self.timed_check()
                    tries.append(("answered", round(elapsed, 3)))
                    break
                except RuntimeError as refused:
                    tries.append(("refused" if str(refused) == "HTTP 503" else str(refused),
                                  round(time.time() - started, 1)))
                except OSError:  # the 503 and the close came before the request was sent whole
                    tries.append(("refused", round(time.time() - started, 1)))
                time.sleep(0.5)
            self.assertEqual(tries[0][0], "refused", tries)
            self.assertEqual((tries[-1][0], kind, data.get("result")), ("answered", "CHECK_CONNECTION", "true"), tries)
            self.assertLess(time.time() - started, 30, tries)
        finally:
            for s in flood:
                s.close()

    def test_requests_must_arrive_whole_within_seconds(self):
        stalled = socket.create_connection(("127.0.0.1", self.eng.port), timeout=10)
        stalled.sendall(HALF_SENT)
        trickle = socket.create_connection(("127.0.0.1", self.eng.port), timeout=10)
        trickle.sendall(HALF_SENT)
        stop = threading.Event()

        def drip():  # one byte a second: never idle, never whole
            while not stop.wait(1.0):
                try:
                    trickle.send(b"x")
                except OSError:
                    return

        t = threading.Thread(target=drip)
        t.start()
        try:
            self.assertTrue(closed_within(stalled, 20))
            self.assertTrue(closed_within(trickle, 5))
        finally:
            stop.set()
            t.join()
            stalled.close()
            trickle.close()
        # A keep-alive connection that waits between whole requests stays usable.
        conn = self.eng.connection()
        self.assertEqual(self.eng.call("CHECK_CONNECTION", conn=conn)[0], "CHECK_CONNECTION")
        time.sleep(1)
        self.assertEqual(self.eng.call("CHECK_CONNECTION", conn=conn)[0], "CHECK_CONNECTION")
        conn.close()

    def test_parallel_wrong_passwords_are_answered_at_the_single_connection_rate(self):
        request = raw_request(admin_request("CHECK_CONNECTION", user="root", password="guess"))
        socks = [socket.create_connection(("127.0.0.1", self.eng.port), timeout=15) for _ in range(8)]
        started = time.time()
        for s in socks:
            s.sendall(request)
        times = []
        for s in socks:
            reply = read_answer(s)
            times.append(time.time() - started)
            self.assertIn(b"HTTP/1.1 200", reply)
            self.assertNotEqual(parse_response(reply.split(b"\r\n\r\n", 1)[1])[0], "CHECK_CONNECTION")
            s.close()
        # No refusal sooner than one step for the address, whatever the number of
        # connections (those read during the first one's step were not checked).
        self.assertGreaterEqual(min(times), PAUSE - 0.5)
        # The right password is not held up.
        elapsed, kind, _ = self.timed_check()
        self.assertEqual(kind, "CHECK_CONNECTION")
        self.assertLess(elapsed, 1.0)


class AdminPasswordGuessTest(unittest.TestCase):
    """Guesses of root's password from many connections of one address."""

    def setUp(self):
        self.eng = quiet_engine()
        self.addCleanup(self.eng.stop)
        self.assertEqual(self.eng.call("CHANGE_ADMIN_PASSWORD", {"adminPassword": "right"})[1]["result"], "true")

    def send(self, password, source="127.0.0.1"):
        s = socket.create_connection(("127.0.0.1", self.eng.port), timeout=15, source_address=(source, 0))
        self.addCleanup(s.close)
        s.sendall(raw_request(admin_request("CHECK_CONNECTION", user="root", password=password)))
        return s

    def answer(self, sock, started):
        reply = read_answer(sock)
        self.assertIn(b"HTTP/1.1 200", reply)
        return parse_response(reply.split(b"\r\n\r\n", 1)[1])[0], time.time() - started

    def test_a_right_guess_beside_a_pending_wrong_one_is_not_checked(self):
        # Tried a few times: the right password sent while a wrong one waits for its refusal
        # is never accepted before that refusal (it is refused unchecked when that is due,
        # or checked after it when the machine was too slow to read it in time).
        for _ in range(5):
            started = time.time()
            wrong = self.send("guess")
            time.sleep(0.05)
            kind, at = self.answer(self.send("right"), started)
            wrong_kind, wrong_at = self.answer(wrong, started)
            self.assertNotEqual(wrong_kind, "CHECK_CONNECTION")
            self.assertGreaterEqual(wrong_at, PAUSE - 0.5)
            if kind == "CHECK_CONNECTION":
                self.assertGreaterEqual(at, wrong_at - 0.05)
            else:
                self.assertLess(at, wrong_at + 0.2)
        # Once the refusals are answered, the right password is accepted at once.
        kind, at = self.answer(self.send("right"), time.time())
        self.assertEqual(kind, "CHECK_CONNECTION")
        self.assertLess(at, 1.0)

    def test_the_right_password_from_another_address_is_answered_at_once(self):
        started = time.time()
        for i in range(8):
            self.send("guess%d" % i)
        time.sleep(0.3)
        kind, at = self.answer(self.send("right", "127.0.0.2"), time.time())
        self.assertEqual(kind, "CHECK_CONNECTION")
        self.assertLess(at, 1.0)
        self.assertLess(time.time() - started, PAUSE)


    def test_an_address_has_one_password_checked_a_pause_however_many_connections(self):
        # Twenty connections of one address guess root's password with the right one planted
        # as every second guess: each password the endpoint really checks and finds right
        # is answered, so the answers count the checks.
        def guess(right):
            s = socket.create_connection(("127.0.0.1", self.eng.port), timeout=30)
            try:
                s.sendall(raw_request(admin_request("CHECK_CONNECTION", user="root",
                                                    password="right" if right else "guess")))
                return self.answer(s, time.time())[0] == "CHECK_CONNECTION"
            finally:
                s.close()

        def other():
            self.assertEqual(self.answer(self.send("right", "127.0.0.2"), time.time())[0], "CHECK_CONNECTION")

        seconds = 12
        answered, guesses, other_took = planted_guesses(lambda: guess, 20, seconds, 2, other)
        # One wrong password judged a pause shows as about one answer a pause (and the first
        # wave); chance adds some, as a right one judged leaves the turn to the next.
        self.assertLessEqual(answered, 3 * (seconds / PAUSE + 1) + 4, (answered, guesses))
        self.assertLess(other_took, 1.0)
        # A pause later the administrator's own right password is answered at once.
        time.sleep(PAUSE + 0.5)
        kind, at = self.answer(self.send("right"), time.time())
        self.assertEqual((kind, at < 1.0), ("CHECK_CONNECTION", True))

class AdminDescriptorFloodTest(unittest.TestCase):
    """An engine allowed 128 descriptors, with a web and an FTP server: 400 connections
    from 200 addresses that never send a byte, each reopened as soon as it is closed, hold
    the descriptors of the servers' ports, and of the endpoint's too. The administrator's
    requests are still answered within seconds."""

    LIMIT, FLOOD, ADDRESSES, ASKED, WITHIN = 128, 400, 200, 10, 5.0

    def answered_under_flood(self, endpoint, binary=None):
        """How many of ASKED requests were answered within WITHIN seconds each, the flood
        on the web and FTP ports (and the endpoint's when `endpoint`), once every flooded
        listener has said it takes no more connections."""
        web = EngineWeb()
        self.addCleanup(shutil.rmtree, web.cfg, True)
        home = web.folder("www")
        EngineFtp.write(web, [Account("bob", "pw", home=home + "/", folders=[(rights("gplcmdri"), home + "/")])])
        ftp_port = web.port
        web.write(domains=[Domain("Default", home)], ftp_servers=[SERVER])
        web.start(wrap=("prlimit", "--nofile=%d" % self.LIMIT), binary=binary)
        ports = [web.port, ftp_port] + ([web.admin_port] if endpoint else [])
        sources = ["127.0.%d.%d" % (1 + k // 250, 1 + k % 250) for k in range(self.ADDRESSES)]
        flood = SilentFlood(ports, sources, self.FLOOD).start()
        answered, slowest = 0, 0.0
        try:
            # Every connection of the flood made, and every listener flooded stopped.
            stopped = ["127.0.0.1:%d takes no more connections" % p for p in ports]

            def holding():
                return flood.opened >= self.FLOOD and all(line in web.output() for line in stopped)
            deadline = time.time() + 60
            while not holding() and time.time() < deadline:
                time.sleep(0.1)
            self.assertTrue(holding(), web.output())
            for _ in range(self.ASKED):
                started = time.time()
                conn = http.client.HTTPConnection("127.0.0.1", web.admin_port, timeout=self.WITHIN)
                try:
                    conn.request("POST", "/", body=admin_request("CHECK_CONNECTION"))
                    reply = conn.getresponse()
                    kind = parse_response(reply.read())
                    took = time.time() - started
                    slowest = max(slowest, took)
                    answered += kind == ("CHECK_CONNECTION", {"result": "true"}) and took < self.WITHIN
                except OSError:
                    slowest = max(slowest, time.time() - started)
                finally:
                    conn.close()
        finally:
            flood.stop()
            code = web.stop()
        log = web.output()
        self.assertEqual(code, 0, log)
        self.assertNotIn("runtime error", log)
        sys.stderr.write("endpoint flooded=%s: %d of %d answered within %.0f s, slowest %.2f s\n"
                         % (endpoint, answered, self.ASKED, self.WITHIN, slowest))
        return answered, log

    def test_the_administrator_is_answered_while_a_flood_holds_the_descriptors(self):
        if not shutil.which("prlimit"):
            self.skipTest("prlimit not installed")
        # The endpoint keeps a few descriptors the servers' listeners leave it, and its own
        # flood's connections, which never send a request, make room for a new one first.
        for endpoint in (False, True):
            with self.subTest(endpoint_flooded=endpoint):
                answered, log = self.answered_under_flood(endpoint)
                self.assertGreaterEqual(answered, self.ASKED - 1, log)

    def test_the_sanitizer_build_survives_the_flood_and_answers(self):
        if not shutil.which("prlimit"):
            self.skipTest("prlimit not installed")
        binary = sanitizer_engine()
        if not binary:
            self.skipTest("no sanitizer build of the engine (scripts/test builds it)")
        answered, log = self.answered_under_flood(True, binary)
        self.assertGreaterEqual(answered, self.ASKED - 1, log)


class AdminWebPageTest(EngineCase):
    """A page in a browser on the engine's machine posts to the endpoint as root with the
    empty password ("no-cors" with a text body needs no preflight), from another site or
    through a name of its own pointed at 127.0.0.1. The endpoint's programs send neither
    Origin nor Sec-Fetch-*."""

    PAGE = {"Content-Type": "text/plain;charset=UTF-8", "Sec-Fetch-Mode": "no-cors", "Sec-Fetch-Dest": "empty"}
    REFUSED = [("cross-site", dict(PAGE, Origin="http://evil.example", **{"Sec-Fetch-Site": "cross-site"})),
               ("origin-null", {"Origin": "null"}),
               ("cross-site-alone", {"Sec-Fetch-Site": "cross-site"}),
               ("same-site", {"Sec-Fetch-Site": "same-site"}),
               ("same-origin", {"sec-fetch-site": " Same-Origin "}),
               ("rebound", dict(PAGE, Host="evil.example", Origin="http://evil.example")),
               ("rebound-same-origin", dict(PAGE, Host="evil.example:%(port)d",
                                            Origin="http://evil.example:%(port)d",
                                            **{"Sec-Fetch-Site": "same-origin"})),
               ("own-origin", {"ORIGIN": "http://127.0.0.1:%(port)d"})]
    ACCEPTED = [("program", {}),
                ("typed", {"Sec-Fetch-Site": "none"}),
                ("typed-case", {"sec-fetch-site": "NONE", "Sec-Fetch-Mode": "navigate"}),
                ("by-name", {"Host": "admin.example"})]

    @classmethod
    def setUpClass(cls):
        cls.open_engine()
        cls.root.ok("ADD_NEW_HTTP_SERVER", serverName="Site")
        cls.root.ok("SET_HTTP_SERVER_OPTIONS", serverName="Site", ip="127.0.0.1", listeningPort=str(free_port()),
                    connectionLimit="50")
        cls.root.ok("ADD_HTTP_DOMAIN", serverName="Site", domainName="example.com")

    def post(self, headers, user, password=""):
        """ADD_NEW_HTTP_USER from 127.0.0.1 with headers: (status line, head, body, seconds)."""
        body = admin_request("ADD_NEW_HTTP_USER", {"serverName": "Site", "domainName": "example.com",
                                                   "userName": user, "password": "pw", "groupName": ""},
                             password=password)
        fields = {"Host": "127.0.0.1:%d" % self.eng.port}
        for name, value in headers.items():
            fields = {k: v for k, v in fields.items() if k.lower() != name.lower()}
            fields[name] = value % {"port": self.eng.port}
        head = "POST / HTTP/1.1\r\n" + "".join("%s: %s\r\n" % kv for kv in fields.items())
        started = time.time()
        s = socket.create_connection(("127.0.0.1", self.eng.port), timeout=10)
        try:
            s.sendall(head.encode() + b"Content-Length: %d\r\n\r\n" % len(body) + body)
            reply = read_answer(s)  # the XML answer's end, or the close
        finally:
            s.close()
        head, _, content = reply.partition(b"\r\n\r\n")
        return head.split(b"\r\n")[0], head, content, time.time() - started

    def test_requests_of_web_pages_are_refused_before_the_password(self):
        before = config_files(self.eng)
        answers = set()
        for name, headers in self.REFUSED:
            # Root's password and a wrong one: the same refusal, at once, the body unread.
            for password in ("", "guess"):
                with self.subTest(case=name, password=password):
                    status, head, content, took = self.post(headers, "page-" + name, password)
                    self.assertEqual(status, b"HTTP/1.1 403 Forbidden")
                    self.assertIn(b"Content-Type: text/plain", head)
                    self.assertNotIn(b"<", content)
                    self.assertLess(took, 1.0)
                    answers.add(head + content)
        self.assertEqual(len(answers), 1, answers)
        self.assertEqual(config_files(self.eng), before)
        # No wrong password was judged: root's own is answered at once from the same address.
        started = time.time()
        self.assertEqual(self.root.data("CHECK_CONNECTION")["result"], "true")
        self.assertLess(time.time() - started, 1.0)

    def test_programs_are_served(self):
        for name, headers in self.ACCEPTED:
            with self.subTest(case=name):
                before = config_files(self.eng)
                status, head, content, _ = self.post(headers, "program-" + name)
                self.assertEqual(status, b"HTTP/1.1 200 OK")
                self.assertEqual(parse_response(content), ("ADD_NEW_HTTP_USER", {"result": "true"}))
                self.assertNotEqual(config_files(self.eng), before)


if __name__ == "__main__":
    unittest.main()
