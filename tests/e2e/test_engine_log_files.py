"""Log files administrators can find and rotate: file logging with no file named writes to
the default file beside the other logs and the start says where; SIGHUP makes every log
file open again, so a file logrotate renamed gives way to a new one of the old name."""
import ftplib
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import wait_until  # noqa: E402
from ftpserver_support import Account, EngineFtp, rights  # noqa: E402
from webserver_support import Domain, EngineWeb  # noqa: E402


def size(path):
    return os.path.getsize(path) if os.path.exists(path) else -1


class LogFilesTest(unittest.TestCase):
    def test_no_file_name_logs_to_the_default_file(self):
        e = EngineFtp()
        self.addCleanup(e.finish)
        home = e.path("bob") + "/"
        os.makedirs(home)
        e.write([Account("bob", "pw", home=home, folders=[(rights("gl"), home)])],
                server_data=[("LogMode", 1), ("FileLoggingEnabled", 1), ("LogFilePath", "")])
        e.start()
        default = os.path.join(e.cfg, "logs", "FTP-Main.log")
        self.assertIn('FTP server "Main": file logging is on and names no log file: logging to ' + default,
                      e.output())
        f = ftplib.FTP()
        f.connect("127.0.0.1", e.port, timeout=10)
        f.login("bob", "pw")
        f.quit()
        self.assertTrue(wait_until(lambda: b"User \"bob\" is authenticated" in open(default, "rb").read()
                                   if os.path.exists(default) else False, timeout=20))

    def test_sighup_reopens_every_log_file(self):
        web = EngineWeb()
        self.addCleanup(web.finish)
        home = web.folder("www")
        for name in ("a.txt", "b.txt"):
            with open(os.path.join(home, name), "w") as f:
                f.write(name)
        web.write(domains=[Domain("Default", home, settings={"HTTPLogMode": 2, "FileLoggingEnabled": 1,
                                                            "HTTPLogFileELFF": ""})])
        web.start()
        log = os.path.join(web.cfg, "logs", "HTTP-Main-Default-ELFF.log")
        self.assertIn("file logging is on and names no log file: logging to " + log, web.output())
        self.assertEqual(web.get("/a.txt")[0], 200)
        self.assertTrue(wait_until(lambda: b"/a.txt" in open(log, "rb").read() if os.path.exists(log) else False,
                                   timeout=20))
        os.rename(log, log + ".1")  # as logrotate does, then its postrotate signal
        rotated = size(log + ".1")
        web.proc.send_signal(signal.SIGHUP)
        self.assertTrue(wait_until(lambda: "SIGHUP" in web.output()), web.output())
        self.assertEqual(web.get("/b.txt")[0], 200)
        self.assertTrue(wait_until(lambda: os.path.exists(log) and b"/b.txt" in open(log, "rb").read(), timeout=20),
                        web.output())
        self.assertEqual(size(log + ".1"), rotated)
        self.assertIsNone(web.proc.poll())  # still serving


if __name__ == "__main__":
    unittest.main()
