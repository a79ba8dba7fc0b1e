"""FTP server: the end of transfers with careless clients, against the real
engine (a client that never closes a download's data connection; PASV while a
download runs)."""
import os
import shutil
import sys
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
        e.write([Account("bob", "secret", home=home, folders=[(rights("gplcmdri"), home)])])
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
