"""CGI programs and interpreter-mapped scripts through the real web server: the CGI/1.1
environment, the body on stdin, the output cut into header lines and body (Location,
Status, Content-Type), scripts that fail (500, with their children gone), bounded output,
many scripts at once, Max POST Size, and a real interpreter (php-cgi). The time-out is
tested apart, on a server of its own with a short one and a script that really hangs:
the main server's time-out is one that an interpreter starting on a busy machine meets."""
import hashlib
import http.client
import os
import shutil
import signal
import socket
import subprocess
import threading
import time
import unittest

from webserver_support import Domain, EngineWeb, Folder

SCRIPTS = {
    # CGI programs (cgi-bin, run directly)
    "env.cgi": "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nenv\n",
    "echo.cgi": "#!/bin/sh\nprintf 'Content-Type: application/octet-stream\\r\\n\\r\\n'\nexec cat\n",
    "moved.cgi": "#!/bin/sh\nprintf 'Location: http://example.invalid/there\\r\\n\\r\\nsee there'\n",
    "missing.cgi": "#!/bin/sh\nprintf 'Status: 404 Missing\\nContent-Type: text/plain\\n\\nnot here'\n",
    "stderr.cgi": "#!/bin/sh\necho 'only on the error stream' >&2\n",
    "silent.cgi": "#!/bin/sh\nexit 0\n",
    "badstatus.cgi": "#!/bin/sh\nprintf 'Status: soon\\n\\nbody'\n",
    "flood.cgi": "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nexec yes flooding-the-server\n",
    "touch.cgi": "#!/bin/sh\n: > \"$PIDFILE_DIR/touched\"\nprintf 'Content-Type: text/plain\\n\\nran'\n",
    "slow.cgi": "#!/bin/sh\nsleep 0.3\nprintf 'Content-Type: text/plain\\n\\n%s' \"$QUERY_STRING\"\n",
    "noexec.cgi": "#!/bin/sh\necho never\n",
    "fds.cgi": "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nexec ls /proc/self/fd\n",
}


def wait_gone(pid, seconds=5):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.05)
    return False


# Seconds a script may run on the main server: far more than php-cgi takes to start and
# answer on a loaded 2-core machine.
MAIN_TIMEOUT = 60


def cgi_engine(cls, scripts):
    """A web server for the class: its folders (home, cgi-bin, runs) and the scripts,
    written but not yet started."""
    cls.web = web = EngineWeb()
    cls.home = web.folder("www")
    cls.cgi = cgi = web.folder("www", "cgi-bin")
    cls.runs = web.folder("runs")
    for name, text in scripts.items():
        path = os.path.join(cgi, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o644 if name == "noexec.cgi" else 0o755)
    return web


class CgiRequests:
    def request(self, method, path, body=None, headers=None):
        c = self.web.http(timeout=MAIN_TIMEOUT + 30)
        try:
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, r.reason, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            c.close()


