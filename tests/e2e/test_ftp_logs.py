"""FTP server logs: the own text lines (mode 1), the W3C lines (mode 2), escaping of
client texts, and rotation of a file whose age is due, against the real engine."""
import ftplib
import glob
import os
import re
import shutil
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from ftpserver_support import SERVER, Account, EngineFtp, rights  # noqa: E402

STAMP1 = r"\d\d-\d\d-\d{4} \d\d:\d\d:\d\d"
STAMP2 = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"


def read_lines(path):
    with open(path, "rb") as fh:
        data = fh.read().decode("utf-8", "replace")
    assert data.endswith("\r\n") or not data, repr(data[-20:])
    return data.split("\r\n")[:-1] if data else []


def engine_with_log(mode, extra=(), old_log_age_hours=None, folders=(), **limits):
    """folders: more (rights, name under bob's home) entries of bob; limits: his limits."""
    e = EngineFtp()
    home = e.path("bob") + "/"
    os.makedirs(home)
    for _, name in folders:
        os.makedirs(home + name)
    logs = os.path.join(e.cfg, "logs")
    os.makedirs(logs)
    log = os.path.join(logs, "ftp.log")
    data = [("LogMode", mode), ("FileLoggingEnabled", 1),
            ("LogFilePath" if mode == 1 else "LogFilePathELFF", log)] + list(extra)
    entries = [(rights("gplcmdri"), home)] + [(r, home + name + "/") for r, name in folders]
    e.write([Account("bob", "secret", home=home, folders=entries, change_password=True, **limits)],
            server_data=data)
    if old_log_age_hours is not None:
        with open(log, "wb") as fh:
            fh.write(b"old line\r\n")
        past = time.time() - old_log_age_hours * 3600
        os.utime(log, (past, past))
    return e, log


def session(e):
    """A short session with texts that try to shift or forge log lines."""
    r = e.raw()
    r.reply()
    r.cmd("USER bob")
    r.cmd("PASS secret")
    r.cmd("CHPWD n3w-secret")  # a password: masked like PASS's
    r.cmd("MKD my folder")
    r.cmd("DELE evil\x1b[2J name")  # control character: refused, written escaped
    r.cmd("CWD nowhere")
    r.cmd("QUIT")
    r.closed()


class LogCase(unittest.TestCase):
    def logged_session(self, mode, extra=(), client=session, **options):
        """Runs client(engine) (default: session()) on an engine logging in `mode` (options:
        those of engine_with_log); the lines of its log file."""
        e, log = engine_with_log(mode, extra, **options)
        try:
            e.start()
            client(e)
        finally:
            self.assertEqual(e.stop(), 0)
        lines = read_lines(log)
        shutil.rmtree(e.cfg, ignore_errors=True)
        return lines


