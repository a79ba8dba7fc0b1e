"""Start, stop, endpoint moves and installation of the real engine program."""

import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from bvengine import Engine, admin_request, engine_path, free_port, parse_response  # noqa: E402


def read(path):
    with open(path, "rb") as f:
        return f.read()


def wait_listening(port, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def journal_stream(path):
    """The environment systemd gives a service whose standard error is the journal
    (JOURNAL_STREAM: the stream's device and inode), for the file at path."""
    open(path, "ab").close()
    st = os.stat(path)
    return {"JOURNAL_STREAM": "%d:%d" % (st.st_dev, st.st_ino)}


class Lifecycle(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bvengine-life-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_admin_port_taken(self):
        blocker = socket.socket()
        blocker.bind(("127.0.0.1", 0))
        blocker.listen(1)
        self.addCleanup(blocker.close)
        port = blocker.getsockname()[1]
        for journal in (False, True):
            with self.subTest(journal=journal):
                folder = tempfile.mkdtemp(dir=self.dir)
                env = journal_stream(os.path.join(folder, "engine-test.log")) if journal else None
                eng = Engine(folder, admin_port=port, start=False, env=env)
                ini_before = read(os.path.join(folder, "BrisvelServer.ini"))
                eng.start(expect_ready=False)
                code = eng.wait_exit()
                self.assertNotEqual(code, 0)
                # One failure, one line: what did not start, where, and why.
                lines = eng.log().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertRegex(lines[0], r"^%sBrisvelServerEngine: .* Error: Unable to start Remote Admin Server on "
                                 r"port %d: cannot listen on 127\.0\.0\.1:%d \(.*Address already in use\)$"
                                 % ("<3>" if journal else "", port, port))
                # nothing was saved: the main file is as it was, no administrators file appeared
                self.assertEqual(read(os.path.join(folder, "BrisvelServer.ini")), ini_before)
                self.assertFalse(os.path.exists(os.path.join(folder, "AdminServerUsers.ini")))

    def test_sigterm_stops_in_order_and_saves(self):
        servers = "[FTP Servers]\nCount=2\n0=Default\n1=Other\n"
        eng = Engine(self.dir, admin_port=free_port(), ini=servers)
        self.assertEqual(eng.call("CHECK_CONNECTION"), ("CHECK_CONNECTION", {"result": "true"}))
        self.assertEqual(eng.stop(), 0)
        self.assertIn("stopped", eng.log())
        main = read(os.path.join(self.dir, "BrisvelServer.ini")).decode()
        self.assertIn("ServerFirstRun=0", main)
        self.assertIn("Port=%d" % eng.port, main)
        # servers of a kind this engine cannot host yet stay listed as they were
        self.assertRegex(main, r"\[FTP Servers\]\nCount=2\n0=Default\n1=Other\n")
        users = os.path.join(self.dir, "AdminServerUsers.ini")
        self.assertIn("Users=root", read(users).decode())
        self.assertEqual(stat.S_IMODE(os.stat(users).st_mode), 0o600)
        # a second start finds the saved state and is no longer a first run
        eng2 = Engine(self.dir)
        self.assertEqual(eng2.port, eng.port)
        self.assertEqual(eng2.call("CHECK_CONNECTION")[0], "CHECK_CONNECTION")
        self.assertEqual(eng2.stop(), 0)

    def test_readiness_notified_once_the_endpoint_listens(self):
        notify_path = os.path.join(self.dir, "notify.sock")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        sock.bind(notify_path)
        sock.settimeout(15)
        self.addCleanup(sock.close)
        port = free_port()
        with open(os.path.join(self.dir, "BrisvelServer.ini"), "w") as f:
            f.write("[AdminServer]\nIP=127.0.0.1\nPort=%d\n" % port)
        env = dict(os.environ, NOTIFY_SOCKET=notify_path)
        proc = subprocess.Popen([engine_path(), "--config-dir", self.dir], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertIn(b"READY=1", sock.recv(4096))
            # ready means listening: the first connection is served at once
            socket.create_connection(("127.0.0.1", port), timeout=2).close()
            proc.send_signal(signal.SIGTERM)
            self.assertIn(b"STOPPING=1", sock.recv(4096))
            self.assertEqual(proc.wait(timeout=15), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    def test_legacy_root_password_taken_over(self):
        inverted = bytes(~b & 0xFF for b in b"s3cret")
        port = free_port()
        with open(os.path.join(self.dir, "BrisvelServer.ini"), "wb") as f:
            f.write(b"[AdminServer]\nIP=127.0.0.1\nPort=%d\nPassword=%s\n" % (port, inverted))
        eng = Engine(self.dir)
        try:
            self.assertNotIn("root has no password", eng.log())
            self.assertEqual(eng.call("CHECK_CONNECTION")[0], "ERROR")
            self.assertEqual(eng.call("CHECK_CONNECTION", password="s3cret")[0], "CHECK_CONNECTION")
        finally:
            self.assertEqual(eng.stop(), 0)
        main = read(os.path.join(self.dir, "BrisvelServer.ini"))
        self.assertIn(b"Password=\n", main)
        self.assertIn(b"root-Password=" + inverted, read(os.path.join(self.dir, "AdminServerUsers.ini")))

    def test_endpoint_moves_after_answering(self):
        eng = Engine(self.dir, admin_port=free_port())
        try:
            old, new = eng.port, free_port()
            conn = eng.connection()
            kind, data = eng.call("CHANGE_ADMIN_SETTINGS", {"ip": "127.0.0.1", "listeningPort": new}, conn=conn)
            self.assertEqual((kind, data), ("CHANGE_ADMIN_SETTINGS", {"result": "true"}))
            self.assertTrue(wait_listening(new))
            # the connection that asked stays usable; the old port no longer listens
            self.assertEqual(eng.call("CHECK_CONNECTION", conn=conn)[0], "CHECK_CONNECTION")
            conn.close()
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", old), timeout=2).close()
            eng.port = new
            self.assertEqual(eng.call("CHECK_CONNECTION")[0], "CHECK_CONNECTION")
            self.assertIn("Port=%d" % new, read(os.path.join(self.dir, "BrisvelServer.ini")).decode())

            # a move to a port that is taken falls back to the current one
            blocker = socket.socket()
            blocker.bind(("127.0.0.1", 0))
            blocker.listen(1)
            self.addCleanup(blocker.close)
            kind, _ = eng.call("CHANGE_ADMIN_SETTINGS",
                               {"ip": "127.0.0.1", "listeningPort": blocker.getsockname()[1]})
            self.assertEqual(kind, "CHANGE_ADMIN_SETTINGS")
            time.sleep(0.3)
            self.assertEqual(eng.call("CHECK_CONNECTION")[0], "CHECK_CONNECTION")
            self.assertIn("Port=%d" % new, read(os.path.join(self.dir, "BrisvelServer.ini")).decode())

            # a field left empty would leave the endpoint where it is: refused, nothing moves
            other = free_port()
            for ip, port in (("", other), ("127.0.0.1", ""), ("", "")):
                with self.subTest(ip=ip, listeningPort=port):
                    self.assertEqual(eng.call("CHANGE_ADMIN_SETTINGS", {"ip": ip, "listeningPort": port}),
                                     ("WARNING_TYPE", {"warningMessage": "Invalid input!"}))
                    self.assertEqual(eng.call("CHECK_CONNECTION")[0], "CHECK_CONNECTION")
            self.assertFalse(wait_listening(other, timeout=0.5))
            self.assertIn("Port=%d" % new, read(os.path.join(self.dir, "BrisvelServer.ini")).decode())
        finally:
            self.assertEqual(eng.stop(), 0)

    def test_install_writes_and_enables_unit(self):
        # The unit names the installed program, never the build tree.
        out = subprocess.run([engine_path(), "--install", "--unit-dir", os.path.join(self.dir, "none")],
                             capture_output=True, timeout=30)
        self.assertEqual(out.returncode, 1)
        self.assertIn(b"runs from its build tree", out.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "none")))
        prefix = os.path.join(self.dir, "usr")
        build = os.path.dirname(os.path.dirname(engine_path()))
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, capture_output=True, timeout=120)
        installed = os.path.join(prefix, "sbin", "BrisvelServerEngine")
        self.assertTrue(os.path.exists(os.path.join(prefix, "lib", "brisvel", "libGeolocus.so")))
        unit_dir = os.path.join(self.dir, "units")
        users_dir = os.path.join(self.dir, "sysusers.d")
        cfg = os.path.join(self.dir, "my cfg 100%")  # quoted and escaped in the unit
        rotate_dir = os.path.join(self.dir, "logrotate.d")
        for _ in range(2):  # a second install succeeds too
            out = subprocess.run([installed, "--install", "--config-dir", cfg, "--unit-dir", unit_dir,
                                  "--sysusers-dir", users_dir, "--logrotate-dir", rotate_dir],
                                 capture_output=True, timeout=30)
            self.assertEqual(out.returncode, 0, out.stderr)
        unit = read(os.path.join(unit_dir, "BVService.service")).decode()
        self.assertIn("Description=Quillmark Brisvel FTP/Web Server\n", unit)
        self.assertIn("Type=notify\n", unit)
        self.assertIn('ExecStart=%s --config-dir %s\n' % (installed, '"%s"' % cfg.replace("%", "%%")), unit)
        for line in ("User=brisvel", "Group=brisvel", "NoNewPrivileges=yes", "ProtectSystem=full",
                     "PrivateTmp=yes", "CapabilityBoundingSet=CAP_NET_BIND_SERVICE", "UMask=0022"):
            self.assertIn(line + "\n", unit)
        self.assertNotIn("StateDirectory", unit)  # not a folder below /var/lib
        self.assertEqual(read(os.path.join(users_dir, "brisvel.conf")).decode(),
                         'u brisvel - "Quillmark Brisvel FTP/Web Server" -\n')
        link = os.path.join(unit_dir, "multi-user.target.wants", "BVService.service")
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.path.realpath(link), os.path.realpath(os.path.join(unit_dir, "BVService.service")))
        # By default the service keeps its configuration in /var/lib/brisvel, made by systemd.
        subprocess.run([installed, "--install", "--unit-dir", unit_dir, "--sysusers-dir", users_dir,
                        "--logrotate-dir", rotate_dir], check=True, capture_output=True, timeout=30)
        unit = read(os.path.join(unit_dir, "BVService.service")).decode()
        self.assertIn("ExecStart=%s --config-dir /var/lib/brisvel\n" % installed, unit)
        self.assertIn("StateDirectory=brisvel\n", unit)
        self.assertIn("/var/lib/brisvel\n", read(os.path.join(users_dir, "brisvel.conf")).decode())
        self.assertEqual(subprocess.run([installed, "--version"], capture_output=True, timeout=30).returncode, 0)


