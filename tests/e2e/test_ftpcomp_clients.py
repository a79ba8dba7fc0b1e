"""curl and lftp against the FTP component's test server over loopback."""
import os
import shutil
import subprocess
import tempfile
import unittest

from ftpcomp_support import FtpServer, sha256


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, timeout=120, **kw)


class FtpcompClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = FtpServer()
        cls.work = tempfile.mkdtemp(prefix="ftpcomp-client-")
        cls.url = "ftp://joe:pw@127.0.0.1:%d/" % cls.srv.port

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def local(self, name, data=None):
        p = os.path.join(self.work, name)
        if data is not None:
            with open(p, "wb") as f:
                f.write(data)
        return p

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    @unittest.skipUnless(shutil.which("curl"), "curl missing")
    def test_curl_upload_download_both_modes(self):
        data = os.urandom(2 * 1024 * 1024 + 5)
        src = self.local("c-src.bin", data)
        for mode, extra in (("pasv", []), ("port", ["-P", "127.0.0.1"])):
            name = "c-%s.bin" % mode
            r = run(["curl", "-sS", "-T", src, self.url + name] + extra)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(sha256(self.read(self.srv.path(name))), sha256(data))
            out = self.local("c-out-%s.bin" % mode)
            r = run(["curl", "-sS", "-o", out, self.url + name] + extra)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(sha256(self.read(out)), sha256(data))
        r = run(["curl", "-sS", self.url])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout, rb"-rw\S+ +1 ftp +ftp +2097157 .* c-pasv\.bin\r?\n")
        r = run(["curl", "-sS", "-l", self.url])
        self.assertRegex(r.stdout, rb"(^|\n)c-port\.bin\r?\n")

    @unittest.skipUnless(shutil.which("curl"), "curl missing")
    def test_curl_resume(self):
        data = os.urandom(1024 * 1024)
        with open(self.srv.path("resume.bin"), "wb") as f:
            f.write(data)
        out = self.local("resume-out.bin", data[:300000])
        r = run(["curl", "-sS", "-C", "-", "-o", out, self.url + "resume.bin"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sha256(self.read(out)), sha256(data))
        # upload resume: the server holds a prefix, curl sends the rest (SIZE, APPE)
        with open(self.srv.path("up-resume.bin"), "wb") as f:
            f.write(data[:123456])
        src = self.local("up-src.bin", data)
        r = run(["curl", "-sS", "-C", "-", "-T", src, self.url + "up-resume.bin"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sha256(self.read(self.srv.path("up-resume.bin"))), sha256(data))

    @unittest.skipUnless(shutil.which("curl"), "curl missing")
    def test_curl_quote_commands(self):
        with open(self.srv.path("q.txt"), "wb") as f:
            f.write(b"q")
        r = run(["curl", "-sS", "-Q", "MKD qdir", "-Q", "RNFR q.txt", "-Q", "RNTO qdir/r.txt",
                 self.url])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.isfile(self.srv.path("qdir", "r.txt")))
        r = run(["curl", "-sS", "-Q", "DELE qdir/r.txt", "-Q", "RMD qdir", self.url])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(self.srv.path("qdir")))

    @unittest.skipUnless(shutil.which("lftp"), "lftp missing")
    def test_lftp_session(self):
        data = os.urandom(1500000)
        src = self.local("l-src.bin", data)
        os.makedirs(self.srv.path("lf", "deep"))
        with open(self.srv.path("lf", "deep", "x.txt"), "wb") as f:
            f.write(b"deep file")
        mirror = os.path.join(self.work, "mirror")
        for passive in ("on", "off"):
            name = "l-%s.bin" % passive
            got = self.local("l-got-%s.bin" % passive)
            script = ("set ftp:ssl-allow no; set ftp:passive-mode %s; set net:max-retries 1; "
                      "put %s -o %s; get %s -o %s; cls -l; mkdir ldir; rmdir ldir; "
                      "mirror lf %s; bye") % (passive, src, name, name, got, mirror + passive)
            r = run(["lftp", "-u", "joe,pw", "-p", str(self.srv.port), "127.0.0.1", "-e", script])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(sha256(self.read(self.srv.path(name))), sha256(data))
            self.assertEqual(sha256(self.read(got)), sha256(data))
            self.assertIn(name.encode(), r.stdout)
            self.assertEqual(self.read(os.path.join(mirror + passive, "deep", "x.txt")), b"deep file")

    @unittest.skipUnless(shutil.which("lftp"), "lftp missing")
    def test_lftp_abort_keeps_the_session_in_step(self):
        # When its reader goes away lftp aborts the download: IAC IP, IAC DM as
        # urgent data, then ABOR; the session must go on without a reconnect.
        with open(self.srv.path("huge.bin"), "wb") as f:
            f.truncate(4 << 30)  # sparse
        self.addCleanup(os.unlink, self.srv.path("huge.bin"))
        script = ("set ftp:ssl-allow no; set ftp:passive-mode on; set net:max-retries 1; "
                  "cat huge.bin; mkdir after-abort; bye")
        proc = subprocess.Popen(["lftp", "-d", "-u", "joe,pw", "-p", str(self.srv.port), "127.0.0.1",
                                 "-e", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(len(proc.stdout.read(100000)), 100000)
        proc.stdout.close()  # the reader is gone
        _, err = proc.communicate(timeout=60)
        log = err.decode("latin-1")
        self.assertIn("---> ABOR", log)
        self.assertIn("<--- 426 Connection closed; Abort requested by client.", log)
        self.assertIn("<--- 225 ABOR command successful.", log)
        self.assertNotIn("server bug", log)
        self.assertEqual(log.count("---- Connecting to"), 1, log)
        self.assertTrue(os.path.isdir(self.srv.path("after-abort")))

if __name__ == "__main__":
    unittest.main()
