"""SOCKS negotiation of the socket suite against a real SOCKS server (dante,
started here on loopback with its own configuration) and, for what dante does
not offer (SOCKS 4A, user-name authentication without system accounts), a
small SOCKS server written here."""

import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from bvengine import free_port  # noqa: E402

BIN = os.path.join(os.environ.get("BV_TEST_BIN_DIR", "build/tests"), "net_socks_client")
DANTED = shutil.which("danted") or ("/usr/sbin/danted" if os.path.exists("/usr/sbin/danted") else None)


class LoopbackListener:
    """Listens on a loopback port and serves each connection with self._serve(connection)
    on a thread of its own."""

    def __init__(self, backlog):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(backlog)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(c,), daemon=True).start()

    def close(self):
        self.sock.close()


class EchoServer(LoopbackListener):
    """Echoes whatever each connection sends."""

    def __init__(self):
        super().__init__(16)

    @staticmethod
    def _serve(c):
        with c:
            while True:
                d = c.recv(4096)
                if not d:
                    return
                c.sendall(d)


def recv_exact(c, n):
    d = b""
    while len(d) < n:
        chunk = c.recv(n - len(d))
        if not chunk:
            raise EOFError
        d += chunk
    return d


def recv_until_nul(c):
    d = b""
    while True:
        ch = recv_exact(c, 1)
        if ch == b"\0":
            return d
        d += ch


class SmallSocksServer(LoopbackListener):
    """SOCKS 4, 4A and 5 (no auth or user/password) for the cases dante lacks.
    Records each request so the test can check the bytes sent."""

    def __init__(self, user=None, password=None, method_reply=None):
        self.user, self.password, self.method_reply = user, password, method_reply
        self.requests = []
        super().__init__(8)

    def _serve(self, c):
        try:
            ver = recv_exact(c, 1)[0]
            if ver == 4:
                cmd, port = struct.unpack("!BH", recv_exact(c, 3))
                addr = recv_exact(c, 4)
                userid = recv_until_nul(c)
                host = socket.inet_ntoa(addr)
                if addr[:3] == b"\0\0\0" and addr[3] != 0:
                    host = recv_until_nul(c).decode()
                self.requests.append(("4", userid.decode(), host, port))
                up = socket.create_connection((host, port))
                c.sendall(b"\0\x5a" + b"\0" * 6)
            else:
                nmethods = recv_exact(c, 1)[0]
                methods = recv_exact(c, nmethods)
                if self.method_reply is not None:
                    c.sendall(bytes([5, self.method_reply]))
                    return
                if self.user is not None:
                    if 2 not in methods:
                        c.sendall(b"\x05\xff")
                        return
                    c.sendall(b"\x05\x02")
                    recv_exact(c, 1)
                    u = recv_exact(c, recv_exact(c, 1)[0]).decode()
                    p = recv_exact(c, recv_exact(c, 1)[0]).decode()
                    ok = (u, p) == (self.user, self.password)
                    c.sendall(b"\x01" + (b"\0" if ok else b"\x01"))
                    if not ok:
                        return
                else:
                    c.sendall(b"\x05\x00")
                _, cmd, _, atyp = recv_exact(c, 4)
                host = recv_exact(c, recv_exact(c, 1)[0]).decode() if atyp == 3 else socket.inet_ntoa(recv_exact(c, 4))
                port = struct.unpack("!H", recv_exact(c, 2))[0]
                self.requests.append(("5", host, port))
                up = socket.create_connection((host, port))
                name = b"bound.example"
                c.sendall(b"\x05\x00\x00\x03" + bytes([len(name)]) + name + struct.pack("!H", 4242))
            self._relay(c, up)
        except (OSError, EOFError):
            pass
        finally:
            c.close()

    @staticmethod
    def _relay(a, b):
        def pump(x, y):
            try:
                while True:
                    d = x.recv(4096)
                    if not d:
                        break
                    y.sendall(d)
            except OSError:
                pass
            finally:
                try:
                    y.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
        t = threading.Thread(target=pump, args=(b, a), daemon=True)
        t.start()
        pump(a, b)
        t.join(5)
        b.close()


