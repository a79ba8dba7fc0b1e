"""The web server tab of the desktop program against the real engine, checked with curl.

The engine starts with one web server "Web" and nothing else; the program's real classes
(gui_fullstack_tests WebPagesFullStackTest, offscreen) log in and take commands on stdin,
one page action at a time, while this test checks each effect as a web client sees it:
the options make the server listen; a domain added on the domain bar answers for its host
name; a folder that requires authentication, with a user given read rights on the Users
and Paths pages, answers 401 without credentials and 200 with the user's password; a MIME
type, a custom 404 page, gzip for an extension and the folder listing's look set on their
pages show in the answers. Options naming a port that another program holds leave the
server stopped, and the program says that it could not start and where the reason is.
"""

import os
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import Admin, free_port, quiet_engine, wait_until  # noqa: E402
from test_gui_fullstack import fullstack_program  # noqa: E402
from test_gui_ftp_pages import Program  # noqa: E402

HOST = "site.test"
USER, PASSWORD = "alice", "s3cret"


def curl(port, path, *args):
    """(status, headers in lower case, body) of one GET for the domain's host name."""
    run = subprocess.run(["curl", "-s", "-D", "-", "-H", "Host: " + HOST, *args,
                          "http://127.0.0.1:%d%s" % (port, path)],
                         capture_output=True, timeout=20)
    head, _, body = run.stdout.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1]) if lines and lines[0].startswith("HTTP/") else 0
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, body


@unittest.skipUnless(os.path.exists(fullstack_program()), "desktop program not built")
class GuiWebPagesTest(unittest.TestCase):
    def setUp(self):
        self.eng = quiet_engine()
        self.addCleanup(self.eng.__exit__, None, None, None)
        self.admin = Admin(self.eng)
        self.addCleanup(self.admin.close)
        kind, data = self.admin.call("ADD_NEW_HTTP_SERVER", serverName="Web")
        if kind == "ERROR" and data.get("errorMessage", "").startswith("Command Not Defined"):
            self.skipTest("this engine does not administer web servers")
        self.assertEqual((kind, data.get("result")), ("ADD_NEW_HTTP_SERVER", "true"))
        self.port = free_port()

    def listening(self):
        return curl(self.port, "/")[0] != 0

    def test_pages_in_effect_for_a_web_client(self):
        gui = Program(self.eng.port, "WebPagesFullStackTest", "BV_WEB_PAGES")
        try:
            gui.do("options %d" % self.port)
            self.assertTrue(wait_until(self.listening, timeout=20))

            gui.do("domain " + HOST)
            home = self.admin.data("GET_HTTP_HOME_DIR", serverName="Web", domainName=HOST)["httpHomeFolder"]
            self.assertTrue(home.startswith("/") and os.path.isdir(home), home)
            private = os.path.join(home, "private") + "/"
            os.makedirs(private)
            os.makedirs(os.path.join(home, "sub"))
            files = {"private/secret.txt": b"for members only\n", "data.bvx": b"x" * 10,
                     "page.txt": b"All work and no play. " * 400, "sub/a.txt": b"a\n",
                     "gone.html": b"<p>nothing here, sorry</p>\n"}
            for name, data in files.items():
                with open(os.path.join(home, name), "wb") as f:
                    f.write(data)

            gui.do("private %s %s %s" % (private, USER, PASSWORD))
            status, headers, _ = curl(self.port, "/private/secret.txt")
            self.assertEqual(status, 401)
            self.assertIn("www-authenticate", headers)
            self.assertEqual(curl(self.port, "/private/secret.txt", "-u", USER + ":wrong")[0], 401)
            status, _, body = curl(self.port, "/private/secret.txt", "-u", "%s:%s" % (USER, PASSWORD))
            self.assertEqual((status, body), (200, files["private/secret.txt"]))

            gui.do("mime bvx application/x-brisvel-test")
            status, headers, _ = curl(self.port, "/data.bvx")
            self.assertEqual(status, 200)
            self.assertEqual(headers.get("content-type", "").split(";")[0], "application/x-brisvel-test")

            gui.do("notfound " + os.path.join(home, "gone.html"))
            status, _, body = curl(self.port, "/no-such-page.html")
            self.assertEqual((status, body), (404, files["gone.html"]))

            gui.do("gzip txt 9")
            status, headers, body = curl(self.port, "/page.txt", "-H", "Accept-Encoding: gzip")
            self.assertEqual((status, headers.get("content-encoding")), (200, "gzip"))
            self.assertLess(len(body), len(files["page.txt"]))

            gui.do("listing Files_of_the_site 336699")
            status, _, body = curl(self.port, "/sub/")
            self.assertEqual(status, 200)
            self.assertIn(b"Files_of_the_site", body)
            self.assertIn(b"a.txt", body)
            self.assertIn(b"336699", body)  # the page's background colour reaches the listing
            look = self.admin.data("GET_HTTP_DEFAULT_PAGE_OPTIONS", serverName="Web", domainName=HOST)
            self.assertEqual(look["defaultHTMLPageBackgroundColor"], "336699")
        finally:
            code, out = gui.end()
        self.assertEqual(code, 0, out)
        self.assertIn("PASS   : WebPagesFullStackTest::stepsDrivenByCurl()", out)

    def test_a_taken_port_is_said_and_a_free_one_listens(self):
        # Another program holds the port: the restart answers false, the program shows the
        # server stopped and says it could not start (the step checks the box).
        holder = socket.socket()
        self.addCleanup(holder.close)
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        gui = Program(self.eng.port, "WebPagesFullStackTest", "BV_WEB_PAGES")
        try:
            gui.do("taken %d" % holder.getsockname()[1])
            status = self.admin.data("GET_HTTP_STATUS", serverName="Web")
            self.assertEqual(status["serverRunning"].lower(), "false")
            gui.do("options %d" % self.port)
            self.assertTrue(wait_until(self.listening, timeout=20))
        finally:
            code, out = gui.end()
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
