"""Log files administrators can find and rotate: file logging with no file named writes to
the default file beside the other logs and the start says where; SIGHUP makes every log
file open again, so a file logrotate renamed gives way to a new one of the old name, and a
new W3C file starts with its header as every W3C file does."""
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


def w3c_header(lines):
    """The W3C header's four lines at the start of lines, or what stands there."""
    names = [ln.split(":", 1)[0] for ln in lines[:4]]
    return names == ["#Software", "#Version", "#Date", "#Fields"], lines[:4]


def lines_of(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace").split("\r\n")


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
        self.assertTrue(*w3c_header(lines_of(log)))
        os.rename(log, log + ".1")  # as logrotate does (its "create" leaves an empty file),
        open(log, "wb").close()     # then its postrotate signal
        rotated = size(log + ".1")
        web.proc.send_signal(signal.SIGHUP)
        self.assertTrue(wait_until(lambda: "SIGHUP" in web.output()), web.output())
        self.assertEqual(web.get("/b.txt")[0], 200)
        self.assertTrue(wait_until(lambda: os.path.exists(log) and b"/b.txt" in open(log, "rb").read(), timeout=20),
                        web.output())
        self.assertEqual(size(log + ".1"), rotated)
        lines = lines_of(log)
        self.assertTrue(*w3c_header(lines))
        self.assertIn("/b.txt", lines[4])  # the header once, then the request's line
        self.assertIsNone(web.proc.poll())  # still serving

    def test_sighup_starts_a_new_ftp_w3c_file_with_its_header(self):
        e = EngineFtp()
        self.addCleanup(e.finish)
        home = e.path("bob") + "/"
        os.makedirs(home)
        log = os.path.join(e.cfg, "logs", "ftp-w3c.log")
        e.write([Account("bob", "pw", home=home, folders=[(rights("gl"), home)])],
                server_data=[("LogMode", 2), ("FileLoggingEnabled", 1), ("LogFilePathELFF", log)])
        e.start()

        def session():
            f = ftplib.FTP()
            f.connect("127.0.0.1", e.port, timeout=10)
            f.login("bob", "pw")
            f.quit()  # its line is the session's last
            self.assertTrue(wait_until(lambda: os.path.exists(log) and b"QUIT" in open(log, "rb").read(),
                                       timeout=20), e.output())

        session()
        self.assertTrue(*w3c_header(lines_of(log)))
        os.rename(log, log + ".1")  # logrotate without "create": the file is gone
        rotated = size(log + ".1")
        e.proc.send_signal(signal.SIGHUP)
        self.assertTrue(wait_until(lambda: "SIGHUP" in e.output()), e.output())
        session()
        lines = lines_of(log)
        self.assertTrue(*w3c_header(lines))
        self.assertEqual(sum(ln.startswith("#Fields") for ln in lines), 1, lines)
        self.assertEqual(size(log + ".1"), rotated)


if __name__ == "__main__":
    unittest.main()