class JournalTest(unittest.TestCase):
    """Under systemd the journal reads each line's level from its start ("<3>" error,
    "<4>" warning, "<6>" info); anywhere else the lines stand as they are."""

    def run_engine(self, stream):
        cfg = tempfile.mkdtemp(prefix="bvengine-journal-")
        self.addCleanup(shutil.rmtree, cfg, True)
        log = os.path.join(cfg, "engine-test.log")
        env = {"journal": lambda: journal_stream(log),
               "inherited": lambda: journal_stream(os.path.join(cfg, "the parent's journal")),
               "none": lambda: None}[stream]()
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        self.addCleanup(taken.close)
        with open(os.path.join(cfg, "BrisvelServer.ini"), "w") as f:
            f.write("[ServerData]\nServerFirstRun=0\n[AdminServer]\nIP=127.0.0.1\nPort=%d\nAdress=10.0.0.1\n"
                    "[FTP Servers]\nCount=1\n0=Main\n[HTTP Servers]\nCount=0\n" % free_port())
        with open(os.path.join(cfg, "FTP - Main - BVS.ini"), "w") as f:
            f.write("[ServerData]\nPort=%d\nUserSetServerIP=127.0.0.1\nStartServerOnNextRun=1\n"
                    % taken.getsockname()[1])
        with open(os.path.join(cfg, "FTP - Main - usersgroups.ini"), "w") as f:
            f.write("[Usernames]\nUserCount=0\n")
        eng = Engine(cfg, start=False, env=env).start()
        self.assertEqual(eng.stop(), 0)
        return eng.log().splitlines(), taken.getsockname()[1]

    def test_each_line_carries_its_level_only_when_standard_error_is_the_journal(self):
        for stream in ("journal", "inherited", "none"):
            with self.subTest(stream=stream):
                lines, taken = self.run_engine(stream)
                expected = [("<3>", 'FTP server "Main" not started: cannot listen on 127.0.0.1:%d' % taken),
                            ("<4>", 'warning: BrisvelServer.ini line 6: key "Adress" in [AdminServer]'),
                            ("<4>", "warning: root has no password"),
                            ("<6>", "administration endpoint listening on"),
                            ("<6>", "stopped")]
                mark = stream == "journal"
                for level, text in expected:
                    said = [line for line in lines if ("BrisvelServerEngine: " + text) in line]
                    self.assertEqual(len(said), 1, (text, lines))
                    self.assertTrue(said[0].startswith((level if mark else "") + "BrisvelServerEngine: " + text),
                                    (said[0], lines))
                for line in lines:  # every line, each with a level of its own under the journal
                    if mark:
                        self.assertRegex(line, r"^<[346]>BrisvelServerEngine: ")
                    else:
                        self.assertRegex(line, r"^BrisvelServerEngine: ")


if __name__ == "__main__":
    unittest.main()