def run_client(*args):
    p = subprocess.run([BIN] + [str(a) for a in args], capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout.splitlines()


class SocksTest(unittest.TestCase):
    def setUp(self):
        self.echo = EchoServer()
        self.addCleanup(self.echo.close)

    def target(self, host="127.0.0.1"):
        return "%s:%d" % (host, self.echo.port)

    # ---- against dante -------------------------------------------------------
    def start_dante(self):
        if not DANTED:
            self.skipTest("danted not installed")
        tmp = tempfile.mkdtemp(prefix="bv-dante-")
        self.addCleanup(shutil.rmtree, tmp, True)
        port = free_port()
        conf = os.path.join(tmp, "danted.conf")
        with open(conf, "w") as f:
            f.write("logoutput: %s/danted.log\n" % tmp)
            f.write("internal: 127.0.0.1 port = %d\n" % port)
            f.write("external: 127.0.0.1\n")
            f.write("clientmethod: none\nsocksmethod: none\n")
            if os.geteuid() == 0:
                f.write("user.privileged: root\nuser.unprivileged: nobody\n")
            f.write("client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n")
            f.write("socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n")
        proc = subprocess.Popen([DANTED, "-f", conf, "-N", "1", "-p", os.path.join(tmp, "danted.pid")],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def stop():
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.addCleanup(stop)
        end = time.time() + 10
        while time.time() < end:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return port
            except OSError:
                if proc.poll() is not None:
                    self.skipTest("danted did not start")
                time.sleep(0.05)
        self.skipTest("danted did not listen")

    def test_socks5_through_dante(self):
        port = self.start_dante()
        rc, out = run_client("--proxy", "127.0.0.1:%d" % port, "--level", "5", "--target", self.target())
        self.assertEqual(rc, 0, out)
        self.assertEqual(out[0], "SOCKSCONNECTED 0")
        self.assertEqual(out[1], "CONNECTED 0")  # only after the negotiation
        self.assertTrue(out[2].startswith("BOUND 127.0.0.1 "), out)
        self.assertIn("LINE hello through the proxy", out)

    def test_socks4_through_dante(self):
        port = self.start_dante()
        rc, out = run_client("--proxy", "127.0.0.1:%d" % port, "--level", "4", "--target", self.target())
        self.assertEqual(rc, 0, out)
        self.assertEqual(out[:2], ["SOCKSCONNECTED 0", "CONNECTED 0"])

    def test_socks5_refused_target_through_dante(self):
        port = self.start_dante()
        rc, out = run_client("--proxy", "127.0.0.1:%d" % port, "--level", "5", "--target",
                             "127.0.0.1:%d" % free_port())
        self.assertEqual(rc, 1)
        err = [l for l in out if l.startswith("SOCKSERROR")]
        self.assertEqual(len(err), 1, out)
        code = err[0].split()[1]
        self.assertIn(code, ("20004", "20005", "20008"))  # reported three times, no exception
        self.assertIn("CONNECTED " + code, out)
        self.assertEqual(out[-1], "CLOSED " + code)

    # ---- against the small server ----------------------------------------------
    def test_socks4a_sends_the_host_name(self):
        srv = SmallSocksServer()
        self.addCleanup(srv.close)
        rc, out = run_client("--proxy", "127.0.0.1:%d" % srv.port, "--level", "4a", "--target",
                             self.target("localhost"))
        self.assertEqual(rc, 0, out)
        self.assertEqual(srv.requests, [("4", "", "localhost", self.echo.port)])

    def test_socks5_user_password(self):
        srv = SmallSocksServer(user="alice", password="s3cret")
        self.addCleanup(srv.close)
        rc, out = run_client("--proxy", "127.0.0.1:%d" % srv.port, "--level", "5", "--target",
                             self.target("localhost"), "--user", "alice", "--pass", "s3cret")
        self.assertEqual(rc, 0, out)
        self.assertEqual(out[:4], ["SOCKSCONNECTED 0", "AUTH 0", "AUTH 1", "CONNECTED 0"])
        self.assertIn("BOUND bound.example 4242", out)
        self.assertEqual(srv.requests, [("5", "localhost", self.echo.port)])

    def test_socks5_bad_password(self):
        srv = SmallSocksServer(user="alice", password="s3cret")
        self.addCleanup(srv.close)
        rc, out = run_client("--proxy", "127.0.0.1:%d" % srv.port, "--level", "5", "--target",
                             self.target(), "--user", "alice", "--pass", "wrong")
        self.assertEqual(rc, 1)
        self.assertIn("SOCKSERROR 20015 socks authentication failed", out)
        self.assertIn("CONNECTED 20015", out)
        self.assertEqual(out[-1], "CLOSED 20015")

    def test_socks5_no_acceptable_method(self):
        srv = SmallSocksServer(method_reply=0xFF)
        self.addCleanup(srv.close)
        rc, out = run_client("--proxy", "127.0.0.1:%d" % srv.port, "--level", "5", "--target", self.target())
        self.assertEqual(out, ["SOCKSCONNECTED 0", "SOCKSERROR 20003 authentification method not acceptable",
                               "CONNECTED 20003", "CLOSED 20003"])

    def test_over_long_fields_are_refused(self):
        srv = SmallSocksServer()
        self.addCleanup(srv.close)
        rc, out = run_client("--proxy", "127.0.0.1:%d" % srv.port, "--level", "5", "--target",
                             self.target("h" * 300))
        self.assertEqual(rc, 2)
        self.assertEqual(out, ["EXCEPTION connect: SOCKS host name too long"])
        rc, out = run_client("--proxy", "127.0.0.1:%d" % srv.port, "--level", "5", "--target", self.target(),
                             "--user", "u" * 256, "--pass", "p")
        self.assertEqual(out, ["EXCEPTION connect: SOCKS user code too long"])
        self.assertEqual(srv.requests, [])


if __name__ == "__main__":
    unittest.main()
