"""What the real engine does with settings and signals an administrator gets wrong:
listening addresses and ports that are no address or port, a port taken, stray signals,
temporary files of interrupted saves, and the program's --version."""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import wait_until as wait_for  # noqa: E402
from bvengine import Engine, engine_path, free_port  # noqa: E402
from ftpserver_support import Account, EngineFtp, rights  # noqa: E402


def listening_ports(pid):
    """TCP ports the process listens on (from its own descriptors and /proc/net/tcp)."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        m = re.match(r"socket:\[(\d+)\]", target)
        if m:
            inodes.add(m.group(1))
    ports = set()
    with open("/proc/%d/net/tcp" % pid) as f:
        for line in f.readlines()[1:]:
            parts = line.split()
            if parts[3] == "0A" and parts[9] in inodes:  # LISTEN
                ports.add(int(parts[1].split(":")[1], 16))
    return ports



class FtpListenSettingsTest(unittest.TestCase):
    def run_server(self, data):
        e = EngineFtp()
        self.addCleanup(shutil.rmtree, e.cfg, True)
        home = e.path("bob") + "/"
        os.makedirs(home)
        e.write([Account("bob", "pw", home=home, folders=[(rights("gl"), home)])], server_data=data)
        # Started without waiting for the FTP port, which must not open.
        e.errfile = tempfile.TemporaryFile()
        e.proc = subprocess.Popen([engine_path(), "--config-dir", e.cfg], stdout=e.errfile, stderr=e.errfile)
        self.addCleanup(e.stop)  # also when a check fails before the test stops it
        self.assertTrue(wait_for(lambda: "listening on" in e.output(), timeout=60), e.output())
        return e

    def test_a_bad_address_or_port_is_refused_and_kept(self):
        cases = [(("UserSetServerIP", "::1"), '"::1" is no IPv4 address'),
                 (("UserSetServerIP", "127.0.0.300"), '"127.0.0.300" is no IPv4 address'),
                 (("UserSetServerIP", "localhost"), '"localhost" is no IPv4 address'),
                 (("Port", "31a879"), '"31a879" is no port'),
                 (("Port", "70000"), '"70000" is no port')]
        for (key, value), line in cases:
            with self.subTest(value=value):
                e = self.run_server([(key, value)])
                self.assertTrue(wait_for(lambda: line in e.output()), e.output())
                self.assertIn('FTP server "Main" not started', e.output())
                self.assertEqual(e.admin("GET_FTP_STATUS", {"serverName": "Main"})[1]["serverRunning"], "false")
                self.assertEqual(listening_ports(e.proc.pid), {e.admin_port})  # nothing wider, nothing else
                self.assertEqual(e.stop(), 0)
                with open(os.path.join(e.cfg, "FTP - Main - BVS.ini")) as f:
                    self.assertIn("%s=%s\n" % (key, value), f.read())

    def test_a_port_taken_is_reported_the_same_way(self):
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        self.addCleanup(taken.close)
        port = taken.getsockname()[1]
        e = self.run_server([("Port", port)])
        said = "cannot listen on 127.0.0.1:%d" % port
        self.assertTrue(wait_for(lambda: said in e.output()), e.output())
        self.assertEqual(e.admin("GET_FTP_STATUS", {"serverName": "Main"})[1]["serverRunning"], "false")
        # A restart while the port is still taken answers that the server does not serve.
        self.assertEqual(e.admin("RESTART_FTP_SERVER", {"serverName": "Main"})[1]["result"], "false")
        self.assertEqual(e.output().count(said), 2, e.output())
        self.assertEqual(e.admin("FTP_SERVER_ACTIVE", {"serverName": "Main"})[1]["result"], "false")
        taken.close()
        self.assertEqual(e.admin("RESTART_FTP_SERVER", {"serverName": "Main"})[1]["result"], "true")
        e.port = port
        f = e.ftp("bob", "pw")  # serving at once: the answer came once it listened
        self.assertEqual(f.pwd(), "/")
        f.quit()
        self.assertEqual(e.stop(), 0)


class AdminListenSettingsTest(unittest.TestCase):
    def test_a_bad_endpoint_address_or_port_stops_the_start(self):
        for ip, port, line in (("::1", str(free_port()), '"::1" is no IPv4 address'),
                               ("127.0.0.1", "3a879", '"3a879" is no port')):
            with self.subTest(ip=ip, port=port):
                cfg = tempfile.mkdtemp(prefix="bvengine-")
                self.addCleanup(shutil.rmtree, cfg, True)
                with open(os.path.join(cfg, "BrisvelServer.ini"), "w") as f:
                    f.write("[ServerData]\nServerFirstRun=0\n[FTP Servers]\nCount=0\n"
                            "[AdminServer]\nIP=%s\nPort=%s\n" % (ip, port))
                out = subprocess.run([engine_path(), "--config-dir", cfg], capture_output=True, timeout=30)
                self.assertEqual(out.returncode, 1)
                said = out.stderr.decode().splitlines()
                self.assertEqual(len(said), 1, said)  # one failure, one line
                self.assertIn("Unable to start Remote Admin Server on port %s: %s" % (port, line), said[0])


class ConfigFolderTest(unittest.TestCase):
    def test_a_folder_that_cannot_be_made_stops_the_start(self):
        tmp = tempfile.mkdtemp(prefix="bvengine-")
        self.addCleanup(shutil.rmtree, tmp, True)
        blocker = os.path.join(tmp, "a file")
        with open(blocker, "w") as f:
            f.write("x")
        for folder in (blocker, os.path.join(blocker, "cfg")):
            with self.subTest(folder=folder):
                out = subprocess.run([engine_path(), "--config-dir", folder], capture_output=True, timeout=30)
                self.assertEqual(out.returncode, 1, out.stderr)
                self.assertIn("cannot make the configuration folder %s/" % folder, out.stderr.decode())
                self.assertNotIn(b"listening", out.stderr)
        with open(blocker) as f:
            self.assertEqual(f.read(), "x")

    def test_a_folder_the_engine_cannot_write_stops_the_start(self):
        # Another user's folder, as the service's is to someone starting the engine by hand.
        cfg = tempfile.mkdtemp(prefix="bvengine-")
        self.addCleanup(shutil.rmtree, cfg, True)
        command = [engine_path(), "--config-dir", cfg]
        if os.geteuid() == 0:
            if not shutil.which("setpriv"):
                self.skipTest("no setpriv to run the engine as another user")
            os.chmod(cfg, 0o755)
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
        else:
            os.chmod(cfg, 0o500)
            self.addCleanup(os.chmod, cfg, 0o700)
        out = subprocess.run(command, capture_output=True, timeout=30)
        self.assertEqual(out.returncode, 1, out.stderr)
        self.assertIn("cannot use the configuration folder %s/ (Permission denied)" % cfg, out.stderr.decode())
        self.assertEqual(os.listdir(cfg), [])


class SignalsAndLeftoversTest(unittest.TestCase):
    def test_stray_signals_are_logged_and_ignored(self):
        with Engine(ini="[ServerData]\nServerFirstRun=0\n[FTP Servers]\nCount=0\n") as eng:
            for sig, said in ((signal.SIGHUP, "signal SIGHUP: log files are reopened"),
                              (signal.SIGUSR1, "signal SIGUSR1 ignored")):
                eng.proc.send_signal(sig)
                self.assertTrue(wait_for(lambda: said in eng.log()), eng.log())
            self.assertIsNone(eng.proc.poll())
            self.assertEqual(eng.call("CHECK_CONNECTION")[0], "CHECK_CONNECTION")
        self.assertEqual(eng.returncode, 0)  # SIGTERM still runs the orderly stop

    def test_temporary_files_of_interrupted_saves_are_removed_at_start(self):
        cfg = tempfile.mkdtemp(prefix="bvengine-")
        self.addCleanup(shutil.rmtree, cfg, True)
        leftovers = ["BrisvelServer.ini.tmp.Ab3dE9", "FTP - Main - usersgroups.ini.tmp4242.0",
                     "FTP - user - Main - bob.fcf.tmp17.3", "Index.diz-Main.tmp"]
        others = ["notes.txt.tmp.Ab3dE9", "mine.tmp", "keep.ini"]
        for name in leftovers + others:
            with open(os.path.join(cfg, name), "w") as f:
                f.write("x")
        with Engine(config_dir=cfg, ini="[ServerData]\nServerFirstRun=0\n[FTP Servers]\nCount=0\n") as eng:
            self.assertIn("removed 4 temporary file(s)", eng.log())
        names = set(os.listdir(cfg))
        self.assertFalse(set(leftovers) & names, names)
        self.assertTrue(set(others) <= names, names)


class VersionTest(unittest.TestCase):
    def test_version(self):
        out = subprocess.run([engine_path(), "--version"], capture_output=True, timeout=30)
        self.assertEqual(out.returncode, 0)
        self.assertRegex(out.stdout.decode(), r"^BrisvelServerEngine \d+\.\d+\.\d+\S*\n$")


if __name__ == "__main__":
    unittest.main()
