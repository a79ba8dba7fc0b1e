"""FTP server: downloads, uploads, restart offsets, file facts, MODE Z, quotas, ratio
credit and speed limits against the real engine (ftplib, raw lines, curl, wget, lftp)."""
import ftplib
import hashlib
import io
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from ftpserver_support import Account, EngineFtp, rights  # noqa: E402


def sha(data):
    return hashlib.sha256(data).hexdigest()


class Limited(Account):
    """An account with a ratio, speed limits or a quota (the keys the support file fixes at 0)."""

    def __init__(self, *a, ratio=0, down=0, up=0, usage=0, **kw):
        super().__init__(*a, **kw)
        self.extra = {"UD Ratio": ratio, "Max Download Rate": down, "Max Upload Rate": up, "Usage Quota": usage}

    def section(self):
        name, keys = super().section()
        return name, [(k, self.extra.get(k, v)) for k, v in keys]


def user(e, name, password, letters="gplcmdri", **kw):
    home = e.path(name) + "/"
    os.makedirs(home, exist_ok=True)
    return Limited(name, password, home=home, folders=[(rights(letters), home)], **kw)


def have(tool):
    return shutil.which(tool) is not None


class Raw:
    """A control connection with passive data connections of its own."""

    def __init__(self, e, name, password):
        self.r = e.raw()
        assert self.r.reply().startswith("220")
        self.r.cmd("USER " + name)
        assert self.r.cmd("PASS " + password).startswith("230")

    def cmd(self, text):
        return self.r.cmd(text)

    def pasv(self):
        reply = self.r.cmd("PASV")
        assert reply.startswith("227"), reply
        nums = reply[reply.index("(") + 1:reply.index(")")].split(",")
        return socket.create_connection(("127.0.0.1", int(nums[4]) * 256 + int(nums[5])), timeout=15)

    def download(self, command):
        d = self.pasv()
        first = self.r.cmd(command)
        if not first.startswith("150"):
            d.close()
            return first, None, b""
        chunks = []
        while True:
            b = d.recv(65536)
            if not b:
                break
            chunks.append(b)
        d.close()
        return first, self.r.reply(), b"".join(chunks)

    def upload(self, command, payload):
        d = self.pasv()
        first = self.r.cmd(command)
        if not first.startswith("150"):
            d.close()
            return first, None
        try:
            d.sendall(payload)
        except OSError:
            pass  # the server may cut an upload short
        d.close()
        return first, self.r.reply()

    def close(self):
        self.r.close()


class TransferTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        e = cls.e = EngineFtp()
        cls.bob = user(e, "bob", "secret")
        cls.reader = user(e, "reader", "r", letters="gl")
        cls.quota = user(e, "quota", "q", max_quota=100_000)
        cls.bomb = user(e, "bomb", "b", max_quota=100_000)
        cls.ratio = user(e, "ratio", "x", ratio=0.5)
        cls.slow = user(e, "slow", "s", down=200_000, up=200_000)
        cls.idle = user(e, "idle", "i", down=100_000, idle=1)
        e.write([cls.bob, cls.reader, cls.quota, cls.bomb, cls.ratio, cls.slow, cls.idle])
        cls.data = os.urandom(3_000_000 + 17)
        with open(e.path("bob", "a.bin"), "wb") as f:
            f.write(cls.data)
        os.makedirs(e.path("bob", "empty"))
        shutil.copy(e.path("bob", "a.bin"), e.path("reader", "a.bin"))
        e.start()

    @classmethod
    def tearDownClass(cls):
        cls.e.stop()
        shutil.rmtree(cls.e.cfg, ignore_errors=True)

    def home(self, *parts):
        return self.e.path("bob", *parts)

    def test_retr_stor_appe_byte_exact_passive_and_active(self):
        for passive in (True, False):
            f = self.e.ftp("bob", "secret")
            f.set_pasv(passive)
            buf = io.BytesIO()
            self.assertEqual(f.retrbinary("RETR a.bin", buf.write), "226 File sent ok")
            self.assertEqual(sha(buf.getvalue()), sha(self.data))
            name = "up-%d.bin" % passive
            self.assertEqual(f.storbinary("STOR " + name, io.BytesIO(self.data)), "226 File received ok")
            self.assertEqual(f.storbinary("APPE " + name, io.BytesIO(b"tail")), "226 File received ok")
            with open(self.home(name), "rb") as g:
                self.assertEqual(sha(g.read()), sha(self.data + b"tail"))
            f.quit()

    def test_slow_reader_gets_every_byte(self):
        # The socket fills up again and again: every resumption must continue exactly.
        data = os.urandom(16 << 20)
        with open(self.home("slow.bin"), "wb") as g:
            g.write(data)
        f = self.e.ftp("bob", "secret")
        h, calls = hashlib.sha256(), [0]

        def take(block):
            h.update(block)
            calls[0] += 1
            if calls[0] % 64 == 0:
                time.sleep(0.02)

        f.retrbinary("RETR slow.bin", take, blocksize=32768)
        self.assertEqual(h.hexdigest(), sha(data))
        f.quit()
        os.unlink(self.home("slow.bin"))

    def test_resume_with_rest_and_beyond_4_gib(self):
        f = self.e.ftp("bob", "secret")
        buf = io.BytesIO()
        f.retrbinary("RETR a.bin", buf.write, rest=1000)
        self.assertEqual(buf.getvalue(), self.data[1000:])
        # A sparse file of 5 GiB + 5 bytes: resume 5 bytes before its end.
        big = self.home("big.sparse")
        with open(big, "wb") as g:
            g.seek(5 << 30)
            g.write(b"HELLO")
        buf = io.BytesIO()
        f.retrbinary("RETR big.sparse", buf.write, rest=(5 << 30) - 5)
        self.assertEqual(buf.getvalue(), b"\0" * 5 + b"HELLO")
        # An upload restarted beyond 4 GiB writes at that offset.
        f.sendcmd("TYPE I")
        f.sendcmd("REST %d" % ((5 << 30) + 5))
        conn = f.transfercmd("STOR big.sparse")
        conn.sendall(b"MORE")
        conn.close()
        f.voidresp()
        self.assertEqual(os.path.getsize(big), (5 << 30) + 9)
        self.assertEqual(f.size("big.sparse"), (5 << 30) + 9)
        os.unlink(big)
        f.quit()

    def test_replies_of_the_transfer_commands(self):
        r = Raw(self.e, "bob", "secret")
        cases = [("RETR", "501 Syntax error in parameter."), ("STOR", "501 Syntax error in parameter."),
                 ("APPE", "501 Syntax error in parameter."), ("RETR nothing.bin", '550 File "nothing.bin" not found.'),
                 ("RETR empty", '550 File "empty" not found.')]
        for command, reply in cases:
            first, final, data = r.download(command)
            self.assertEqual((first, final, data), (reply, None, b""), command)
        # The 150 always precedes the data and the final reply.
        first, final, data = r.download("RETR a.bin")
        self.assertEqual((first, final), ("150 Opening data connection for a.bin.", "226 File sent ok"))
        self.assertEqual(data, self.data)
        first, final = r.upload("APPE fresh.txt", b"abc")
        self.assertEqual(first, '150 APPE supported.  Ready to append file "fresh.txt" at offset 0.')
        first, final = r.upload("APPE fresh.txt", b"def")
        self.assertEqual(first, '150 APPE supported.  Ready to append file "fresh.txt" at offset 3.')
        self.assertEqual(final, "226 File received ok")
        with open(self.home("fresh.txt"), "rb") as g:
            self.assertEqual(g.read(), b"abcdef")
        # An announced upload whose data connection never opens loses nothing.
        with open(self.home("keep.txt"), "wb") as g:
            g.write(b"precious")
        r.cmd("PASV")
        self.assertTrue(r.cmd("STOR keep.txt").startswith("150"))
        self.assertTrue(r.cmd("ABOR").startswith("426"))
        r.r.reply()
        with open(self.home("keep.txt"), "rb") as g:
            self.assertEqual(g.read(), b"precious")
        self.assertEqual(r.cmd("NOOP")[:3], "200")
        r.close()

    def test_refusals_leave_files_alone(self):
        r = Raw(self.e, "reader", "r")
        first, final = r.upload("STOR a.bin", b"overwrite")
        self.assertEqual(first, "501 Permission denied for STOR.")
        self.assertEqual(r.cmd("APPE a.bin")[:3], "500")
        self.assertEqual(r.cmd("MFMT 20040101123456 a.bin"), "550 No permission for MDTM.")
        with open(self.e.path("reader", "a.bin"), "rb") as g:
            self.assertEqual(sha(g.read()), sha(self.data))
        r.close()

    def test_size_mdtm_mfmt_round_trip(self):
        f = self.e.ftp("bob", "secret")
        self.assertEqual(f.size("a.bin"), len(self.data))
        with self.assertRaises(ftplib.error_perm) as cm:
            f.sendcmd("SIZE empty")
        self.assertEqual(str(cm.exception), "550 Command failed: File not found..")
        self.assertEqual(f.sendcmd("MFMT 20040101123456 a.bin"), "253 Date/time changed OK.")
        self.assertEqual(f.sendcmd("MDTM a.bin"), "213 20040101123456")
        self.assertEqual(int(os.path.getmtime(self.home("a.bin"))), 1072960496)
        os.environ["TZ"] = "UTC"
        self.assertEqual(f.sendcmd("MDTM 20050202010203+0 a.bin"), "253 Date/time changed OK.")
        self.assertEqual(f.sendcmd("MDTM a.bin"), "213 20050202010203")
        for bad in ("MDTM 20041301000000 a.bin", "MDTM"):
            with self.assertRaises(ftplib.error_perm) as cm:
                f.sendcmd(bad)
            self.assertEqual(str(cm.exception), "501 Syntax error in MDTM parameter.")
        with self.assertRaises(ftplib.error_perm) as cm:
            f.sendcmd("MDTM nothing.bin")
        self.assertEqual(str(cm.exception), '550 "nothing.bin": no such file or folder.')
        f.quit()

    def test_listings_parse(self):
        f = self.e.ftp("bob", "secret")
        facts = dict(f.mlsd())
        self.assertEqual(facts["a.bin"]["type"], "file")
        self.assertEqual(int(facts["a.bin"]["size"]), len(self.data))
        self.assertEqual(facts["empty"]["type"], "dir")
        self.assertIn("a.bin", f.nlst())
        lines = []
        f.retrlines("LIST empty/", lines.append)
        self.assertEqual([l for l in lines if not l.endswith((" .", " .."))], [])
        f.quit()

    def test_curl_and_wget(self):
        if not have("curl"):
            self.skipTest("curl missing")
        url = "ftp://bob:secret@127.0.0.1:%d/" % self.e.port
        out = os.path.join(self.e.cfg, "curl.bin")
        for extra in ([], ["-P", "-"]):
            subprocess.run(["curl", "-sS", "--fail", "-o", out] + extra + [url + "a.bin"], check=True, timeout=60)
            with open(out, "rb") as g:
                self.assertEqual(sha(g.read()), sha(self.data))
            subprocess.run(["curl", "-sS", "--fail", "-T", out] + extra + [url + "curl-up.bin"], check=True,
                           timeout=60)
            with open(self.home("curl-up.bin"), "rb") as g:
                self.assertEqual(sha(g.read()), sha(self.data))
        # Resume: a partial download is completed with -C -.
        with open(out, "wb") as g:
            g.write(self.data[:1234])
        subprocess.run(["curl", "-sS", "--fail", "-C", "-", "-o", out, url + "a.bin"], check=True, timeout=60)
        with open(out, "rb") as g:
            self.assertEqual(sha(g.read()), sha(self.data))
        if have("wget"):
            wout = os.path.join(self.e.cfg, "wget.bin")
            subprocess.run(["wget", "-q", "-O", wout, url + "a.bin"], check=True, timeout=60)
            with open(wout, "rb") as g:
                self.assertEqual(sha(g.read()), sha(self.data))

    def test_mode_z_downloads_and_uploads(self):
        r = Raw(self.e, "bob", "secret")
        self.assertEqual(r.cmd("TYPE I")[:3], "200")
        self.assertEqual(r.cmd("MODE Z"), "200 MODE Ok")
        for size in (0, 8192, 10000, 300_000):
            payload = os.urandom(size // 2) + b"z" * (size - size // 2)
            with open(self.home("z.bin"), "wb") as g:
                g.write(payload)
            first, final, data = r.download("RETR z.bin")
            self.assertEqual(final, "226 File sent ok", size)
            d = zlib.decompressobj()
            self.assertEqual(d.decompress(data) + d.flush(), payload, size)
            self.assertTrue(d.eof, "stream finished at %d bytes" % size)
            # Upload: compressed by the client, stored plain.
            first, final = r.upload("STOR zu.bin", zlib.compress(payload))
            self.assertEqual(final, "226 File received ok", size)
            with open(self.home("zu.bin"), "rb") as g:
                self.assertEqual(g.read(), payload)
        # A listing in MODE Z is a complete stream too.
        first, final, data = r.download("NLST")
        self.assertIn(b"a.bin", zlib.decompress(data))
        # Hostile uploads: truncated and corrupt streams are errors, never 226.
        good = zlib.compress(os.urandom(50_000))
        for name, payload in (("truncated", good[:-20]), ("corrupt", b"\x78\x9c" + os.urandom(4000))):
            first, final = r.upload("STOR %s.bin" % name, payload)
            self.assertTrue(final.startswith("426 "), (name, final))
        self.assertEqual(r.cmd("MODE S"), "200 MODE Ok")
        first, final, data = r.download("RETR a.bin")
        self.assertEqual(data, self.data)
        r.close()

    def test_quota_cuts_uploads_at_the_limit(self):
        r = Raw(self.e, "quota", "q")
        first, final = r.upload("STOR one.bin", b"x" * 60_000)
        self.assertEqual((first, final), ("150 Opening data connection for one.bin.", "226 File received ok"))
        first, final = r.upload("STOR two.bin", b"y" * 60_000)
        self.assertEqual(final, "426 Connection closed; Quota exceeded.")
        self.assertEqual(os.path.getsize(self.e.path("quota", "two.bin")), 40_000)
        # No room left: refused before any data flows, the usage in MiB.
        first, final = r.upload("STOR three.bin", b"z")
        self.assertEqual(first, "520 Quota exceeded. Total usage 0 MB.")
        self.assertFalse(os.path.exists(self.e.path("quota", "three.bin")))
        r.close()

    def test_mode_z_bomb_stops_at_the_quota(self):
        r = Raw(self.e, "bomb", "b")
        r.cmd("TYPE I")
        r.cmd("MODE Z")
        d = zlib.compressobj(9)
        bomb = d.compress(b"\0" * (64 << 20)) + d.flush()
        self.assertLess(len(bomb), 100_000)
        first, final = r.upload("STOR bomb.bin", bomb)
        self.assertEqual((first, final), ("150 Opening data connection for bomb.bin.",
                                          "426 Connection closed; Quota exceeded."))
        path = self.e.path("bomb", "bomb.bin")
        self.assertEqual(os.path.getsize(path), 100_000)
        self.assertEqual(r.cmd("NOOP")[:3], "200")
        r.close()

    def test_ratio_credit(self):
        with open(self.e.path("ratio", "three.bin"), "wb") as g:
            g.write(b"r" * 3000)
        r = Raw(self.e, "ratio", "x")
        first, final, data = r.download("RETR three.bin")
        self.assertEqual(first, "598 No credit or permission.")
        first, final = r.upload("STOR up.bin", b"u" * 1000)
        self.assertEqual(final, "226 File received ok")
        first, final, data = r.download("RETR three.bin")  # costs 1500 of 1000: refused
        self.assertEqual(first, "598 No credit or permission.")
        first, final = r.upload("STOR up2.bin", b"u" * 500)
        first, final, data = r.download("RETR three.bin")
        self.assertEqual((final, len(data)), ("226 File sent ok", 3000))
        first, final, data = r.download("RETR up.bin")  # credit spent
        self.assertEqual(first, "598 No credit or permission.")
        r.close()

    def test_speed_limit_holds_the_rate(self):
        with open(self.e.path("slow", "s.bin"), "wb") as g:
            g.write(os.urandom(1_000_000))
        r = Raw(self.e, "slow", "s")
        start = time.monotonic()
        first, final, data = r.download("RETR s.bin")
        elapsed = time.monotonic() - start
        self.assertEqual(len(data), 1_000_000)
        rate = len(data) / elapsed
        self.assertTrue(180_000 <= rate <= 220_000, rate)
        with open(self.e.path("slow", "s.bin"), "rb") as g:
            self.assertEqual(data, g.read())
        # Uploads: the socket is read no faster than the limit; the file is exact.
        payload = os.urandom(1_000_000)
        start = time.monotonic()
        first, final = r.upload("STOR up.bin", payload)
        rate = len(payload) / (time.monotonic() - start)
        self.assertEqual(final, "226 File received ok")
        self.assertTrue(180_000 <= rate <= 220_000, rate)
        with open(self.e.path("slow", "up.bin"), "rb") as g:
            self.assertEqual(g.read(), payload)
        r.close()

    def test_a_long_transfer_is_activity(self):
        # A transfer that lasts longer than the idle time-out is not cut as idle.
        payload = os.urandom(450_000)
        with open(self.e.path("idle", "long.bin"), "wb") as g:
            g.write(payload)
        r = Raw(self.e, "idle", "i")
        first, final, data = r.download("RETR long.bin")
        self.assertEqual((final, data == payload), ("226 File sent ok", True))
        r.close()

    def test_an_upload_that_slows_down_keeps_its_bytes_and_its_session(self):
        # Fast first (the server then waits for large runs), then a trickle of small
        # pieces with pauses shorter than the 1 s idle time-out, longer than the
        # server's checks: within a few seconds every piece is written as it comes,
        # none is held back until the client closes, and the session is never idle.
        fast, piece = os.urandom(48 << 20), os.urandom(1000)
        r = Raw(self.e, "idle", "i")
        d = r.pasv()
        self.assertTrue(r.cmd("STOR trickle.bin").startswith("150"))
        d.sendall(fast)
        for _ in range(12):
            time.sleep(0.8)
            d.sendall(piece)
        time.sleep(0.5)
        path = self.e.path("idle", "trickle.bin")
        self.assertEqual(os.path.getsize(path), len(fast) + 12 * len(piece))  # before the close
        d.close()
        self.assertEqual(r.r.reply(), "226 File received ok")
        with open(path, "rb") as g:
            self.assertEqual(sha(g.read()), sha(fast + piece * 12))
        os.unlink(path)
        r.close()

    def test_port_to_another_host_is_refused_while_fxp_is_disabled(self):
        # FXPDisabled defaults to on: only the client's own address (textually) passes.
        r = Raw(self.e, "bob", "secret")
        for arg, ok in (("10,0,0,1,4,1", False), ("127,0,0,1,4,1", True), ("127,000,0,1,4,1", False),
                        ("127,0,0,1,4", False)):
            reply = r.cmd("PORT " + arg)
            self.assertEqual(reply.startswith("200"), ok, (arg, reply))
            if not ok:
                self.assertTrue(reply.startswith("501"), reply)
        r.close()

    def test_lftp_mirror_round_trip(self):
        if not have("lftp"):
            self.skipTest("lftp missing")
        src = os.path.join(self.e.cfg, "tree")
        for sub in ("", "d1", "d1/d2"):
            os.makedirs(os.path.join(src, sub), exist_ok=True)
            for i in range(3):
                with open(os.path.join(src, sub, "f%d.txt" % i), "wb") as g:
                    g.write(os.urandom(1000 * (i + 1)))
        back = os.path.join(self.e.cfg, "back")
        script = ("set cmd:fail-exit yes; set net:max-retries 1; set ftp:use-mode-z yes; "
                  "open -u bob,secret ftp://127.0.0.1:%d; mirror -R %s tree; mirror tree %s; quit"
                  % (self.e.port, src, back))
        subprocess.run(["lftp", "-c", script], check=True, timeout=120, capture_output=True)
        for sub in ("", "d1", "d1/d2"):
            for i in range(3):
                rel = os.path.join(sub, "f%d.txt" % i)
                with open(os.path.join(src, rel), "rb") as a, open(os.path.join(back, rel), "rb") as b:
                    self.assertEqual(a.read(), b.read(), rel)


if __name__ == "__main__":
    unittest.main()
