"""What a newcomer meets first: servers the engine makes on its own listen on 127.0.0.1
until an administrator sets their address, a root without a password is named at every
start, the program's options answer as a command-line tool's do, and a refused request
names the field it refused in the engine's log."""
import os
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import Admin, ConfigFolderCase, wait_until  # noqa: E402
from bvengine import admin_request, engine_path, free_port, parse_response  # noqa: E402


def answers(address, port):
    try:
        socket.create_connection((address, port), timeout=5).close()
        return True
    except OSError:
        return False


class FirstStepsTest(ConfigFolderCase):
    def test_servers_the_engine_makes_listen_on_loopback(self):
        # A first run, and two servers made through the endpoint: only ports are configured.
        port = free_port()
        ports = {"Default FTP": free_port(), "Default web": free_port(), "Files": free_port(), "Site": free_port()}
        self.write("BrisvelServer.ini", "[ServerData]\nPort=%d\nWebServerPort=%d\n[AdminServer]\nIP=127.0.0.1\n"
                   "Port=%d\n" % (ports["Default FTP"], ports["Default web"], port))
        self.write("FTP - Files - BVS.ini", "[ServerData]\nPort=%d\n" % ports["Files"])
        self.write("HTTP - Site - BVS.ini", "[ServerData]\nWebServerPort=%d\n" % ports["Site"])
        eng = self.engine(port)
        a = Admin(eng)
        self.addCleanup(a.close)
        a.ok("ADD_NEW_FTP_SERVER", serverName="Files")
        a.ok("ADD_NEW_HTTP_SERVER", serverName="Site")
        for name, p in ports.items():
            self.assertTrue(wait_until(lambda: answers("127.0.0.1", p)), name)
            self.assertFalse(answers("127.0.0.2", p), name + " listens beyond 127.0.0.1")
        # The Options pages show it.
        self.assertEqual(a.data("GET_FTP_OPTIONS", serverName="Files")["ip"], "127.0.0.1")
        self.assertEqual(a.data("GET_HTTP_OPTIONS", serverName="Site", domainName="Default")["ip"], "127.0.0.1")

    def test_root_without_password_is_named_at_every_start(self):
        port = free_port()
        self.write("BrisvelServer.ini", "[ServerData]\nServerFirstRun=0\n[FTP Servers]\nCount=0\n[HTTP Servers]\n"
                   "Count=0\n[AdminServer]\nIP=127.0.0.1\nPort=%d\n" % port)
        for _ in range(2):
            eng = self.engine(port)
            self.assertEqual(eng.stop(), 0)
            this_run = eng.log().rsplit("listening on", 1)[-1]  # the log grows over the runs
            lines = [line for line in this_run.splitlines() if "CHANGE_ADMIN_PASSWORD" in line]
            self.assertEqual(len(lines), 1, eng.log())
            self.assertIn("warning: root has no password", lines[0])
        eng = self.engine(port)
        self.assertEqual(eng.call("CHANGE_ADMIN_PASSWORD", {"adminPassword": "s3cret"})[1]["result"], "true")
        self.assertEqual(eng.stop(), 0)
        eng = self.engine(port)
        self.assertEqual(eng.stop(), 0)
        self.assertNotIn("CHANGE_ADMIN_PASSWORD", eng.log().rsplit("listening on", 1)[-1])

    def test_help_goes_to_standard_output_and_a_wrong_argument_is_named(self):
        out = subprocess.run([engine_path(), "--help"], capture_output=True, timeout=30)
        self.assertEqual(out.returncode, 0)
        self.assertIn(b"usage: BrisvelServerEngine", out.stdout)
        self.assertEqual(out.stderr, b"")
        for args, named in ((["--bogus"], b'unknown argument "--bogus"'),
                            (["--config-dir"], b'a folder must follow "--config-dir"')):
            out = subprocess.run([engine_path()] + args, capture_output=True, timeout=30)
            self.assertEqual(out.returncode, 2)
            self.assertIn(named, out.stderr)
            self.assertEqual(out.stdout, b"")

    def test_refused_requests_name_the_field_in_the_log(self):
        port = free_port()
        self.write("BrisvelServer.ini", "[ServerData]\nServerFirstRun=0\n[FTP Servers]\nCount=0\n[HTTP Servers]\n"
                   "Count=0\n[AdminServer]\nIP=127.0.0.1\nPort=%d\n" % port)
        eng = self.engine(port)
        # A declared field missing: the answer keeps its text, the log names the field.
        body = admin_request("ADD_NEW_FTP_SERVER").replace(b"<data></data>", b"<data><serverNam>x</serverNam></data>")
        kind, data = parse_response(eng.post(body)[2])
        self.assertEqual((kind, data.get("errorMessage")), ("ERROR", "Parse Error in XML Request"))
        kind, data = eng.call("SET_CACHE_OPTIONS", {"directoryCacheEnabled": "true", "fileCacheEnabled": "true",
                                                    "cacheMode": "9", "cacheSize": "64"})
        self.assertEqual((kind, data.get("warningMessage")), ("WARNING_TYPE", "Invalid input!"))
        self.assertTrue(wait_until(lambda: "SET_CACHE_OPTIONS" in eng.log()), eng.log())
        log = eng.log()
        self.assertIn('ADD_NEW_FTP_SERVER of root from 127.0.0.1: "Parse Error in XML Request": '
                      "serverName of data is missing", log)
        self.assertIn('SET_CACHE_OPTIONS of root from 127.0.0.1: "Invalid input!": the value of cacheMode is refused',
                      log)


if __name__ == "__main__":
    unittest.main()
