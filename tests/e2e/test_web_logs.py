"""The access log of the real web server: one W3C extended line per request with all 22
fields, read back by a W3C parser, and the bytes booked; the engine's own log lines in
log mode 1."""
import os
import re
import socket
import subprocess
import sys
import time
import unittest

from webserver_support import Domain, EngineWeb, w3c_rows

READER = os.path.join(os.path.dirname(__file__), "..", "engine", "accounts", "w3c_log_reader.py")


class WebLogs(unittest.TestCase):
    @staticmethod
    def w3c_engine(address="127.0.0.1"):
        """A started engine listening on `address` whose one domain holds a.txt and writes
        every W3C field."""
        web = EngineWeb()
        home = web.folder("www")
        with open(os.path.join(home, "a.txt"), "wb") as f:
            f.write(b"12345")
        log = os.path.join(web.cfg, "w3c.log")
        settings = {"HTTPLogMode": 2, "FileLoggingEnabled": 1, "HTTPLogFileELFF": log}
        settings.update({"LogField %d" % i: 1 for i in range(22)})
        web.write(domains=[Domain("Default", home, settings=settings)], server_data=[("UserSetHTTPServerIP", address)])
        web.start()
        return web, log

    def test_w3c_line_per_request(self):
        web, log = self.w3c_engine()
        try:
            web.get("/a.txt?x=1", {"User-Agent": "Test Agent 1.0", "Cookie": "a=1", "Referer": "http://r/"})
            web.get("/a.txt", method="HEAD")
            web.get("/missing.txt")
            web.raw(b"GET /a.txt HTTP/1.0\r\nHost: anna:secret@site\r\nCookie: b=2\r\nCookie: c=3\r\n\r\n")
        finally:
            self.assertEqual(web.stop(), 0)
        check = subprocess.run([sys.executable, READER, log], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        # A line is written once its answer has left, so two requests on separate
        # connections may be booked in either order: each row is found by what it holds.
        rows = w3c_rows(log)
        self.assertEqual(sorted((r["cs-method"], r["cs-uri-stem"], r["sc-status"]) for r in rows),
                         sorted([("GET", "/a.txt", "200"), ("HEAD", "/a.txt", "200"), ("GET", "/missing.txt", "404"),
                                 ("GET", "/a.txt", "200")]))
        first = next(r for r in rows if r["cs-uri-query"] == "x=1")
        head = next(r for r in rows if r["cs-method"] == "HEAD")
        missing = next(r for r in rows if r["sc-status"] == "404")
        last = next(r for r in rows if r["cs-version"] == "HTTP/1.0")
        self.assertEqual((first["c-ip"], first["cs-uri-query"], first["sc-bytes"], first["cs-bytes"]),
                         ("127.0.0.1", "x=1", "5", "0"))
        self.assertEqual((first["cs(User-Agent)"], first["cs(Cookie)"], first["cs(Referer)"]),
                         ("Test+Agent+1.0", "a=1", "http://r/"))
        self.assertEqual((first["cs-username"], first["s-sitename"], first["cs-version"]), ("Guest", "Default", "HTTP/1.1"))
        self.assertEqual(head["sc-bytes"], "0")
        self.assertEqual(missing["sc-bytes"], "1025")
        # Credentials in the Host value name the account and never reach the log; cookie
        # lines are joined.
        self.assertEqual((last["cs-username"], last["cs-host"], last["cs(Cookie)"]), ("anna", "site", "b=2;+c=3"))
        with open(log, "rb") as f:
            self.assertNotIn(b"secret", f.read())

    def test_lines_of_a_connection_that_waited_between_requests(self):
        # A keep-alive connection idle between two requests is parked by the server; the
        # line of its next request names the same client and server ends as the first.
        # The server's end is the address the connection came to, whether the server
        # listens on that one address or on all of them.
        for address in ("127.0.0.1", "0.0.0.0"):
            with self.subTest(listening_on=address):
                self.check_lines_of_a_connection_that_waited(address)

    def check_lines_of_a_connection_that_waited(self, address):
        web, log = self.w3c_engine(address)
        try:
            c = web.http()
            for query in ("first", "second"):
                c.request("GET", "/a.txt?" + query, headers={"Host": "bob@site", "Connection": "Keep-Alive"})
                r = c.getresponse()
                self.assertEqual((r.status, r.read()), (200, b"12345"))
                time.sleep(0.8)
            port = c.sock.getsockname()[1]
            c.close()
        finally:
            self.assertEqual(web.stop(), 0)
        rows = {r["cs-uri-query"]: r for r in w3c_rows(log)}
        fields = ("c-ip", "c-port", "s-ip", "s-port", "cs-username", "s-sitename", "cs-host", "sc-bytes")
        self.assertEqual(tuple(rows["first"][k] for k in fields),
                         ("127.0.0.1", str(port), "127.0.0.1", str(web.port), "bob", "Default", "site", "5"))
        self.assertEqual(tuple(rows["second"][k] for k in fields), tuple(rows["first"][k] for k in fields))

    # The whole W3C lines of a table of requests, byte for byte, with every field and with
    # the default five: {date}, {time}, {port} (the client's), {server} (the web port) and
    # {taken} (milliseconds) are the parts a run cannot know beforehand.
    WHOLE_LINES = [
        (b"GET /a.txt HTTP/1.1\r\nHost: site\r\nUser-Agent: Agent 1.0\r\n\r\n",
         "{date} {time} 127.0.0.1 {port} Guest Default - 127.0.0.1 {server} GET /a.txt - 200 - 5 0 {taken} "
         "HTTP/1.1 site Agent+1.0 - - "),
        (b"GET /missing.txt HTTP/1.1\r\nHost: site\r\n\r\n",
         "{date} {time} 127.0.0.1 {port} Guest Default - 127.0.0.1 {server} GET /missing.txt - 404 - 1025 0 {taken} "
         "HTTP/1.1 site - - - "),
        (b"HEAD /a.txt HTTP/1.0\r\n\r\n",
         "{date} {time} 127.0.0.1 {port} Guest Default - 127.0.0.1 {server} HEAD /a.txt - 200 - 0 0 {taken} "
         "HTTP/1.0 - - - - "),
        (b"GET /a.txt?x=1&y=a%20b+c HTTP/1.1\r\nHost: site:81\r\nCookie: k=v; w=\"q r\"\r\n"
         b"Referer: http://r/p?q\r\n\r\n",
         "{date} {time} 127.0.0.1 {port} Guest Default - 127.0.0.1 {server} GET /a.txt x=1&y=a%20b+c 200 - 5 0 "
         "{taken} HTTP/1.1 site - k=v;+w=\"q+r\" http://r/p?q "),
        (b"GET /a%20b%22c.txt HTTP/1.1\r\nHost: s\r\nUser-Agent: x\ty \"z\"\r\n\r\n",
         "{date} {time} 127.0.0.1 {port} Guest Default - 127.0.0.1 {server} GET /a%20b%22c.txt - 200 - 5 0 {taken} "
         "HTTP/1.1 s x%09y+\"z\" - - "),
        (b"GET /a.txt HTTP/1.1\r\nHost: anna@s\r\n\r\n",
         "{date} {time} 127.0.0.1 {port} anna Default - 127.0.0.1 {server} GET /a.txt - 200 - 5 0 {taken} "
         "HTTP/1.1 s - - - "),
    ]
    ALL_FIELDS = ("date time c-ip c-port cs-username s-sitename s-computername s-ip s-port cs-method cs-uri-stem "
                  "cs-uri-query sc-status sc-win32-status sc-bytes cs-bytes time-taken cs-version cs-host "
                  "cs(User-Agent) cs(Cookie) cs(Referer)").split()
    DEFAULT_FIELDS = ("time", "c-ip", "cs-method", "cs-uri-stem", "sc-status")

    def test_w3c_whole_lines(self):
        for fields in (self.ALL_FIELDS, self.DEFAULT_FIELDS):
            with self.subTest(fields=len(fields)):
                self.check_whole_lines(fields)

    def check_whole_lines(self, fields):
        web = EngineWeb()
        home = web.folder("www")
        for name in ("a.txt", 'a b"c.txt'):
            with open(os.path.join(home, name), "wb") as f:
                f.write(b"12345")
        log = os.path.join(web.cfg, "w3c.log")
        settings = {"HTTPLogMode": 2, "FileLoggingEnabled": 1, "HTTPLogFileELFF": log}
        settings.update({"LogField %d" % i: int(name in fields) for i, name in enumerate(self.ALL_FIELDS)})
        web.write(domains=[Domain("Default", home, settings=settings)])
        web.start()
        ports = []
        try:
            for request, _ in self.WHOLE_LINES:
                s = socket.create_connection(("127.0.0.1", web.port), timeout=10)
                ports.append(s.getsockname()[1])
                s.sendall(request)
                while s.recv(65536):  # the server closes: the connection was not kept alive
                    pass
                s.close()
        finally:
            self.assertEqual(web.stop(), 0)
        with open(log, "rb") as f:
            data = f.read().decode()
        self.assertTrue(data.endswith("\r\n"))
        lines = data[:-2].split("\r\n")
        stamp = r"(\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d)"
        self.assertEqual(lines[:2], ["#Software: Quillmark Brisvel Server", "#Version: 1.0"])
        self.assertRegex(lines[2], "^#Date: %s$" % stamp)
        self.assertEqual(lines[3], "#Fields: " + "".join(name + " " for name in fields))
        self.assertEqual(len(lines), 4 + len(self.WHOLE_LINES))
        # A request's line is found by its client port when that field is written, else
        # by its place (each request ended before the next began).
        picked = [self.ALL_FIELDS.index(name) for name in fields]
        slots = {"date": r"\d{4}-\d\d-\d\d", "time": r"\d\d:\d\d:\d\d", "taken": r"\d+", "server": str(web.port)}
        rest = lines[4:]
        for (request, expected), port in zip(self.WHOLE_LINES, ports):
            values = expected.format(port=port, **{k: "\0%s\0" % k for k in slots}).split(" ")
            assert values[-1] == "" and len(values) == len(self.ALL_FIELDS) + 1
            wanted = "".join(values[i] + " " for i in picked)
            pattern = re.escape(wanted)
            for key, rx in slots.items():
                pattern = pattern.replace(re.escape("\0%s\0" % key), rx)
            if "c-port" in fields:
                line = next((l for l in rest if (" %d " % port) in l), "(no line for port %d)" % port)
            else:
                line = rest[self.WHOLE_LINES.index((request, expected))]
            self.assertRegex(line, "^%s$" % pattern, request)

    @staticmethod
    def own_format_log(server_data=()):
        """The engine's own log lines (log mode 1) of one GET /."""
        web = EngineWeb()
        home = web.folder("www")
        log = os.path.join(web.cfg, "own.log")
        web.write(domains=[Domain("Default", home, settings={"HTTPLogMode": 1, "FileLoggingEnabled": 1,
                                                               "HTTPLogFile": log})], server_data=server_data)
        web.start()
        try:
            web.get("/")
        finally:
            assert web.stop() == 0, web.output()
        with open(log, "rb") as f:
            return f.read().decode()

    def test_own_format_lines(self):
        text = self.own_format_log()
        self.assertIn("! HTTP server started (", text)
        self.assertIn("! HTTP 127.0.0.1 (-) connected ", text)
        self.assertIn("< HTTP GET / [127.0.0.1 <- 127.0.0.1 (", text)
        self.assertRegex(text, r"! HTTP  \(127\.0\.0\.1\) : \d+ disconnected")
        # Whole lines: each is one of these, and the request's is there once.
        stamp = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"
        shapes = [r"! HTTP server started \(%s\)" % stamp, r"! HTTP  \(127\.0\.0\.1\) : \d+ disconnected",
                  r"! HTTP 127\.0\.0\.1 \(-\) connected %s\)" % stamp,
                  r"< HTTP GET / \[127\.0\.0\.1 <- 127\.0\.0\.1 \(%s\)\]" % stamp]
        self.assertTrue(text.endswith("\r\n"))
        lines = text[:-2].split("\r\n")
        for line in lines:
            self.assertTrue(any(re.fullmatch(shape, line) for shape in shapes), line)
        self.assertEqual(sum(1 for line in lines if re.fullmatch(shapes[3], line)), 1)

    def test_own_format_lines_name_the_client_with_domain_resolution(self):
        # Domain resolution on and no host-name rule at all: the lines name the client by
        # the name the system gives its address.
        try:
            name = socket.getnameinfo(("127.0.0.1", 0), socket.NI_NAMEREQD)[0]
        except OSError:
            self.skipTest("127.0.0.1 has no name here")
        text = self.own_format_log(server_data=[("ReverseDNSCheckEnabled", 1)])
        self.assertIn("! HTTP %s (-) connected " % name, text)
        self.assertRegex(text, r"! HTTP  \(%s\) : \d+ disconnected" % re.escape(name))


if __name__ == "__main__":
    unittest.main()
