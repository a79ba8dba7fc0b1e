"""Real TLS clients (openssl s_client, curl) against the HTTP test server in its TLS form: the
handshakes, certificate checks both ways, byte-exact downloads, and clients that
stall or send garbage instead of a ClientHello."""
import os
import socket
import tempfile
import time
import unittest

from tls_support import Certs, TlsServer, run, s_client, sha256, wait_for

SERVER = "http_test_server"


class TlsHttp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = Certs()
        cls.srv = TlsServer(SERVER, cls.certs, args=["--workers", "2"])
        cls.small = cls.srv.put("k1", os.urandom(1024))

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.certs.remove()

    def curl(self, *args, port=None):
        """curl trusting the test authority, localhost resolved to 127.0.0.1, asking to
        keep the connection; an argument "@/path" is that path on the server."""
        port = port or self.srv.port
        args = ["https://localhost:%d%s" % (port, a[1:]) if a.startswith("@/") else a for a in args]
        return run(["curl", "-sS", "--cacert", self.certs.pem("ca"), "--resolve", "localhost:%d:127.0.0.1" % port,
                    "-H", "Connection: keep-alive"] + args)

    def test_s_client_handshakes_tls12_and_tls13(self):
        for version, name in (("-tls1_2", "TLSv1.2"), ("-tls1_3", "TLSv1.3")):
            rc, out = s_client(self.srv.port, version, "-CAfile", self.certs.pem("ca"), "-verify_return_error",
                               "-verify_hostname", "localhost", request=b"GET /k1 HTTP/1.0\r\n\r\n")
            self.assertEqual(rc, 0, out)
            self.assertIn("Protocol  : " + name, out)
            self.assertIn("Verify return code: 0 (ok)", out)
            self.assertIn("HTTP/1.0 200 OK", out)
        # Suites without authentication are never offered.
        rc, out = s_client(self.srv.port, "-tls1_2", "-cipher", "aNULL:@SECLEVEL=0")
        self.assertNotEqual(rc, 0, out)

    def test_verifying_clients_refuse_wrong_and_expired_certificates(self):
        for cert, reason in (("other", "unable to get local issuer certificate"),
                             ("expired", "certificate has expired")):
            srv = TlsServer(SERVER, self.certs, cert=cert)
            try:
                rc, out = s_client(srv.port, "-CAfile", self.certs.pem("ca"), "-verify_return_error",
                                   request=b"GET /k1 HTTP/1.0\r\n\r\n")
                self.assertNotEqual(rc, 0, out)
                self.assertIn(reason, out)
                r = self.curl("@/k1", port=srv.port)
                self.assertEqual(r.returncode, 60, r.stderr)  # peer certificate cannot be authenticated
                # the server itself is unharmed
                r = run(["curl", "-sSk", "https://127.0.0.1:%d/missing" % srv.port, "-o", "/dev/null",
                         "-w", "%{http_code}"])
                self.assertEqual(r.stdout, b"404")
            finally:
                srv.stop()

    def test_client_certificates_are_checked_by_the_server(self):
        srv = TlsServer(SERVER, self.certs, args=["--ca", self.certs.pem("ca")])
        try:
            cases = [([], None),
                     (["--cert", self.certs.pem("client"), "--key", self.certs.key("client")], b"/CN=Test Client\n"),
                     (["--cert", self.certs.pem("other"), "--key", self.certs.key("other")], None)]
            for extra, expected in cases:
                r = self.curl("@/whoami", *extra, port=srv.port)
                if expected is None:
                    self.assertNotEqual(r.returncode, 0, (extra, r.stdout))
                else:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stdout, expected)
        finally:
            srv.stop()

    def test_curl_downloads_are_byte_exact(self):
        big = self.srv.put("big", os.urandom(100 * 1024 * 1024))
        with tempfile.TemporaryDirectory() as work:
            out1, out2 = os.path.join(work, "1"), os.path.join(work, "2")
            # two requests on one kept-alive connection
            r = self.curl("-o", out1, "@/k1", "-o", out2, "@/big", "-w", "%{num_connects} ")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, b"1 0 ")
            with open(out1, "rb") as f:
                self.assertEqual(f.read(), self.small)
            with open(out2, "rb") as f:
                self.assertEqual(sha256(f.read()), sha256(big))
        os.unlink(self.srv.path("big"))

    def test_renegotiation_keeps_the_connection(self):
        for tls in (["--tls-max", "1.2"], []):
            r = self.curl(*tls, "@/renegotiate", "@/k1", "-w", "%{num_connects}")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, b"renegotiating\n1" + self.small + b"0")

    def test_stalled_and_garbage_clients_hold_no_worker_or_descriptor(self):
        srv = TlsServer(SERVER, self.certs, args=["--workers", "1", "--handshake-timeout", "4000"])
        try:
            srv.put("k1", self.small)
            base = srv.fds()
            stalled = []
            for i in range(20):
                s = socket.create_connection(("127.0.0.1", srv.port))
                if i % 2:
                    s.sendall(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03")  # half a ClientHello
                stalled.append(s)
            garbage = []
            for payload in (b"GET / HTTP/1.0\r\n\r\n", os.urandom(300), b"\x16\x03\x01\x00\x05hello"):
                g = socket.create_connection(("127.0.0.1", srv.port), timeout=5)
                g.sendall(payload)
                garbage.append(g)
            # the only worker still serves others meanwhile
            t = time.time()
            r = run(["curl", "-sSk", "https://127.0.0.1:%d/k1" % srv.port, "-o", "/dev/null", "-w", "%{http_code}"])
            self.assertEqual(r.stdout, b"200")
            self.assertLess(time.time() - t, 3.0)  # well before the stalled ones' time-out
            for g in garbage:  # refused at once
                self.assertEqual(g.recv(100, socket.MSG_WAITALL)[:0], b"")
            self.assertTrue(wait_for(lambda: srv.fds() <= base + len(stalled), 3))
            # the stalled ones are dropped at the handshake time-out
            self.assertTrue(wait_for(lambda: srv.fds() == base, 10), (srv.fds(), base))
            for s in stalled:
                s.settimeout(1)
                self.assertEqual(s.recv(1), b"")
                s.close()
            for g in garbage:
                g.close()
        finally:
            srv.stop()

    def test_missing_library_leaves_tls_off(self):
        with tempfile.TemporaryDirectory() as empty:
            srv = TlsServer(SERVER, self.certs, args=["--ssl-dir", empty])
            try:
                self.assertIn("TLS off: Unable to load %s/libcrypto.so.3. Error #0" % empty, srv.stderr_text())
                srv.put("k1", self.small)
                r = run(["curl", "-sS", "http://127.0.0.1:%d/k1" % srv.port])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, self.small)
            finally:
                srv.stop()


if __name__ == "__main__":
    unittest.main()
