"""What the engine may not read is refused as such, with a line in the server's log, on
the real web and FTP servers: a file answers 403 (web) or 550 (FTP, never "File not
found"), a folder 403 or 550 (never an empty listing).

Files of mode 000 are unreadable only without CAP_DAC_OVERRIDE: run as root, the engine
is started under setpriv with that capability (and CAP_DAC_READ_SEARCH) dropped."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from ftpserver_support import Account as FtpAccount, EngineFtp, rights, without_capabilities  # noqa: E402
from webserver_support import Domain, EngineWeb, Folder  # noqa: E402

def lock_tree(root):
    """A readable file, an unreadable file and an unreadable folder below root."""
    with open(os.path.join(root, "ok.txt"), "wb") as f:
        f.write(b"ok\n")
    with open(os.path.join(root, "locked.txt"), "wb") as f:
        f.write(b"locked\n")
    os.makedirs(os.path.join(root, "lockeddir"))
    with open(os.path.join(root, "lockeddir", "inside.txt"), "wb") as f:
        f.write(b"inside\n")
    os.chmod(os.path.join(root, "locked.txt"), 0)
    os.chmod(os.path.join(root, "lockeddir"), 0)


def read_log(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


class Unreadable(unittest.TestCase):
    def setUp(self):
        self.wrap = without_capabilities("dac_override", "dac_read_search")
        if self.wrap is None:
            self.skipTest("running as root without setpriv: every file is readable")

    def test_web(self):
        web = EngineWeb()
        home = web.folder("www")
        lock_tree(home)
        log = os.path.join(web.cfg, "web.log")
        web.write(domains=[Domain("Default", home, paths=[Folder(home, {"Guest": "--d--il"})],
                                  settings={"HTTPLogMode": 1, "FileLoggingEnabled": 1, "HTTPLogFile": log})])
        try:
            web.start(wrap=self.wrap)
            self.assertEqual(web.get("/ok.txt")[0], 200)  # the engine still reads what it may
            for path in ("/locked.txt", "/lockeddir/"):
                for method in ("GET", "HEAD"):
                    status, _, body = web.get(path, method=method)
                    self.assertEqual(status, 403, (method, path))
                    self.assertNotIn(b"inside.txt", body)
        finally:
            web.stop()
        text = read_log(log)
        self.assertIn("cannot read " + os.path.join(home, "locked.txt"), text)
        self.assertIn("cannot read " + os.path.join(home, "lockeddir"), text)

    def test_ftp(self):
        e = EngineFtp()
        home = e.path("bob")
        os.makedirs(home)
        lock_tree(home)
        log = os.path.join(e.cfg, "ftp.log")
        e.write([FtpAccount("bob", "pw", home=home + "/", folders=[(rights("gplcmdri"), home + "/")])],
                server_data=[("LogMode", 1), ("FileLoggingEnabled", 1), ("LogFilePath", log)])
        try:
            e.start(wrap=self.wrap)
            r = e.raw_login("bob", "pw")
            for command in ("RETR locked.txt", "LIST lockeddir", "NLST lockeddir/", "MLSD lockeddir"):
                reply, got = r.transfer(command)
                self.assertTrue(reply.startswith("550 "), (command, reply))
                self.assertIn("Permission denied", reply)
                self.assertEqual(got, b"")
            r.close()
        finally:
            e.stop()
        text = read_log(log)
        self.assertIn('cannot read "locked.txt": Permission denied', text)
        self.assertIn('cannot read "lockeddir": Permission denied', text)


if __name__ == "__main__":
    unittest.main()