class WebCgi(CgiRequests, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        web = cgi_engine(cls, SCRIPTS)
        home, cgi = cls.home, cls.cgi
        with open(os.path.join(home, "echo.pl"), "w") as f:
            f.write('binmode STDIN; binmode STDOUT; local $/; my $b = <STDIN>;\n'
                    'print "Content-Type: text/plain\\r\\nX-Length: ", length($b), "\\r\\n\\r\\n", $b;\n')
        with open(os.path.join(home, "info.php"), "w") as f:
            f.write('<?php echo "PHP ", PHP_VERSION, " on ", $_SERVER["SERVER_SOFTWARE"], " a=", $_GET["a"], "\\n";'
                    ' phpinfo(INFO_VARIABLES); ?>')
        with open(os.path.join(home, "notfound.pl"), "w") as f:
            f.write('print "Content-Type: text/plain\\n\\nscripted 404 for $ENV{PATH_INFO}";\n')
        os.environ["PIDFILE_DIR"] = cls.runs        # the engine passes its environment on
        os.environ["QUERY_STRING"] = "from-the-engine"  # never seen by a script in place of its own
        web.write(domains=[Domain("Default", home, paths=[Folder(home, {"Guest": "--d--il"})], settings={
            "CGI/ISAPI Standard": 0, "CGI Timeout": MAIN_TIMEOUT, "Max POST Size": 1,
            "WebServerError404Answer": os.path.join(home, "notfound.pl"),
            "CGI Path Count": 2, "CGI Path 0": "pl*/usr/bin/perl", "CGI Path 1": "php*/usr/bin/php-cgi",
            "CGIExecutable Path Count": 1, "CGIExecutable Path 0": "cgi*" + cgi + "/"})])
        web.start()

    @classmethod
    def tearDownClass(cls):
        code = cls.web.stop()
        del os.environ["PIDFILE_DIR"]
        del os.environ["QUERY_STRING"]
        assert code == 0, cls.web.output()

    def env_of(self, body):
        return dict(line.split("=", 1) for line in body.decode().splitlines() if "=" in line)

    def test_environment(self):
        status, _, headers, body = self.request("GET", "/cgi-bin/env.cgi?a=1&b=two", headers={
            "Referer": "http://ref.invalid/", "User-Agent": "agent/1", "Accept-Language": "de", "Cookie": "k=v"})
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/plain")
        env = self.env_of(body)
        expected = {"REQUEST_METHOD": "GET", "QUERY_STRING": "a=1&b=two", "CONTENT_LENGTH": "0",
                    "SCRIPT_NAME": "/cgi-bin/env.cgi", "PATH_INFO": "/cgi-bin/env.cgi", "REMOTE_ADDR": "127.0.0.1",
                    "GATEWAY_INTERFACE": "CGI/1.1", "SERVER_PROTOCOL": "HTTP/1.1", "REMOTE_HOST": "127.0.0.1",
                    "HTTP_REFERER": "http://ref.invalid/", "HTTP_USER_AGENT": "agent/1", "HTTP_ACCEPT_LANGUAGE": "de",
                    "HTTP_COOKIE": "k=v", "SERVER_PORT": str(self.web.port), "AUTH_USER": "Guest",
                    "SCRIPT_FILENAME": os.path.join(self.cgi, "env.cgi"), "PIDFILE_DIR": self.runs}
        for k, v in expected.items():
            self.assertEqual(env.get(k), v, k)
        self.assertNotIn("AUTH_TYPE", env)  # Guest
        for k, v in {"HTTP_HOST": "127.0.0.1:%d" % self.web.port, "SERVER_NAME": "127.0.0.1",
                     "SERVER_VERSION": "8.2.7R", "SERVER_SOFTWARE": "Quillmark Brisvel FTP/Web Server"}.items():
            self.assertEqual(env.get(k), v, k)
        # Named credentials: the account and "Basic".
        env = self.env_of(self.request("GET", "/cgi-bin/env.cgi", headers={"Authorization": "Basic YW5uYTpwdw=="})[3])
        self.assertEqual((env.get("AUTH_USER"), env.get("AUTH_TYPE"), env.get("AUTH_PASSWORD")), ("anna", "Basic", "pw"))
        # A header the request does not have gives no variable at all; a POST no query.
        status, _, _, body = self.request("POST", "/cgi-bin/env.cgi?q=1", body=b"x=1",
                                          headers={"Content-Type": "application/x-www-form-urlencoded"})
        env = self.env_of(body)
        self.assertEqual((env["REQUEST_METHOD"], env["CONTENT_LENGTH"], env["CONTENT_TYPE"]),
                         ("POST", "3", "application/x-www-form-urlencoded"))
        self.assertNotIn("HTTP_REFERER", env)
        self.assertNotIn("QUERY_STRING", env)

    def test_body_on_stdin(self):
        body = os.urandom(300000) + b"\r\n\r\n--end"
        status, _, headers, answer = self.request("POST", "/cgi-bin/echo.cgi", body=body)
        self.assertEqual(status, 200)
        self.assertEqual(hashlib.sha256(answer).hexdigest(), hashlib.sha256(body).hexdigest())
        self.assertEqual(headers["content-length"], str(len(body)))
        # The same through the interpreter mapped to .pl.
        status, _, headers, answer = self.request("POST", "/echo.pl", body=body)
        self.assertEqual((status, headers["x-length"], answer), (200, str(len(body)), body))
        # A POST without a body runs nothing.
        self.assertEqual(self.request("POST", "/echo.pl", body=b"")[0], 500)

    def test_own_status_and_location(self):
        status, reason, headers, body = self.request("GET", "/cgi-bin/moved.cgi")
        self.assertEqual((status, headers["location"], body), (302, "http://example.invalid/there", b"see there"))
        self.assertEqual(headers["connection"].lower(), "close")
        status, reason, headers, body = self.request("GET", "/cgi-bin/missing.cgi")
        self.assertEqual((status, reason, body), (404, "Missing", b"not here"))
        self.assertNotIn("status", headers)

    def test_outputs_that_are_no_answer(self):
        # Only the error stream: that text is the answer.
        status, _, _, body = self.request("GET", "/cgi-bin/stderr.cgi")
        self.assertEqual((status, body.strip()), (200, b"only on the error stream"))
        # Nothing at all, no status code, not executable, no interpreter: 500.
        for path in ("/cgi-bin/silent.cgi", "/cgi-bin/badstatus.cgi", "/cgi-bin/noexec.cgi"):
            self.assertEqual(self.request("GET", path)[0], 500, path)

    def test_link_out_of_the_domain_is_missing(self):
        link = os.path.join(self.cgi, "out.cgi")
        if not os.path.lexists(link):
            os.symlink(os.path.join(self.runs, "outside.cgi"), link)
            with open(os.path.join(self.runs, "outside.cgi"), "w") as f:
                f.write("#!/bin/sh\n: > \"$PIDFILE_DIR/outside-ran\"\nprintf 'X: 1\\n\\nran'\n")
            os.chmod(os.path.join(self.runs, "outside.cgi"), 0o755)
        for method in ("GET", "POST"):
            self.assertEqual(self.request(method, "/cgi-bin/out.cgi", body=b"x" if method == "POST" else None)[0],
                             404, method)
        self.assertFalse(os.path.exists(os.path.join(self.runs, "outside-ran")))

    def test_only_three_descriptors(self):
        # The child holds its standard streams and nothing of the engine or of other runs
        # (ls itself opens the one more it lists).
        self.assertEqual(self.request("GET", "/cgi-bin/fds.cgi")[3].split(), [b"0", b"1", b"2", b"3"])

    def test_endless_output_is_bounded(self):
        started = time.time()
        self.assertEqual(self.request("GET", "/cgi-bin/flood.cgi")[0], 500)
        # Ended by the output's bound, well before the time-out would end it.
        self.assertLess(time.time() - started, MAIN_TIMEOUT / 2)
        self.assertEqual(self.request("GET", "/cgi-bin/env.cgi")[0], 200)  # still serving

    def test_head_runs_nothing(self):
        status, _, headers, body = self.request("HEAD", "/cgi-bin/touch.cgi")
        self.assertEqual((status, headers["content-length"]), (200, "0"))
        self.assertFalse(os.path.exists(os.path.join(self.runs, "touched")))
        self.assertEqual(self.request("GET", "/cgi-bin/touch.cgi")[3], b"ran")

    def test_fifty_at_once(self):
        results = {}

        def one(i):
            try:
                results[i] = self.request("GET", "/cgi-bin/slow.cgi?n=%d" % i)
            except Exception as e:  # noqa: BLE001 - reported below
                results[i] = e
        threads = [threading.Thread(target=one, args=(i,)) for i in range(50)]
        started = time.time()
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        for i in range(50):
            self.assertEqual(results[i][0], 200, results[i])
            self.assertEqual(results[i][3], b"n=%d" % i)
        # Run side by side (0.3 s each), not one after the other.
        self.assertLess(time.time() - started, 10)

    def test_max_post_size(self):
        limit = 1 << 20
        status, _, _, answer = self.request("POST", "/cgi-bin/echo.cgi", body=b"a" * limit)
        self.assertEqual((status, len(answer)), (200, limit))
        s = socket.create_connection(("127.0.0.1", self.web.port), timeout=10)
        s.sendall(b"POST /cgi-bin/echo.cgi HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % (limit + 1))
        s.sendall(b"a" * 1000)
        self.assertEqual(s.recv(100), b"")  # closed, no answer
        s.close()

    def test_custom_error_page_script(self):
        status, _, headers, body = self.request("GET", "/no/such/page")
        self.assertEqual(status, 404)
        self.assertEqual(body, b"scripted 404 for /no/such/page")

    @unittest.skipUnless(shutil.which("php-cgi"), "php-cgi is not installed")
    def test_php_cgi(self):
        status, _, headers, body = self.request("GET", "/info.php?a=42")
        self.assertEqual(status, 200, body[:300])
        self.assertIn("text/html", headers["content-type"])
        text = body.decode("utf-8", "replace")
        self.assertRegex(text, r"^PHP \d+\.\d+\.\d+ on Quillmark Brisvel FTP/Web Server a=42\n")
        self.assertIn("PHP Variables", text)
        self.assertIn("/info.php", text)


class WebCgiTimeOut(CgiRequests, unittest.TestCase):
    """A server whose scripts may run 2 seconds, and a script that never ends."""

    @classmethod
    def setUpClass(cls):
        web = cgi_engine(cls, {})
        sleeper = os.path.join(cls.cgi, "sleeper.cgi")
        with open(sleeper, "w") as f:
            f.write("#!/bin/sh\necho $$ > '%s'\nsleep 120 &\nsleep 120\n" % os.path.join(cls.runs, "sleeper.pid"))
        os.chmod(sleeper, 0o755)
        web.write(domains=[Domain("Default", cls.home, paths=[Folder(cls.home, {"Guest": "--d--il"})], settings={
            "CGI/ISAPI Standard": 0, "CGI Timeout": 2,
            "CGIExecutable Path Count": 1, "CGIExecutable Path 0": "cgi*" + cls.cgi + "/"})])
        web.start()

    @classmethod
    def tearDownClass(cls):
        code = cls.web.stop()
        assert code == 0, cls.web.output()

    def test_time_out_kills_the_whole_group(self):
        pidfile = os.path.join(self.runs, "sleeper.pid")
        started = time.time()
        status = self.request("GET", "/cgi-bin/sleeper.cgi")[0]
        self.assertEqual(status, 500)
        self.assertGreaterEqual(time.time() - started, 1.9)  # ended by the time-out, not sooner
        self.assertLess(time.time() - started, 30)
        with open(pidfile) as f:
            pid = int(f.read())
        self.assertTrue(wait_gone(pid, 10))
        # Its process group (the background sleep too) is gone, and nothing is left unreaped.
        out = subprocess.run(["ps", "-o", "pid=,stat=", "-g", str(pid)], capture_output=True, text=True).stdout
        self.assertEqual(out.strip(), "")
        zombies = subprocess.run(["ps", "-o", "stat=", "--ppid", str(self.web.proc.pid)],
                                 capture_output=True, text=True).stdout.split()
        self.assertFalse([s for s in zombies if s.startswith("Z")])


if __name__ == "__main__":
    unittest.main()
