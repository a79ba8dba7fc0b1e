"""FTP over TLS against the FTPS test server: curl --ssl-reqd, lftp with
ftp:ssl-force, Python's FTP_TLS (AUTH, PBSZ, PROT, CCC and their refusals),
implicit TLS on its own port, and plaintext smuggled behind AUTH; all of it
against both forms of the component (connections on workers, and everything on
the component's one thread)."""
import ftplib
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import unittest

from ftpcomp_support import read_reply
from tls_support import Certs, TlsServer, run, sha256

SERVER = "ftp_test_server"


class TlsFtp(unittest.TestCase):
    FORM = []  # connections on the server's workers

    @classmethod
    def setUpClass(cls):
        cls.certs = Certs()
        cls.srv = TlsServer(SERVER, cls.certs, args=["--implicit-port", "0"] + cls.FORM, lines=("PORT", "IMPLICIT"))
        cls.work = tempfile.mkdtemp(prefix="tls-ftp-client-")
        cls.data = cls.srv.put("file.bin", os.urandom(3 * 1024 * 1024 + 7))
        cls.ctx = ssl.create_default_context(cafile=cls.certs.pem("ca"))

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.certs.remove()
        shutil.rmtree(cls.work, ignore_errors=True)

    def local(self, name):
        return os.path.join(self.work, name)

    def ftps(self):
        f = ftplib.FTP_TLS(context=self.ctx, timeout=20)
        f.connect("localhost", self.srv.port)
        return f

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    @unittest.skipUnless(shutil.which("curl"), "curl missing")
    def test_curl_ssl_reqd_list_retr_stor(self):
        base = ["curl", "-sS", "--ssl-reqd", "--cacert", self.certs.pem("ca"), "-u", "joe:pw"]
        url = "ftp://localhost:%d/" % self.srv.port
        r = run(base + ["-v", url])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout, rb"-rw\S+ +1 ftp +ftp +3145735 .* file\.bin\r?\n")
        for line in (b"> AUTH SSL", b"> PBSZ 0", b"> PROT P", b"< 200 Protection level set to P"):
            self.assertIn(line, r.stderr)
        out = self.local("curl-get.bin")
        r = run(base + ["-o", out, url + "file.bin"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sha256(self.read(out)), sha256(self.data))
        r = run(base + ["-T", out, url + "curl-put.bin"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sha256(self.read(self.srv.path("curl-put.bin"))), sha256(self.data))

    @unittest.skipUnless(shutil.which("lftp"), "lftp missing")
    def test_lftp_ssl_force(self):
        src = self.local("lftp-src.bin")
        with open(src, "wb") as f:
            f.write(self.data[:1000003])
        out = self.local("lftp-get.bin")
        script = ("set ftp:ssl-force true; set ftp:ssl-protect-data true; set ssl:ca-file %s; "
                  "set net:max-retries 1; set net:timeout 15; set cmd:fail-exit true; "
                  "cls -l; get file.bin -o %s; put %s -o lftp-put.bin; quit" % (self.certs.pem("ca"), out, src))
        r = run(["lftp", "-d", "-u", "joe,pw", "-e", script, "localhost:%d" % self.srv.port])
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        self.assertIn(b"---> AUTH TLS", r.stderr)
        self.assertIn(b"---> PROT P", r.stderr)
        self.assertIn(b"file.bin", r.stdout)
        self.assertEqual(sha256(self.read(out)), sha256(self.data))
        self.assertEqual(self.read(self.srv.path("lftp-put.bin")), self.data[:1000003])

    def test_implicit_tls_on_its_own_port(self):
        out = self.local("implicit.bin")
        r = run(["curl", "-sS", "--cacert", self.certs.pem("ca"), "-u", "joe:pw", "-o", out,
                 "ftps://localhost:%d/file.bin" % self.srv.ports["IMPLICIT"]])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sha256(self.read(out)), sha256(self.data))
        # a plain client gets no plain banner there: TLS comes first
        s = socket.create_connection(("127.0.0.1", self.srv.ports["IMPLICIT"]), timeout=1)
        with self.assertRaises(socket.timeout):
            s.recv(100)
        s.close()

    def test_commands_and_their_refusals(self):
        f = ftplib.FTP(timeout=20)
        f.connect("127.0.0.1", self.srv.port)
        with self.assertRaises(ftplib.error_perm) as e:
            f.sendcmd("PROT P")
        self.assertEqual(str(e.exception), "530 Please login with USER and PASS.")
        f.login("joe", "pw")
        plain = [("PBSZ 0", "533 PBSZ requires a secure connection"),
                 ("PROT P", "533 PROT requires a secure connection"),
                 ("CCC", "533 CCC requires a secure connection"),
                 ("AUTH XYZ", "504 Auth type 'XYZ' not supported")]
        for cmd, reply in plain:
            with self.assertRaises(ftplib.Error) as e:
                f.sendcmd(cmd)
            self.assertEqual(str(e.exception), reply, cmd)
        f.close()

        t = self.ftps()
        self.assertEqual(t.auth(), "234 Using authentication type TLS")
        t.login("joe", "pw")
        self.assertEqual(t.sendcmd("PBSZ 0"), "200 PBSZ set to 0")
        for cmd, reply in (("PROT X", "504 Protection level 'X' not recognized"),
                           ("PROT S", "504 Protection level 'S' not supported")):
            with self.assertRaises(ftplib.error_perm) as e:
                t.sendcmd(cmd)
            self.assertEqual(str(e.exception), reply)
        self.assertEqual(t.sendcmd("PROT P"), "200 Protection level set to P")
        # AUTH again on the protected connection: already set, and a new login
        self.assertEqual(t.sendcmd("AUTH TLS"), "234 Auth type already set. SSL re-negotiation allowed")
        with self.assertRaises(ftplib.error_perm):
            t.sendcmd("PWD")
        t.login("joe", "pw")
        t.prot_p()
        names = t.nlst()
        self.assertIn("file.bin", names)
        t.quit()

    def test_ccc_returns_the_control_connection_to_plain_text(self):
        t = self.ftps()
        t.auth()
        t.login("joe", "pw")
        t.prot_p()
        self.assertEqual(t.ccc(), "200 CCC OK Continue using plaintext commands")
        self.assertIsNone(t.sock._sslobj)  # the client has unwrapped its socket
        self.assertEqual(t.sendcmd("PWD"), '257 "/" is current directory.')
        got = bytearray()
        t.retrbinary("RETR file.bin", got.extend)  # the data connection stays protected
        self.assertEqual(sha256(bytes(got)), sha256(self.data))
        t.quit()

    def test_failed_data_handshake_ends_the_transfer(self):
        t = self.ftps()
        t.auth()
        t.login("joe", "pw")
        t.prot_p()
        host, port = ftplib.parse227(t.sendcmd("PASV"))
        t.putcmd("RETR file.bin")
        self.assertTrue(t.getresp().startswith("150"))
        d = socket.create_connection((host, port), timeout=20)
        d.sendall(b"this is no ClientHello\r\n" * 4)
        with self.assertRaises(ftplib.error_perm) as e:
            t.getresp()
        self.assertEqual(str(e.exception), "501 Cannot RETR. SSL handshake failed")
        d.close()
        self.assertEqual(t.sendcmd("NOOP")[:3], "200")  # the session goes on
        t.quit()

    def test_commands_sent_behind_auth_are_never_run(self):
        s = socket.create_connection(("127.0.0.1", self.srv.port), timeout=20)
        f = s.makefile("rb")
        self.assertTrue(read_reply(f).startswith("220"))
        s.sendall(b"AUTH TLS\r\nUSER smuggled\r\nPASS x\r\nMKD smuggled\r\n")
        self.assertEqual(read_reply(f), "234 Using authentication type TLS\r\n")
        tls = self.ctx.wrap_socket(s, server_hostname="localhost")
        tf = tls.makefile("rb")
        tls.sendall(b"PWD\r\n")
        self.assertEqual(read_reply(tf), "530 Please login with USER and PASS.\r\n")
        self.assertFalse(os.path.exists(self.srv.path("smuggled")))
        tls.close()

    def test_without_tls_types_the_commands_are_unknown(self):
        srv = TlsServer(SERVER, self.certs, args=["--types", "none"] + self.FORM)
        try:
            f = ftplib.FTP(timeout=20)
            f.connect("127.0.0.1", srv.port)
            f.login("joe", "pw")
            for cmd in ("AUTH TLS", "PROT P", "PBSZ 0", "CCC"):
                with self.assertRaises(ftplib.error_perm) as e:
                    f.sendcmd(cmd)
                self.assertEqual(str(e.exception), "500 '%s': command not understood." % cmd.split()[0])
            f.quit()
        finally:
            srv.stop()


class TlsFtpOneThread(TlsFtp):
    """The single-threaded form: the listener, every control and data connection
    and every handshake on the component's own thread."""
    FORM = ["--workers", "0"]

    def test_serves_on_one_thread(self):
        t = self.ftps()
        t.auth()
        t.login("joe", "pw")
        t.prot_p()
        got = bytearray()
        t.retrbinary("RETR file.bin", got.extend)
        self.assertEqual(sha256(bytes(got)), sha256(self.data))
        self.assertEqual(os.listdir("/proc/%d/task" % self.srv.proc.pid), [str(self.srv.proc.pid)])
        t.quit()


if __name__ == "__main__":
    unittest.main()
