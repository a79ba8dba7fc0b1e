"""The desktop program's Server Manager, Cache and Dynamic DNS pages against the real
engine on loopback.

The engine runs with FTP servers "Main" and "Beta" and its file cache on; a file is
downloaded twice over FTP first. The program's classes (gui_pages_fullstack_tests,
offscreen) then: add an administrator on the Server Manager page and give it "Beta", and
log in as it and let its timer run (no box: it asks nothing refused to it); list the cache and clear it; add a dynamic-DNS host with its account; move
the administration endpoint to a free port, then try a taken one. Afterwards the engine
is asked what it holds.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import split_comma  # noqa: E402
from bvengine import admin_request, parse_response  # noqa: E402
from ftpserver_support import EngineFtp, free_port  # noqa: E402
from test_ftp_transfers import user  # noqa: E402
from test_gui_fullstack import fullstack_program  # noqa: E402


def pages_program():
    return os.path.join(os.path.dirname(fullstack_program()), "gui_pages_fullstack_tests")


def call(port, request_type, data=None, user_name="root", password=""):
    import http.client
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request("POST", "/", body=admin_request(request_type, data, user_name, password))
        return parse_response(conn.getresponse().read())
    finally:
        conn.close()


@unittest.skipUnless(os.path.exists(pages_program()), "desktop program not built")
class GuiFixedPagesTest(unittest.TestCase):
    def test_pages_against_the_engine(self):
        e = EngineFtp()
        bob = user(e, "bob", "secret")
        e.write([bob], main_data=[("FileCacheEnabled", 1), ("CacheSize", 8),
                                  ("IPGetterURLList", "http://127.0.0.1:9/ip")])
        with open(os.path.join(e.cfg, "BrisvelServer.ini"), "ab") as f:
            f.write(b"[DynamicDNS]\nFirstKindUpdateHost=127.0.0.1:9\nSecondKindUpdateHost=127.0.0.1\n")
        payload = os.urandom(200 * 1024)
        with open(e.path("bob", "cached.bin"), "wb") as f:
            f.write(payload)
        taken = socket.socket()  # bound, never listening: the engine cannot bind it
        taken.bind(("127.0.0.1", 0))
        e.start()
        try:
            self.assertEqual(e.admin("ADD_NEW_FTP_SERVER", {"serverName": "Beta"})[1].get("result"), "true")
            ftp = e.ftp("bob", "secret")
            for _ in range(2):
                got = bytearray()
                ftp.retrbinary("RETR cached.bin", got.extend)
                self.assertEqual(bytes(got), payload)
            ftp.quit()
            rows = [split_comma(r) for r in split_comma(e.admin("GET_CACHE_DATA")[1].get("cacheData", ""))]
            self.assertTrue(any(r[0].endswith("cached.bin") for r in rows), rows)

            moved_to = free_port()
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=tempfile.gettempdir(),
                       BV_ADMIN_PORT=str(e.admin_port), BV_FREE_PORT=str(moved_to),
                       BV_TAKEN_PORT=str(taken.getsockname()[1]), BV_CACHED_FILE="cached.bin")
            run = subprocess.run([pages_program()], env=env, capture_output=True, text=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr + e.output())
            self.assertIn("Totals: 7 passed, 0 failed", run.stdout, run.stdout)

            # The endpoint is where the program moved it, and nowhere else.
            self.assertEqual(call(moved_to, "CHECK_CONNECTION")[1].get("result"), "true")
            with self.assertRaises(OSError):
                call(e.admin_port, "CHECK_CONNECTION")
            e.admin_port = moved_to

            kind, init = call(moved_to, "INITIALIZE", user_name="deleg", password="pw123")
            self.assertEqual(kind, "INITIALIZE", init)
            self.assertEqual(init.get("ftpServerNameList"), "Beta")
            self.assertEqual(init.get("adminIsSuper"), "false")

            self.assertEqual(e.admin("GET_CACHE_DATA")[1].get("cacheData", ""), "")

            self.assertIn("home.example.net", split_comma(
                e.admin("GET_DYNAMIC_DNS_DOMAINS")[1].get("dynamicDNSDomainList", "")))
            params = e.admin("GET_DYNAMIC_DNS_PARAMETERS", {"dynamicDNSDomainName": "home.example.net"})[1]
            self.assertEqual((params.get("userName"), params.get("dynamicDNSType")), ("alice", "0"))
        finally:
            taken.close()
            code = e.stop()
            if e.errfile:
                e.errfile.close()
            shutil.rmtree(e.cfg, ignore_errors=True)
            self.assertEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
