"""The FTP component's default handlers driven by Python's ftplib over loopback."""
import ftplib
import io
import os
import socket
import unittest

from ftpcomp_support import FtpServer, raw_connect, read_reply, sha256


class FtpcompSession(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = FtpServer()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def login(self, passive=True):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.srv.port, timeout=30)
        self.assertEqual(ftp.getwelcome(), "220 FTP Server ready.")
        self.assertEqual(ftp.login("joe", "secret"), "230 User joe logged in.")
        ftp.set_pasv(passive)
        self.addCleanup(ftp.close)
        return ftp

    def test_folders_and_files(self):
        ftp = self.login()
        self.assertEqual(ftp.sendcmd("PWD"), '257 "/" is current directory.')
        self.assertTrue(ftp.sendcmd("MKD fold").startswith("257 "))
        self.assertEqual(ftp.cwd("fold"), '250 CWD command successful. "/fold/" is current directory.')
        self.assertEqual(ftp.pwd(), "/fold/")
        self.assertEqual(ftp.sendcmd("CDUP"), '250 CWD command successful. "/" is current directory.')
        # ".." never leaves the root folder
        ftp.cwd("../../..")
        self.assertEqual(ftp.pwd(), "/")
        with self.assertRaises(ftplib.error_perm) as cm:
            ftp.sendcmd("SIZE ../../../etc/passwd")
        self.assertEqual(str(cm.exception), "550 Command failed: File not found.")
        self.assertEqual(ftp.rmd("fold"), "250 '/fold': directory removed.")
        self.assertFalse(os.path.exists(self.srv.path("fold")))

        ftp.storbinary("STOR a.bin", io.BytesIO(b"x" * 1000))
        self.assertEqual(ftp.sendcmd("SIZE a.bin"), "213 1000")
        self.assertEqual(ftp.size("a.bin"), 1000)
        resp = ftp.sendcmd("MDTM a.bin")
        self.assertRegex(resp, r"^213 \d{14}\.\d{3}$")
        self.assertEqual(ftp.sendcmd("MFMT 20200102030405 a.bin"), "213 Date/time changed OK")
        self.assertEqual(ftp.sendcmd("MDTM a.bin"), "213 20200102030405.000")
        self.assertEqual(ftp.sendcmd("RNFR a.bin"), "350 File exists, ready for destination name.")
        self.assertEqual(ftp.sendcmd("RNTO b.bin"), "250 File '/a.bin' renamed to '/b.bin'.")
        self.assertEqual(ftp.delete("b.bin"), "250 File '/b.bin' deleted.")
        self.assertFalse(os.path.exists(self.srv.path("a.bin")))
        self.assertFalse(os.path.exists(self.srv.path("b.bin")))
        with self.assertRaises(ftplib.error_perm) as cm:
            ftp.sendcmd("SIZE missing")
        self.assertEqual(str(cm.exception), "550 Command failed: File not found.")

    def test_listings(self):
        ftp = self.login()
        os.mkdir(self.srv.path("ldir"))
        with open(self.srv.path("ldir", "one.txt"), "wb") as f:
            f.write(b"12345")
        with open(self.srv.path("ldir", ".hidden"), "wb") as f:
            f.write(b"h")
        ftp.cwd("ldir")
        lines = []
        ftp.retrlines("LIST", lines.append)
        self.assertTrue(any(l.startswith("-rw") and l.endswith(" one.txt") for l in lines), lines)
        self.assertFalse(any(".hidden" in l for l in lines))
        lines = []
        ftp.retrlines("LIST -la", lines.append)
        self.assertTrue(any(l.endswith(" .hidden") for l in lines))
        self.assertIn("one.txt", ftp.nlst())
        facts = dict(ftp.mlsd())
        self.assertEqual(facts["one.txt"]["type"], "file")
        self.assertEqual(facts["one.txt"]["size"], "5")
        self.assertEqual(facts["."]["type"], "cdir")
        ftp.cwd("/")
        self.assertEqual(dict(ftp.mlsd("ldir"))["one.txt"]["size"], "5")

    def test_long_replies_are_whole(self):
        ftp = self.login()
        name = "m" * 240
        with open(self.srv.path(name), "wb") as f:
            f.write(b"abc")
        resp = ftp.sendcmd("MLST " + name)
        self.assertTrue(resp.startswith("250-Listing " + name + "\n"), resp)
        self.assertIn("type=file;size=3;", resp)
        self.assertTrue(resp.endswith("; " + name + "\n250 END"), resp)
        self.assertEqual(ftp.sendcmd("NOOP " + "p" * 600), "200 Ok. Parameter was '" + "p" * 600 + "'.")
        os.unlink(self.srv.path(name))

    def transfer_round(self, passive):
        ftp = self.login(passive)
        data = os.urandom(3 * 1024 * 1024 + 17)
        name = "round-%s.bin" % ("p" if passive else "a")
        self.assertEqual(ftp.storbinary("STOR " + name, io.BytesIO(data)), "226 File received ok")
        with open(self.srv.path(name), "rb") as f:
            self.assertEqual(sha256(f.read()), sha256(data))
        got = io.BytesIO()
        self.assertEqual(ftp.retrbinary("RETR " + name, got.write), "226 File sent ok")
        self.assertEqual(sha256(got.getvalue()), sha256(data))
        tail = os.urandom(100000)
        ftp.storbinary("APPE " + name, io.BytesIO(tail))
        with open(self.srv.path(name), "rb") as f:
            self.assertEqual(sha256(f.read()), sha256(data + tail))
        # REST then RETR sends the rest only; the next transfer starts at 0 again
        got = io.BytesIO()
        ftp.retrbinary("RETR " + name, got.write, rest=1000)
        self.assertEqual(got.getvalue(), (data + tail)[1000:])
        got = io.BytesIO()
        ftp.retrbinary("RETR " + name, got.write)
        self.assertEqual(len(got.getvalue()), len(data) + len(tail))

    def test_transfers_passive(self):
        self.transfer_round(True)

    def test_transfers_active(self):
        self.transfer_round(False)

    def test_offsets_beyond_4gib(self):
        ftp = self.login()
        big = 5 * 1024 * 1024 * 1024
        with open(self.srv.path("sparse.bin"), "wb") as f:
            f.truncate(big)
            f.seek(big - 10)
            f.write(b"0123456789")
        self.assertEqual(ftp.sendcmd("SIZE sparse.bin"), "213 %d" % big)
        got = io.BytesIO()
        ftp.retrbinary("RETR sparse.bin", got.write, rest=big - 4)
        self.assertEqual(got.getvalue(), b"6789")
        self.assertEqual(ftp.sendcmd("REST %d" % (big + 1)),
                         "350 REST supported. Ready to resume at byte offset %d." % (big + 1))
        conn = ftp.transfercmd("STOR sparse.bin")
        conn.sendall(b"XY")
        conn.close()
        self.assertEqual(ftp.voidresp(), "226 File received ok")
        self.assertEqual(os.path.getsize(self.srv.path("sparse.bin")), big + 3)
        with open(self.srv.path("sparse.bin"), "rb") as f:
            f.seek(big - 10)
            self.assertEqual(f.read(), b"0123456789\x00XY")
        os.unlink(self.srv.path("sparse.bin"))

    def test_empty_stor_creates_empty_file(self):
        ftp = self.login()
        with open(self.srv.path("empty.bin"), "wb") as f:
            f.write(b"old content")
        self.assertEqual(ftp.storbinary("STOR empty.bin", io.BytesIO(b"")), "226 File received ok")
        self.assertEqual(os.path.getsize(self.srv.path("empty.bin")), 0)
        ftp.storbinary("STOR new-empty.bin", io.BytesIO(b""))
        self.assertTrue(os.path.isfile(self.srv.path("new-empty.bin")))

    def test_upload_into_a_missing_folder_is_refused_before_any_data(self):
        ftp = self.login()
        for command in ("STOR", "APPE"):
            with self.assertRaises(ftplib.error_perm) as cm:
                ftp.storbinary(command + " nodir/x.bin", io.BytesIO(b"data"))
            self.assertEqual(str(cm.exception), "550 'nodir/x.bin': no such file or directory.")
        self.assertFalse(os.path.exists(self.srv.path("nodir")))
        self.assertEqual(ftp.sendcmd("NOOP")[:3], "200")

    def test_stou(self):
        ftp = self.login()
        os.mkdir(self.srv.path("stou"))
        ftp.cwd("stou")
        conn, _ = ftp.ntransfercmd("STOU")
        conn.sendall(b"unique data")
        conn.close()
        resp = ftp.voidresp()
        self.assertRegex(resp, r"^250 '([^'/]+)': file created\.$")
        name = resp.split("'")[1]
        with open(self.srv.path("stou", name), "rb") as f:
            self.assertEqual(f.read(), b"unique data")
        # a STOU whose data connection never opens leaves no file behind
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        closed.close()
        ftp.sendcmd("PORT 127,0,0,1,%d,%d" % (port // 256, port % 256))
        self.assertTrue(ftp.sendcmd("STOU").startswith("150 "))
        with self.assertRaises(ftplib.error_temp) as cm:
            ftp.getresp()
        self.assertTrue(str(cm.exception).startswith("426 Connection closed; "), cm.exception)
        ftp.set_pasv(True)
        self.assertTrue(ftp.sendcmd("PASV").startswith("227 "))
        self.assertTrue(ftp.sendcmd("STOU").startswith("150 "))
        with self.assertRaises(ftplib.error_temp) as cm:
            ftp.sendcmd("ABOR")
        self.assertEqual(str(cm.exception), "426 Connection closed; Abort requested by client.")
        self.assertEqual(ftp.getresp(), "225 ABOR command successful.")
        self.assertEqual(os.listdir(self.srv.path("stou")), [name])

    def test_noop_during_stor_still_gets_226(self):
        ftp = self.login()
        conn = ftp.transfercmd("STOR during.bin")
        conn.sendall(b"a" * 5000)
        self.assertEqual(ftp.sendcmd("NOOP"), "200 Ok. Parameter was ''.")
        conn.sendall(b"b" * 5000)
        conn.close()
        self.assertEqual(ftp.voidresp(), "226 File received ok")
        self.assertEqual(os.path.getsize(self.srv.path("during.bin")), 10000)

    def test_abort_during_retr(self):
        with open(self.srv.path("big.bin"), "wb") as f:
            f.write(os.urandom(64 * 1024 * 1024))
        ftp = self.login()
        ftp.voidcmd("TYPE I")
        conn = ftp.transfercmd("RETR big.bin")
        self.assertTrue(conn.recv(65536))
        resp = ftp.abort()
        self.assertEqual(resp[:3], "426")
        conn.close()
        self.assertEqual(ftp.voidresp(), "225 ABOR command successful.")
        self.assertEqual(ftp.sendcmd("NOOP"), "200 Ok. Parameter was ''.")
        self.assertEqual(ftp.sendcmd("ABOR"), "225 ABOR command successful.")

    def test_abort_during_stor(self):
        ftp = self.login()
        conn = ftp.transfercmd("STOR aborted.bin")
        conn.sendall(b"z" * 100000)
        self.assertEqual(ftp.abort(), "426 Connection closed; Abort requested by client.")
        conn.close()
        self.assertEqual(ftp.voidresp(), "225 ABOR command successful.")
        self.assertEqual(ftp.sendcmd("NOOP"), "200 Ok. Parameter was ''.")

    def test_control_closed_during_transfer(self):
        with open(self.srv.path("big2.bin"), "wb") as f:
            f.write(os.urandom(32 * 1024 * 1024))
        for passive in (True, False):
            ftp = self.login(passive)
            ftp.voidcmd("TYPE I")
            conn = ftp.transfercmd("RETR big2.bin")
            self.assertTrue(conn.recv(1000))
            ftp.sock.close()  # the control connection goes first
            conn.close()
        ftp = self.login()  # the server still serves
        self.assertEqual(ftp.size("big2.bin"), 32 * 1024 * 1024)

    def test_overlong_parameter_refused(self):
        ftp = self.login()
        name = "n" * 300
        with self.assertRaises(ftplib.error_perm) as cm:
            ftp.storbinary("STOR " + name, io.BytesIO(b"data"))
        self.assertTrue(str(cm.exception).startswith("501 "))
        with self.assertRaises(ftplib.error_perm) as cm:
            ftp.sendcmd("DELE " + "d" * 256)
        self.assertTrue(str(cm.exception).startswith("501 "))
        self.assertFalse(any(len(n) > 250 for n in os.listdir(self.srv.root)))
        # a 255-byte name is fine and is never cut
        ftp.storbinary("STOR " + "k" * 255, io.BytesIO(b"ok"))
        self.assertTrue(os.path.isfile(self.srv.path("k" * 255)))

    def test_port_refuses_low_ports_and_other_hosts(self):
        ftp = self.login()
        for arg in ("127,0,0,1,0,21", "10,1,2,3,200,1", "127,0,0,1,4,x"):
            with self.assertRaises(ftplib.error_perm) as cm:
                ftp.sendcmd("PORT " + arg)
            self.assertEqual(str(cm.exception), "501 Invalid PORT command.")
        self.assertEqual(ftp.sendcmd("PORT 127,0,0,1,200,1"), "200 Port command successful.")

    def test_session_replies(self):
        s, f = raw_connect(self.srv.port)
        self.addCleanup(s.close)
        self.assertEqual(read_reply(f), "220 FTP Server ready.\r\n")
        cases = [
            (b"NOOP\n", "200 Ok. Parameter was ''.\r\n"),
            (b"  stru  x\r\n", "200 Ok. STRU parameter 'x' ignored.\r\n"),
            (b"SYST\r\n", "530 Please login with USER and PASS.\r\n"),
            (b"PASS x\r\n", "503 Login with USER first.\r\n"),
            (b"\r\n", "500 '\r': command not understood.\r\n"),
            (b"FOO bar\r\n", "500 'FOO': command not understood.\r\n"),
            (b"USER  joe \r\n", "331 Password required for joe.\r\n"),
            (b"PASS pw\r\n", "230 User joe logged in.\r\n"),
            (b"TYPE i\r\n", "200 Type set to i.\r\n"),
            (b"TYPE L 8\r\n", "500 'TYPE L 8': command not understood.\r\n"),
            (b"MODE S \r\n", "502 MODE other than S not supported\r\n"),
            (b"MODE s\r\n", "200 MODE Ok\r\n"),
            (b"SYST\r\n", "215 UNIX Type: L8 Internet Component Suite\r\n"),
            (b"STOR a\xff\xffb\r\n", None),
        ]
        for send, want in cases:
            s.sendall(send)
            got = read_reply(f)
            if want is not None:
                self.assertEqual(got, want, send)
        feat = (s.sendall(b"FEAT\r\n"), read_reply(f))[1]
        self.assertTrue(feat.startswith("211-Extensions supported:\r\n"))
        self.assertTrue(feat.endswith("211 END\r\n"))
        s.sendall(b"QUIT\r\n")
        self.assertEqual(read_reply(f), "221 Goodbye.\r\n")
        self.assertEqual(f.read(), b"")

    def test_data_commands_before_any_data_connection(self):
        # A session has no data socket until one is needed: ABOR, a RETR without PORT
        # or PASV (active to the refused port 20) and a session end must all cope.
        with open(self.srv.path("nodata.bin"), "wb") as out:
            out.write(b"y" * 100)
        self.addCleanup(os.unlink, self.srv.path("nodata.bin"))
        s, f = raw_connect(self.srv.port)
        self.addCleanup(s.close)
        read_reply(f)
        cases = [
            (b"USER joe\r\n", "331 "), (b"PASS secret\r\n", "230 "),
            (b"ABOR\r\n", "225 ABOR command successful."),
            (b"RETR nodata.bin\r\n", "150 "),
            (None, "501 Cannot RETR. Client data socket connection error: data connection to a refused port"),
            (b"ABOR\r\n", "225 "), (b"PASV\r\n", "227 "), (b"ABOR\r\n", "225 "),
        ]
        for send, want in cases:
            if send:
                s.sendall(send)
            self.assertTrue(read_reply(f).startswith(want), send)
        s.close()  # dropped without QUIT: the next session is served
        self.login().voidcmd("NOOP")

    def test_long_line_closes(self):
        s, f = raw_connect(self.srv.port)
        self.addCleanup(s.close)
        read_reply(f)
        s.sendall(b"NOOP " + b"x" * 2995 + b"\r\n")
        self.assertEqual(read_reply(f), "500 Command too long\r\n")
        self.assertEqual(f.read(), b"")

    def test_iac_before_abor(self):
        s, f = raw_connect(self.srv.port)
        self.addCleanup(s.close)
        read_reply(f)
        # IAC IP, then IAC DM as urgent data, then ABOR: what lftp sends
        s.sendall(b"\xff\xf4\xff")
        s.send(b"\xf2", socket.MSG_OOB)
        s.sendall(b"ABOR\r\n")
        self.assertEqual(read_reply(f), "225 ABOR command successful.\r\n")
        # ftplib's form: the whole command as urgent data
        s.send(b"ABOR\r\n", socket.MSG_OOB)
        self.assertEqual(read_reply(f), "225 ABOR command successful.\r\n")
        s.sendall(b"NOOP \xff\xffx\r\n")
        self.assertEqual(read_reply(f), "200 Ok. Parameter was '\xffx'.\r\n")


if __name__ == "__main__":
    unittest.main()
