"""How the FTP component ends transfers of careless or hostile clients: a
client that never closes a download's data connection, one that stops taking
the data, and PASV or PORT sent while a transfer runs."""
import os
import socket
import unittest

from ftpcomp_support import (FtpServer, RawSession, check_unclosed_downloads, free_port_pair,
                             read_to_end, sha256)

ABORTED = "426 Connection closed; Abort requested by client."


class UnclosedDataConnection(unittest.TestCase):
    def setUp(self):
        # A client taking nothing of a download's end loses it after 6 s (not minutes).
        self.srv = FtpServer("--workers", "4", "--data-stall-ms", "6000")
        self.addCleanup(self.srv.stop)

    def test_download_ends_without_the_clients_close(self):
        content = os.urandom(300 * 1024)
        with open(self.srv.path("f.bin"), "wb") as f:
            f.write(content)

        def whole_file(data):
            self.assertEqual(sha256(data), sha256(content))

        def names_file(data):
            self.assertIn(b"f.bin", data)

        transfers = [("RETR f.bin", whole_file), ("LIST", names_file), ("NLST", names_file),
                     ("MLSD", names_file)]
        check_unclosed_downloads(self, self.srv.port, self.srv.proc.pid, transfers)

    def test_client_that_stops_taking_data_loses_the_connection(self):
        # The client's tiny receive window takes a few bytes of the file; the
        # rest stays unacknowledged in the server's send queue, so the
        # transfer cannot count as delivered.
        with open(self.srv.path("g.bin"), "wb") as f:
            f.write(os.urandom(400 * 1024))
        s = RawSession(self.srv.port)
        self.addCleanup(s.close)
        data = socket.socket()
        self.addCleanup(data.close)
        data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)
        data.connect(("127.0.0.1", s.pasv()))
        self.assertEqual(s.cmd("RETR g.bin"), "150 Opening data connection for g.bin.")
        self.assertEqual(s.reply(), "501 Cannot RETR. Error #10060")
        self.assertTrue(s.cmd("NOOP").startswith("200 "))


class DataCommandDuringTransfer(unittest.TestCase):
    """PASV or PORT while a transfer runs: the transfer ends with 426 before
    the command's own reply, and its pool port is free again."""

    def setUp(self):
        self.pool_port = free_port_pair()
        self.srv = FtpServer("--pasv-start", str(self.pool_port), "--pasv-size", "1")
        self.addCleanup(self.srv.stop)
        with open(self.srv.path("big.bin"), "wb") as f:
            f.write(os.urandom(16 * 1024 * 1024))

    def listener(self):
        sock = socket.socket()
        sock.bind(("127.0.0.1", 0))
        sock.listen(1)
        sock.settimeout(20)
        self.addCleanup(sock.close)
        port = sock.getsockname()[1]
        return sock, "PORT 127,0,0,1,%d,%d" % (port // 256, port % 256)

    def passive_download(self, s):
        data = s.passive_transfer("RETR big.bin")
        self.assertTrue(data.recv(65536))
        return data

    def passive_upload(self, s):
        data = s.passive_transfer("STOR up.bin")
        data.sendall(b"u" * 100000)
        return data

    def pending_download(self, s):
        # announced with 150, the client never connects
        s.pasv()
        self.assertTrue(s.cmd("RETR big.bin").startswith("150 "))
        return None

    def active_download(self, s):
        sock, port_cmd = self.listener()
        self.assertEqual(s.cmd(port_cmd), "200 Port command successful.")
        self.assertTrue(s.cmd("RETR big.bin").startswith("150 "))
        data, _ = sock.accept()
        self.assertTrue(data.recv(65536))
        return data

    def test_transfer_ends_with_426_first(self):
        cases = [
            (self.passive_download, "PASV"),
            (self.passive_upload, "PASV"),
            (self.pending_download, "PASV"),
            (self.passive_download, "PORT"),
            (self.active_download, "PORT"),
            (self.active_download, "PASV"),
        ]
        for start, command in cases:
            with self.subTest(start=start.__name__, command=command):
                s = RawSession(self.srv.port)
                self.addCleanup(s.close)
                data = start(s)
                if data:
                    self.addCleanup(data.close)
                if command == "PASV":
                    s.send("PASV")
                    want = "227 Entering Passive Mode (127,0,0,1,%d,%d)." % (
                        self.pool_port // 256, self.pool_port % 256)
                else:
                    _, port_cmd = self.listener()
                    s.send(port_cmd)
                    want = "200 Port command successful."
                self.assertEqual(s.reply(), ABORTED)
                self.assertEqual(s.reply(), want)
                # the pool's one port is free again and the session goes on
                listing = s.passive_transfer("NLST")
                self.assertIn(b"big.bin", read_to_end(listing))
                listing.close()
                self.assertEqual(s.reply(), "226 File sent ok")
                s.close()


if __name__ == "__main__":
    unittest.main()