class Mode1LogTest(LogCase):
    def test_own_text_lines(self):
        lines = self.logged_session(1)
        text = "\n".join(lines)
        tag = r" \(127\.0\.0\.1\) : \d+"  # the tag begins with its own blank
        where_in = r" \[127\.0\.0\.1 <- " + tag + r" \(" + STAMP1 + r"\)\]"
        where_out = r" \[127\.0\.0\.1 -> " + tag + r" \(" + STAMP1 + r"\)\]"
        expected = [
            r"! FTP server started \(" + STAMP1 + r"\)",
            "! " + tag + r" \(-\) connected\.\.",
            r"< USER bob" + where_in,
            r"> 331 Password required for bob\." + where_out,
            r"< PASS \*\*\*\*\*\*\*\*" + where_in,
            r'! 127\.0\.0\.1 User "bob" is authenticated',
            r"> 230 User bob has successfully logged in\." + where_out,
            r"< CHPWD \*\*\*\*\*\*\*\*" + where_in,
            r"> 252 Password successfully changed\." + where_out,
            r"< MKD my%20folder" + where_in,
            r'> 257 "my folder": folder created\.' + where_out,
            r"< DELE evil%1B%5B2J%20name" + where_in,
            r"> 501 Invalid Parameter" + where_out,
            r"< CWD nowhere" + where_in,
            r"> 599 No such directory\." + where_out,
            r"< QUIT " + where_in,
            r"> 221 Good Bye!" + where_out,
            "! " + tag + " disconnected",
        ]
        # The start probe of the test harness connects first; skip its lines. Its
        # "disconnected" comes from another worker and may land anywhere among ours.
        start = next(i for i, l in enumerate(lines) if l.startswith("< USER bob"))
        port = re.search(r"\) : (\d+) \(", lines[start]).group(1)
        probe_end = re.compile(r"^!  \(127\.0\.0\.1\) : (?!%s )\d+ disconnected$" % port)
        ours = [l for l in lines[start:] if not probe_end.match(l)]
        self.assertRegex(lines[0], expected[0])
        self.assertTrue(any(re.search(expected[1], l) for l in lines[1:start]), lines[:start])
        got = ours[:len(expected) - 2]
        self.assertEqual(len(got), len(expected) - 2, ours)
        for pattern, line in zip(expected[2:], got):
            self.assertRegex(line, "^" + pattern + "$")
        self.assertRegex(ours[-1], r" : %s disconnected$" % port)
        self.assertNotIn("\x1b", text)
        self.assertNotIn("secret", text)
        self.assertNotIn("n3w", text)

    def test_refused_login_line_cannot_forge_lines(self):
        e, log = engine_with_log(1)
        try:
            e.start()
            r = e.raw()
            r.reply()
            # A control character in a parameter is refused before anything acts on it.
            self.assertEqual(r.cmd("USER ghost\r! forged line"), "501 Invalid Parameter")
            r.cmd("USER ghost name")
            r.cmd("PASS x")
            r.cmd("QUIT")
            r.closed()
        finally:
            e.stop()
        lines = read_lines(log)
        shutil.rmtree(e.cfg, ignore_errors=True)
        self.assertFalse(any(l.startswith("! forged") for l in lines), lines)
        rejected = [l for l in lines if "is rejected due to" in l]
        self.assertEqual(len(rejected), 1, lines)
        self.assertRegex(rejected[0], r'User "ghost name" is rejected due to : 530 Login incorrect\.$')
        self.assertTrue(any(l.startswith("< USER ghost%0D!%20forged%20line [") for l in lines), lines)


class W3CLogTest(LogCase):
    def test_header_and_lines(self):
        lines = self.logged_session(2, [("LogField %d" % i, 1) for i in range(22)])
        self.assertEqual(lines[0], "#Software: Quillmark Brisvel Server")
        self.assertEqual(lines[1], "#Version: 1.0")
        self.assertRegex(lines[2], "^#Date: " + STAMP2 + "$")
        self.assertTrue(lines[3].startswith("#Fields: ") and lines[3].endswith(" "), lines[3])
        fields = lines[3][len("#Fields: "):].split()
        self.assertEqual(len(fields), 22)
        self.assertEqual(fields[:5], ["date", "time", "c-ip", "c-port", "cs-username"])
        rows = []
        for l in lines[4:]:
            self.assertTrue(l.endswith(" "), l)
            values = l[:-1].split(" ")
            self.assertEqual(len(values), len(fields), l)  # no value shifts a field
            rows.append(dict(zip(fields, values)))
        bob = [r for r in rows if r.get("cs-uri-stem") in ("USER", "PASS", "CHPWD", "MKD", "DELE", "CWD", "QUIT")]
        got = [(r["cs-uri-stem"], r.get("cs-uri-query"), r.get("sc-status"), r.get("cs-username")) for r in bob]
        self.assertEqual(got[-7:], [
            ("USER", "bob", "331", "bob"),
            ("PASS", "********", "230", "bob"),
            ("CHPWD", "********", "252", "bob"),
            ("MKD", "my+folder", "257", "bob"),
            ("DELE", "evil%1B[2J+name", "501", "bob"),
            ("CWD", "nowhere", "599", "bob"),
            ("QUIT", "-", "221", "bob"),
        ])
        for r in bob:
            self.assertEqual(r.get("c-ip"), "127.0.0.1")
            self.assertEqual(r.get("s-sitename", SERVER), SERVER)


def w3c_rows(lines):
    fields = [l.split()[1:] for l in lines if l.startswith("#Fields: ")][-1]
    return [dict(zip(fields, l.split())) for l in lines if not l.startswith("#")]


