"""Fields every answer of the real web server carries, read from raw sockets and curl:
one Date field in the IMF-fixdate form, of the moment, on each kind of answer (file,
listing, range, redirect, challenge, refusals, CGI, a refused head, the overload answer),
a CGI program's own Date kept; and "Vary: Accept-Encoding" on every answer whose body
depends on Accept-Encoding (a file or listing page of a compressed type, plain or
compressed, fresh or kept), on no other."""
import base64
import email.utils
import os
import re
import subprocess
import threading
import time
import unittest

from webserver_support import Account, Domain, EngineWeb, Folder

IMF_FIXDATE = re.compile(r"(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                         r"\d{4} \d\d:\d\d:\d\d GMT")
OWN_DATE = "Mon, 01 Jan 2001 00:00:00 GMT"
SCRIPTS = {
    "plain.cgi": "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\nplain'\n",
    "dated.cgi": "#!/bin/sh\nprintf 'Date: %s\\nContent-Type: text/plain\\n\\nold'\n" % OWN_DATE,
    "moved.cgi": "#!/bin/sh\nprintf 'Location: http://example.invalid/there\\r\\n\\r\\n'\n",
    "missing.cgi": "#!/bin/sh\nprintf 'Status: 404 Missing\\nContent-Type: text/plain\\n\\nnot here'\n",
    "missing-dated.cgi": "#!/bin/sh\nprintf 'Status: 404 Missing\\nDate: %s\\n\\nnot here'\n" % OWN_DATE,
    "vary.cgi": "#!/bin/sh\nprintf 'Vary: Cookie\\nContent-Type: text/plain\\n\\nvaried'\n",
}


def exchange(web, data):
    """Sends data on a new connection; every answer's (status, [(name, value)], body)
    until the server closes."""
    raw = web.raw(data, timeout=30)
    answers = []
    while raw:
        head, _, rest = raw.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        fields = [tuple(part.strip() for part in line.split(":", 1)) for line in lines[1:]]
        length = next((int(v) for k, v in fields if k.lower() == "content-length"), len(rest))
        if data.startswith(b"HEAD"):
            length = 0
        answers.append((int(lines[0].split()[1]), fields, rest[:length]))
        raw = rest[length:]
    return answers


def values(fields, name):
    return [v for k, v in fields if k.lower() == name.lower()]


def dated_now(test, fields, what):
    """The one Date field of an answer, in IMF-fixdate form and of the moment; its time."""
    dates = values(fields, "Date")
    test.assertEqual(len(dates), 1, (what, fields))
    test.assertRegex(dates[0], "^%s$" % IMF_FIXDATE.pattern, what)
    when = email.utils.parsedate_to_datetime(dates[0]).timestamp()
    test.assertLess(abs(when - time.time()), 300, (what, dates[0]))
    return when


def cgi_domain(web, scripts=SCRIPTS):
    home = web.folder("www")
    cgi = web.folder("www", "cgi-bin")
    for name, text in scripts.items():
        with open(os.path.join(cgi, name), "w") as f:
            f.write(text)
        os.chmod(os.path.join(cgi, name), 0o755)
    return home, {"CGI/ISAPI Standard": 0, "CGI Timeout": 60, "CGIExecutable Path Count": 1,
                  "CGIExecutable Path 0": "cgi*" + cgi + "/", "Compression Max Size": 1,
                  "Compression Type Standard": 0, "Compression Type Standard Extended": 0,
                  "Compression Type Count": 3, "Compression Type 0": "FOLDER*1", "Compression Type 1": "txt*3",
                  "Compression Type 2": "cgi*3"}


class AnswerHeads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.web = web = EngineWeb()
        home, settings = cgi_domain(web)
        files, private, closed = web.folder("www", "files"), web.folder("www", "private"), web.folder("www", "none")
        for folder, name, data in ((home, "ok.txt", b"fine"), (home, "data.bin", b"\0" * 100),
                                   (home, "big.txt", b"b" * (1 << 20) + b"b"), (files, "a.txt", b"a"),
                                   (private, "x.txt", b"x"), (closed, "x.txt", b"x")):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        users = [Account("anna", "pw"), Account("paced", "pw", max_download=1000000)]
        web.write(domains=[Domain("Default", home, users=users, settings=settings, paths=[
            Folder(home, {"Guest": "--d--il", "paced": "--d--il"}), Folder(files, {"Guest": "--d--il"}),
            Folder(private, {"Guest": "--d--il", "anna": "--d--il"}, auth=True), Folder(closed, {"Guest": "-------"})])])
        web.start()

    @classmethod
    def tearDownClass(cls):
        cls.web.finish()

    def one(self, request, headers=b""):
        """The only answer to a request line with Host and Connection: close added."""
        answers = exchange(self.web, request + b"\r\nHost: x\r\nConnection: close\r\n" + headers + b"\r\n")
        self.assertEqual(len(answers), 1, request)
        return answers[0]

    def test_every_answer_is_dated(self):
        cases = [
            (b"GET /ok.txt HTTP/1.1", b"", 200), (b"HEAD /ok.txt HTTP/1.1", b"", 200),
            (b"GET /ok.txt HTTP/1.0", b"Accept-Encoding: gzip\r\n", 200),
            (b"GET /ok.txt HTTP/1.1", b"Range: bytes=0-1\r\n", 206),
            (b"GET /ok.txt HTTP/1.1", b"Range: bytes=10-20\r\n", 416),
            (b"GET /files/ HTTP/1.1", b"", 200), (b"GET /files/ HTTP/1.1", b"", 200),  # fresh, then kept
            (b"GET /files HTTP/1.1", b"", 302), (b"GET /private/x.txt HTTP/1.1", b"", 401),
            (b"GET /none/x.txt HTTP/1.1", b"", 403), (b"GET /missing.txt HTTP/1.1", b"", 404),
            (b"PUT /ok.txt HTTP/1.1", b"", 501),
            (b"GET /cgi-bin/plain.cgi HTTP/1.1", b"", 200), (b"GET /cgi-bin/moved.cgi HTTP/1.1", b"", 302),
            (b"GET /cgi-bin/missing.cgi HTTP/1.1", b"", 404),
            (b"GET /ok.txt HTTP/1.1", b"Content-Length: x\r\n", 400),
            (b"GET /ok.txt HTTP/1.1", b"X: y\r\n" * 150, 431),
        ]
        for request, headers, status in cases:
            got, fields, _ = self.one(request, headers)
            self.assertEqual(got, status, request + headers[:40])
            dated_now(self, fields, request + headers[:40])
        # A program's own Date is kept, alone.
        for script, status in ((b"dated", 200), (b"missing-dated", 404)):
            got, fields, _ = self.one(b"GET /cgi-bin/%s.cgi HTTP/1.1" % script)
            self.assertEqual((got, values(fields, "Date")), (status, [OWN_DATE]), script)
        # curl reads it as a date; on a kept connection the value moves on with the clock.
        out = subprocess.run(["curl", "-sS", "-D", "-", "-o", "/dev/null", self.web.url("/ok.txt"),
                              "-o", "/dev/null", self.web.url("/ok.txt")], capture_output=True, timeout=60).stdout
        self.assertEqual(len(re.findall(rb"\r\nDate: " + IMF_FIXDATE.pattern.encode() + rb"\r\n", out)), 2, out)
        c = self.web.http()
        try:
            stamps = []
            for pause in (0, 1.5):
                time.sleep(pause)
                c.request("GET", "/ok.txt")
                r = c.getresponse()
                r.read()
                stamps.append(dated_now(self, r.getheaders(), "kept connection"))
            self.assertGreaterEqual(stamps[1] - stamps[0], 1)
        finally:
            c.close()

    def test_a_paced_answer_has_the_same_head(self):
        # An account with a download rate gets its answers in paced chunks: the program's
        # own lines and the server's Date as for anyone.
        for auth in (b"", b"Authorization: Basic " + base64.b64encode(b"paced:pw") + b"\r\n"):
            status, fields, body = self.one(b"GET /cgi-bin/plain.cgi HTTP/1.1", auth)
            self.assertEqual((status, values(fields, "Content-Type"), body), (200, ["text/plain"], b"plain"), auth)
            dated_now(self, fields, auth)

    def test_vary_names_accept_encoding_where_the_body_depends_on_it(self):
        gzip = b"Accept-Encoding: gzip\r\n"
        cases = [
            # path, Accept-Encoding, Range: (Vary, Content-Encoding)
            (b"/ok.txt", b"", b"", ["Accept-Encoding"], []),
            (b"/ok.txt", gzip, b"", ["Accept-Encoding"], ["gzip"]),
            (b"/ok.txt", gzip, b"Range: bytes=0-1\r\n", [], []),  # a range is never compressed
            (b"/data.bin", gzip, b"", [], []),  # a type the table does not compress
            (b"/big.txt", gzip, b"", [], []),  # above Compression Max Size
            # Listing pages: fresh then kept, each key asked first plain, then compressed.
            (b"/files/?sortType=size", b"", b"", ["Accept-Encoding"], []),
            (b"/files/?sortType=size", b"", b"", ["Accept-Encoding"], []),
            (b"/files/?sortType=size", gzip, b"", ["Accept-Encoding"], ["gzip"]),
            (b"/files/?sortType=type", gzip, b"", ["Accept-Encoding"], ["gzip"]),
            (b"/files/?sortType=type", gzip, b"", ["Accept-Encoding"], ["gzip"]),
            (b"/files/?sortType=type", b"", b"", ["Accept-Encoding"], []),
            # A program's output (of a type the table compresses); a Vary of its own.
            (b"/cgi-bin/plain.cgi", b"", b"", ["Accept-Encoding"], []),
            (b"/cgi-bin/plain.cgi", gzip, b"", ["Accept-Encoding"], ["gzip"]),
            (b"/cgi-bin/vary.cgi", gzip, b"", ["Cookie, Accept-Encoding"], ["gzip"]),
        ]
        for path, encoding, ranged, vary, coding in cases:
            # A HEAD of a file says what its GET says (a folder's HEAD has no page, a
            # program's runs nothing).
            for method in (b"GET",) if b"/files/" in path or b"/cgi-bin/" in path else (b"GET", b"HEAD"):
                status, fields, _ = self.one(method + b" " + path + b" HTTP/1.1", encoding + ranged)
                self.assertIn(status, (200, 206), path)
                self.assertEqual((values(fields, "Vary"), values(fields, "Content-Encoding")), (vary, coding),
                                 (method, path, encoding, ranged))


class OverloadAnswer(unittest.TestCase):
    """One connection, busy with a program that waits for the test: a second client gets
    the overload answer, dated; once the program has answered, the server serves again."""

    def test_overload_answer_is_dated(self):
        web = EngineWeb()
        gate, started = os.path.join(web.root, "gate"), os.path.join(web.root, "started")
        home, settings = cgi_domain(web, {"wait.cgi": "#!/bin/sh\n: > %s\nn=0\nwhile [ -e %s ] && [ $n -lt 600 ]; "
                                                      "do sleep 0.1; n=$((n+1)); done\n"
                                                      "printf 'Content-Type: text/plain\\n\\nwaited'\n" % (started, gate)})
        with open(os.path.join(home, "ok.txt"), "wb") as f:
            f.write(b"fine")
        open(gate, "w").close()
        web.write(domains=[Domain("Default", home, settings=settings)], connections=1)
        web.start()
        try:
            waited = []

            def run_program():
                # Asked again while refused: the place may still be held by a connection
                # that is gone (the start's own probe) until the server has seen it close.
                deadline = time.time() + 30
                while True:
                    answers = exchange(web, b"GET /cgi-bin/wait.cgi HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                    if [a[0] for a in answers] != [503] or time.time() > deadline:
                        break
                    time.sleep(0.2)
                waited.extend(answers)
            t = threading.Thread(target=run_program)
            t.start()
            deadline = time.time() + 30
            while not os.path.exists(started) and time.time() < deadline:
                time.sleep(0.05)
            answers = exchange(web, b"GET /ok.txt HTTP/1.1\r\nHost: x\r\n\r\n")
            os.remove(gate)
            t.join(60)
            self.assertEqual([a[0] for a in answers], [503])
            dated_now(self, answers[0][1], "overload")
            self.assertEqual([(a[0], a[2]) for a in waited], [(200, b"waited")])
            # Served again once the server has let the program's connection go.
            deadline = time.time() + 30
            while (got := web.get("/ok.txt"))[0] == 503 and time.time() < deadline:
                time.sleep(0.2)
            self.assertEqual(got[::2], (200, b"fine"))
        finally:
            if os.path.exists(gate):
                os.remove(gate)
            web.finish()


if __name__ == "__main__":
    unittest.main()
