"""FTP server: the end of transfers with careless or slow clients, against the real
engine (a client that never closes a download's data connection, one that pauses or
crawls through a download's last bytes, one that never takes them; PASV while a
download runs)."""
import os
import shutil
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from ftpcomp_support import RawSession, check_unclosed_downloads, read_to_end, sha256  # noqa: E402
from ftpserver_support import Account, EngineFtp, rights  # noqa: E402


class DataEndTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        e = cls.e = EngineFtp()
        home = e.path("bob") + "/"
        os.makedirs(home)
        cls.content = os.urandom(300 * 1024)
        with open(os.path.join(home, "f.bin"), "wb") as f:
            f.write(cls.content)
        with open(os.path.join(home, "big.bin"), "wb") as f:
            f.write(os.urandom(16 * 1024 * 1024))
        e.write([Account("bob", "secret", home=home, folders=[(rights("gplcmdri"), home)]),
                 Account("brief", "secret", home=home, folders=[(rights("gplcmdri"), home)], idle=6)])
        e.start()

    @classmethod
    def tearDownClass(cls):
        cls.e.stop()
        shutil.rmtree(cls.e.cfg, ignore_errors=True)

    def test_download_ends_without_the_clients_close(self):
        def whole_file(data):
            self.assertEqual(sha256(data), sha256(self.content))

        def names_file(data):
            self.assertIn(b"f.bin", data)

        transfers = [("RETR f.bin", whole_file), ("LIST", names_file), ("MLSD", names_file)]
        check_unclosed_downloads(self, self.e.port, self.e.proc.pid, transfers, login=("bob", "secret"))

    def small_window_download(self, user, command):
        """A logged-in session and the data connection of command, with a receive buffer so
        small that most of the file waits unacknowledged on the server's side."""
        s = RawSession(self.e.port, user, "secret")
        self.addCleanup(s.close)
        data = socket.socket()
        self.addCleanup(data.close)
        data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
        data.settimeout(30)
        data.connect(("127.0.0.1", s.pasv()))
        self.assertTrue(s.cmd(command).startswith("150 "))
        return s, data

    def test_download_whose_client_pauses_or_crawls_near_its_end_completes(self):
        def pause(data):
            time.sleep(11)  # longer than two looks at the data the client has not taken
            return b""

        def crawl(data):
            # About 20 KB/s for 10 s: longer than the account's idle time of 6 s.
            got = b""
            for _ in range(100):
                got += data.recv(2048)
                time.sleep(0.1)
            return got

        for user, wait in (("bob", pause), ("brief", crawl)):
            with self.subTest(user=user, wait=wait.__name__):
                s, data = self.small_window_download(user, "RETR f.bin")
                got = b""
                while len(got) < 64 * 1024:
                    got += data.recv(4096)
                got += wait(data)
                try:
                    got += read_to_end(data)
                except OSError as err:  # a server that gave up may reset the connection
                    got += repr(err).encode()
                self.assertEqual(s.reply(), "226 File sent ok")
                self.assertEqual(sha256(got), sha256(self.content))
                self.assertTrue(s.cmd("NOOP").startswith("200 "))

    def test_download_whose_client_never_takes_its_end_fails_in_bounded_time(self):
        # Nothing moves for the account's idle time (6 s): the transfer is lost, the
        # session goes on.
        s, _ = self.small_window_download("brief", "RETR f.bin")
        started = time.time()
        s.sock.settimeout(60)
        self.assertEqual(s.reply(), "501 Cannot RETR. Error #10060")
        self.assertLess(time.time() - started, 30)
        self.assertTrue(s.cmd("NOOP").startswith("200 "))

    def test_pasv_during_download_ends_it_first(self):
        s = RawSession(self.e.port, "bob", "secret")
        self.addCleanup(s.close)
        data = s.passive_transfer("RETR big.bin")
        self.addCleanup(data.close)
        self.assertTrue(data.recv(65536))
        s.send("PASV")
        self.assertEqual(s.reply(), "426 Connection closed; Abort requested by client.")
        self.assertTrue(s.reply().startswith("227 "))
        listing = s.passive_transfer("NLST")
        self.assertIn(b"big.bin", read_to_end(listing))
        listing.close()
        self.assertEqual(s.reply(), "226 File sent ok")


if __name__ == "__main__":
    unittest.main()