class FailedDataLogTest(LogCase):
    """Listings refused with "451" and an upload cut by the client leave their lines."""

    def run_engine(self, mode, client):
        return self.logged_session(mode, [("LogField %d" % i, 1) for i in (10, 11, 12, 14, 15)], client,
                                   folders=[(rights("g"), "locked")], up_rate=16384)

    def refused_listings(self, e):
        f = e.ftp("bob", "secret")
        for command in ("LIST locked", "NLST locked", "MLSD locked"):
            with self.assertRaises(ftplib.error_temp) as cm:
                f.retrlines(command, lambda l: None)
            self.assertEqual(str(cm.exception), "451 No permission.")
        f.quit()

    def test_refused_listing_is_a_failed_transfer_in_both_forms(self):
        lines = self.run_engine(1, self.refused_listings)
        closed = [l for l in lines if l.endswith(" Data session closed. Error #10000")]
        self.assertEqual(len(closed), 3, lines)
        self.assertFalse([l for l in lines if l.startswith("> 451")], lines)
        rows = [r for r in w3c_rows(self.run_engine(2, self.refused_listings))
                if r.get("cs-uri-stem") in ("LIST", "NLST", "MLSD")]
        self.assertEqual([(r["cs-uri-stem"], r["cs-uri-query"], r["sc-status"], r["sc-bytes"], r["cs-bytes"])
                          for r in rows],
                         [(k, "locked", "500", "0", "0") for k in ("LIST", "NLST", "MLSD")])

    def test_upload_reset_by_the_client_logs_the_receive_error(self):
        def cut_upload(e):
            r = e.raw_login("bob", "secret")
            reply = r.cmd("PASV")
            nums = reply[reply.index("(") + 1:reply.index(")")].split(",")
            data = socket.create_connection(("127.0.0.1", int(nums[4]) * 256 + int(nums[5])), timeout=15)
            self.assertTrue(r.cmd("STOR cut.bin").startswith("150"))
            # The speed limit holds the server after its first block; the reset comes
            # while it waits, behind bytes it has not read yet.
            data.sendall(b"x" * 200_000)
            time.sleep(0.3)
            data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            data.close()
            self.assertTrue(r.reply().startswith("426"))
            r.cmd("QUIT")
            r.close()

        lines = self.run_engine(1, cut_upload)
        self.assertTrue([l for l in lines if re.search(r" Data received\. Error #10054$", l)], lines)
        self.assertTrue([l for l in lines if re.search(r" Data session closed\. Error #10054$", l)], lines)


class RotationTest(unittest.TestCase):
    def test_rotates_when_due_and_not_before(self):
        for mode in (1, 2):
            with self.subTest(mode=mode):
                # Rotation after 1 hour: a file last written 2 hours ago rotates with the first line.
                e, log = engine_with_log(mode, [("LogFileRotationHour", 1)], old_log_age_hours=2)
                try:
                    e.start()
                    session(e)
                finally:
                    self.assertEqual(e.stop(), 0)
                self.assertEqual(read_lines(log), ["old line"])  # the old file is left as it was
                base = log if mode == 1 else log[:-len(".log")]
                rotated = glob.glob(glob.escape(base) + "@*.log")
                self.assertEqual(len(rotated), 1, os.listdir(os.path.dirname(log)))
                stamp = rotated[0][len(base) + 1:-len(".log")]
                self.assertRegex(stamp, r"^\d\d-\d\d-\d{4}-\d\d-\d\d-\d\d$" if mode == 1
                                 else r"^\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d$")
                lines = read_lines(rotated[0])
                if mode == 1:
                    self.assertTrue(lines[0].startswith("! FTP server started"), lines[:2])
                else:
                    self.assertEqual(lines[0], "#Software: Quillmark Brisvel Server")
                    self.assertEqual(sum(1 for l in lines if l.startswith("#Fields: ")), 1)
                # The new name is kept with the server's settings.
                with open(os.path.join(e.cfg, "FTP - %s - BVS.ini" % SERVER), "rb") as fh:
                    ini = fh.read().decode("utf-8", "replace")
                key = "LogFilePath" if mode == 1 else "LogFilePathELFF"
                self.assertIn("%s=%s" % (key, rotated[0]), ini)
                self.assertIn("LogCounter=" + stamp, ini)
                shutil.rmtree(e.cfg, ignore_errors=True)
        # A file written 30 minutes ago is not due yet.
        e, log = engine_with_log(1, [("LogFileRotationHour", 1)], old_log_age_hours=0.5)
        try:
            e.start()
            session(e)
        finally:
            e.stop()
        self.assertEqual(glob.glob(glob.escape(log) + "@*"), [])
        self.assertEqual(read_lines(log)[0], "old line")
        self.assertTrue(any(re.match(r"^! FTP server started", l) for l in read_lines(log)))
        shutil.rmtree(e.cfg, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
