"""Client limit and passive port pool of the FTP component's test server."""
import ftplib
import socket
import unittest

from ftpcomp_support import FtpServer, free_port_pair, raw_connect, read_reply


class FtpcompLimits(unittest.TestCase):
    def test_421_above_two_clients(self):
        srv = FtpServer("--max-clients", "2")
        self.addCleanup(srv.stop)
        first = [raw_connect(srv.port) for _ in range(2)]
        for s, f in first:
            self.assertEqual(read_reply(f), "220 FTP Server ready.\r\n")
        s3, f3 = raw_connect(srv.port)
        self.assertEqual(read_reply(f3), "421 Too many users connected.\r\n")
        self.assertEqual(f3.read(), b"")
        s3.close()
        for s, f in first:  # the first two are unaffected
            s.sendall(b"NOOP\r\n")
            self.assertEqual(read_reply(f), "200 Ok. Parameter was ''.\r\n")
        s, f = first[0]
        s.sendall(b"QUIT\r\n")
        self.assertEqual(read_reply(f), "221 Goodbye.\r\n")
        self.assertEqual(f.read(), b"")
        s.close()
        # a place is free again (the close is handled asynchronously: retry briefly)
        for _ in range(50):
            s4, f4 = raw_connect(srv.port)
            reply = read_reply(f4)
            s4.close()
            if reply.startswith("220"):
                break
        self.assertEqual(reply, "220 FTP Server ready.\r\n")
        first[1][0].close()

    def test_pool_of_two_refuses_third_then_recovers(self):
        start = free_port_pair()
        srv = FtpServer("--pasv-start", str(start), "--pasv-size", "2")
        self.addCleanup(srv.stop)
        clients = []
        for _ in range(3):
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", srv.port, timeout=30)
            ftp.login("u", "p")
            self.addCleanup(ftp.close)
            clients.append(ftp)
        ports = []
        for ftp in clients[:2]:
            resp = ftp.sendcmd("PASV")
            self.assertTrue(resp.startswith("227 Entering Passive Mode (127,0,0,1,"), resp)
            nums = resp[resp.index("(") + 1:resp.index(")")].split(",")
            ports.append(int(nums[4]) * 256 + int(nums[5]))
        self.assertEqual(sorted(ports), [start, start + 1])
        with self.assertRaises(ftplib.error_perm) as cm:
            clients[2].sendcmd("PASV")
        self.assertEqual(str(cm.exception), "500 PASV exception: 'No available PASV Ports'.")
        # the first session's transfer ends: its port returns to the pool
        lines = []
        clients[0].retrlines("LIST", lines.append)
        resp = clients[2].sendcmd("PASV")
        self.assertTrue(resp.startswith("227 "), resp)
        # a PASV that replaces the session's own port returns the old one first
        resp = clients[1].sendcmd("PASV")
        self.assertTrue(resp.startswith("227 "), resp)
        lines = []
        clients[2].retrlines("NLST", lines.append)
        clients[1].retrlines("NLST", lines.append)
        for ftp in clients[:2]:
            self.assertTrue(ftp.sendcmd("PASV").startswith("227 "))

    def test_data_connections_only_with_the_control_peer(self):
        # The server is told its control connections come from 10.9.8.7 (a text
        # only), so a data connection from 127.0.0.1 is a foreign one.
        srv = FtpServer("--control-peer", "10.9.8.7")
        self.addCleanup(srv.stop)
        s, f = raw_connect(srv.port)
        self.addCleanup(s.close)
        read_reply(f)
        for cmd in (b"USER a\r\n", b"PASS b\r\n"):
            s.sendall(cmd)
            read_reply(f)
        # PORT to any host but the control peer is refused
        s.sendall(b"PORT 127,0,0,1,200,1\r\n")
        self.assertEqual(read_reply(f), "501 Invalid PORT command.\r\n")
        s.sendall(b"PASV\r\n")
        resp = read_reply(f)
        self.assertTrue(resp.startswith("227 Entering Passive Mode (127,0,0,1,"), resp)
        nums = resp[resp.index("(") + 1:resp.index(")")].split(",")
        port = int(nums[4]) * 256 + int(nums[5])
        s.sendall(b"LIST\r\n")
        self.assertEqual(read_reply(f), "150 Opening data connection for directory list.\r\n")
        # a foreign connection is closed without data, and the port keeps
        # listening for the real client
        for _ in range(2):
            thief = socket.create_connection(("127.0.0.1", port), timeout=10)
            self.assertEqual(thief.recv(100), b"")
            thief.close()
        s.sendall(b"ABOR\r\n")
        self.assertEqual(read_reply(f), "426 Connection closed; Abort requested by client.\r\n")
        self.assertEqual(read_reply(f), "225 ABOR command successful.\r\n")
        s.sendall(b"NOOP\r\n")
        self.assertEqual(read_reply(f), "200 Ok. Parameter was ''.\r\n")


if __name__ == "__main__":
    unittest.main()
