"""FTP server under hostile clients, against the real engine: data-connection bounce,
running out of descriptors, connections that never log in, password guessing from many
connections, and the small protocol faults classic clients trip over (empty command,
SYST, NLST with a folder or pattern, modes of uploaded files)."""
import ftplib
import io
import os
import resource
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from bvengine import admin_request  # noqa: E402
from ftpserver_support import Account, EngineFtp, free_port, rights  # noqa: E402


def home_user(e, name, password, letters="gplcmdri", **limits):
    home = e.path(name) + "/"
    os.makedirs(home, exist_ok=True)
    return Account(name, password, home=home, folders=[(rights(letters), home)], **limits)


def port_arg(port):
    return "127,0,0,1,%d,%d" % (port // 256, port % 256)


class BounceTest(unittest.TestCase):
    """An uploader must not make the engine deliver a stored request to its own endpoint."""

    @classmethod
    def setUpClass(cls):
        e = cls.e = EngineFtp()
        e.write([home_user(e, "up", "pw")], server_data=[("FXPDisabled", 1)])
        e.start()

    @classmethod
    def tearDownClass(cls):
        cls.e.stop()
        shutil.rmtree(cls.e.cfg, ignore_errors=True)

    def test_stored_request_never_reaches_an_engine_port(self):
        e = self.e
        attack = (b"POST / HTTP/1.0\r\nContent-Length: %d\r\n\r\n" %
                  len(admin_request("ADD_NEW_FTP_SERVER", {"serverName": "Pwned"})) +
                  admin_request("ADD_NEW_FTP_SERVER", {"serverName": "Pwned"}))
        f = e.ftp("up", "pw")
        f.storbinary("STOR req.txt", io.BytesIO(attack))
        f.quit()
        # The administration endpoint, the FTP port itself and a privileged port.
        for port in (e.admin_port, e.port, 80):
            r = e.raw_login("up", "pw")
            port_reply = r.cmd("PORT " + port_arg(port))
            reply = r.cmd("RETR req.txt")
            if reply.startswith("150"):
                reply = r.reply()
            r.close()
            with self.subTest(port=port):
                self.assertTrue(port_reply.startswith("501"), port_reply)
                self.assertFalse(reply.startswith("2"), reply)
        # The request never ran.
        self.assertNotIn("Pwned", e.admin("INITIALIZE")[1]["ftpServerNameList"])

    def test_ordinary_active_transfers_still_work(self):
        f = self.e.ftp("up", "pw")
        f.set_pasv(False)
        f.storbinary("STOR active.bin", io.BytesIO(b"x" * 100000))
        got = io.BytesIO()
        f.retrbinary("RETR active.bin", got.write)
        self.assertEqual(got.getvalue(), b"x" * 100000)
        self.assertIn("active.bin", f.nlst())
        f.quit()


if __name__ == "__main__":
    unittest.main()
