"""What the real engine does with settings and signals an administrator gets wrong:
listening addresses and ports that are no address or port, a port taken, stray signals,
temporary files of interrupted saves, and the program's --version."""
import ftplib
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


class MissingAccountFileTest(unittest.TestCase):
    """A stored server whose account file vanished runs on without its accounts, and the
    start names the file once; servers whose files are there, or that have none yet (the
    engine's first run, a server just added), draw no such line."""

    @staticmethod
    def missing(output):
        return [line for line in output.splitlines() if "is missing" in line]

    def test_a_vanished_account_file_is_named_at_start_and_the_server_runs_on(self):
        e = EngineFtp()
        self.addCleanup(shutil.rmtree, e.cfg, True)
        home = e.path("home") + "/"
        os.makedirs(home)
        e.write([Account(name, "pw", home=home, folders=[(rights("gl"), home)]) for name in ("bob", "Frank")])
        e.start()
        self.addCleanup(e.stop)
        e.ftp("bob", "pw").quit()  # the file there: the accounts log in, nothing is named
        self.assertEqual(self.missing(e.output()), [], e.output())
        self.assertEqual(e.stop(), 0)
        accounts = os.path.join(e.cfg, "FTP - Main - usersgroups.ini")
        os.remove(accounts)
        rights_files = sorted(n for n in os.listdir(e.cfg) if n.endswith(".fcf"))
        e.start()  # the server answers all the same
        self.assertEqual(self.missing(e.output()),
                         ['BrisvelServerEngine: FTP server "Main": the account file %s is missing: the server runs '
                          "without stored accounts" % accounts], e.output())
        for name in ("bob", "Frank"):
            f = e.ftp()
            self.addCleanup(f.close)
            with self.assertRaises(ftplib.error_perm) as refused:
                f.login(name, "pw")
            self.assertTrue(str(refused.exception).startswith("530"), refused.exception)
        self.assertEqual(e.admin("GET_FTP_STATUS", {"serverName": "Main"})[1]["serverRunning"], "true")
        self.assertEqual(e.stop(), 0)
        self.assertEqual(sorted(n for n in os.listdir(e.cfg) if n.endswith(".fcf")), rights_files)

    def test_each_kind_names_its_own_account_file(self):
        for section, server, accounts in (("FTP Servers", "Default", "usersgroups.ini"),
                                          ("HTTP Servers", "Site", "HTTP - Site - usersgroups.ini")):
            with self.subTest(server=server):
                cfg = tempfile.mkdtemp(prefix="bvengine-")
                self.addCleanup(shutil.rmtree, cfg, True)
                other = "HTTP Servers" if section == "FTP Servers" else "FTP Servers"
                with Engine(config_dir=cfg, admin_port=free_port(),
                            ini="[ServerData]\nServerFirstRun=0\n[%s]\nCount=1\n0=%s\n[%s]\nCount=0\n"
                                % (section, server, other)) as eng:
                    self.assertEqual(eng.call("CHECK_CONNECTION")[1]["result"], "true")
                said = self.missing(eng.log())
                self.assertEqual(len(said), 1, eng.log())
                self.assertIn("the account file %s is missing" % os.path.join(cfg, accounts), said[0])

    def test_servers_without_files_yet_draw_no_line(self):
        # The first run on a new folder makes the "Default" servers; a server added on a
        # later run is stored by the request that adds it; the next start finds them all.
        cfg = tempfile.mkdtemp(prefix="bvengine-")
        self.addCleanup(shutil.rmtree, cfg, True)
        ports = "[ServerData]\nPort=%d\nUserSetServerIP=127.0.0.1\nWebServerPort=%d\nUserSetHTTPServerIP=127.0.0.1\n"
        runs = [Engine(config_dir=cfg, admin_port=free_port(), ini=ports % (free_port(), free_port()))]
        runs[0].stop()
        runs.append(Engine(config_dir=cfg))
        for kind in ("FTP", "HTTP"):
            self.assertEqual(runs[1].call("ADD_NEW_%s_SERVER" % kind, {"serverName": "Later"})[1]["result"], "true")
        runs[1].stop()
        runs.append(Engine(config_dir=cfg))
        self.assertEqual(runs[2].stop(), 0)
        log = runs[2].log()  # one log file, every run
        self.assertEqual(log.count("administration endpoint listening on"), 3, log)
        self.assertEqual(self.missing(log), [], log)
        for name in ("usersgroups.ini", "FTP - Later - usersgroups.ini", "HTTP - Default - usersgroups.ini",
                     "HTTP - Later - usersgroups.ini"):
            self.assertTrue(os.path.exists(os.path.join(cfg, name)), name)


class VersionTest(unittest.TestCase):
    def test_version(self):
        out = subprocess.run([engine_path(), "--version"], capture_output=True, timeout=30)
        self.assertEqual(out.returncode, 0)
        self.assertRegex(out.stdout.decode(), r"^BrisvelServerEngine \d+\.\d+\.\d+\S*\n$")


if __name__ == "__main__":
    unittest.main()
