"""The install as a package would ship it: cmake --install into a temporary DESTDIR (the
README's command otherwise as written) installs stripped programs with their debug data
beside them, then the installed engine serves its listing pages' pictures from where it
was installed, keeps its configuration in the service's folder (never beside itself) when
no folder is named, and --install writes a unit, a service user and a log rotation that
their own tools accept."""
import http.client
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import wait_until  # noqa: E402
from bvengine import engine_path, free_port  # noqa: E402

BUILD = os.path.dirname(os.path.dirname(engine_path()))
PREFIX = "/usr/local"


def get(port, path):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        c.request("GET", path)
        r = c.getresponse()
        return r.status, r.getheader("Content-Type"), r.read()
    except OSError:
        return 0, None, b""
    finally:
        c.close()


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dest = tempfile.mkdtemp(prefix="bv-install-")
        subprocess.run(["cmake", "--install", BUILD], env=dict(os.environ, DESTDIR=cls.dest), check=True,
                       capture_output=True, timeout=300)
        cls.root = cls.dest + PREFIX

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dest, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def test_everything_built_is_installed(self):
        files = ["sbin/BrisvelServerEngine", "lib/brisvel/libGeolocus.so", "lib/brisvel/isapi/libSampleExtension.so",
                 "include/BvIsapi.h", "share/brisvel/isapi/SampleExtension.c", "share/man/man8/BrisvelServerEngine.8",
                 "lib/systemd/system/BVService.service", "lib/sysusers.d/brisvel.conf", "etc/logrotate.d/brisvel"]
        files += ["share/brisvel/icons/%s.gif" % n for n in ("folder", "binary", "image", "movie", "sound", "text")]
        if os.path.exists(os.path.join(BUILD, "bin", "BrisvelServerGUI")):  # the desktop program was built
            files += ["bin/BrisvelServerGUI", "bin/Vozoraze3", "share/applications/BrisvelServerGUI.desktop",
                      "share/icons/hicolor/64x64/apps/BrisvelServerGUI.png"]
            with open(self.path("share/applications/BrisvelServerGUI.desktop")) as f:
                entry = f.read()
            self.assertIn("\nExec=BrisvelServerGUI\n", entry)
            self.assertIn("\nIcon=BrisvelServerGUI\n", entry)
        for name in files:
            self.assertTrue(os.path.isfile(self.path(name)), name)
        with open(self.path("lib/systemd/system/BVService.service")) as f:
            unit = f.read()
        self.assertIn("ExecStart=%s/sbin/BrisvelServerEngine --config-dir /var/lib/brisvel\n" % PREFIX, unit)
        self.assertIn("\nExecReload=/bin/kill -HUP $MAINPID\n", unit)  # systemctl reload: logs reopened
        page = subprocess.run(["man", "-l", self.path("share/man/man8/BrisvelServerEngine.8")], capture_output=True,
                              timeout=60, env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"))
        self.assertEqual(page.returncode, 0, page.stderr)
        for option in (b"--config-dir", b"--install", b"--logrotate-dir", b"SIGHUP", b"CHANGE_ADMIN_PASSWORD"):
            self.assertIn(option, page.stdout.replace(b"\xe2\x80\x90", b"-"))

    def test_programs_are_installed_stripped_with_their_debug_data_beside_them(self):
        if not shutil.which("readelf"):
            self.skipTest("no readelf")
        programs = ["sbin/BrisvelServerEngine", "lib/brisvel/libGeolocus.so", "lib/brisvel/isapi/libSampleExtension.so"]
        if os.path.exists(os.path.join(BUILD, "bin", "BrisvelServerGUI")):
            programs += ["bin/BrisvelServerGUI", "bin/Vozoraze3"]

        def sections(path):
            out = subprocess.run(["readelf", "-S", "-W", path], capture_output=True, check=True, timeout=60).stdout
            return set(re.findall(rb"\] (\.\S+)", out))

        for name in programs:
            with self.subTest(program=name):
                path = self.path(name)
                got = sections(path)
                self.assertFalse({b".symtab", b".debug_info", b".debug_line"} & got, got)
                self.assertIn(b".gnu_debuglink", got)
                folder, base = os.path.split(path)
                debug = os.path.join(folder, ".debug", base + ".debug")
                self.assertIn(b".debug_info", sections(debug))
        built = os.path.getsize(os.path.join(BUILD, "bin", "BrisvelServerEngine"))
        self.assertLess(os.path.getsize(self.path("sbin/BrisvelServerEngine")), built / 3)
        # The installed engine still runs.
        out = subprocess.run([self.path("sbin/BrisvelServerEngine"), "--version"], capture_output=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)

    def test_installed_engine_keeps_its_configuration_in_the_service_folder(self):
        # In namespaces of its own, /var/lib is a temporary folder and the network is the
        # engine's alone, so its default folder and its first listeners touch nothing here.
        if not shutil.which("unshare") or subprocess.run(["unshare", "-rmn", "true"], capture_output=True,
                                                         timeout=30).returncode != 0:
            self.skipTest("no user, mount and network namespaces")
        state = tempfile.mkdtemp(prefix="bv-var-lib-")
        self.addCleanup(shutil.rmtree, state, True)
        env = {k: v for k, v in os.environ.items() if k != "BRISVEL_CONFIG_DIR"}
        script = 'mount --bind "$1" /var/lib && { ip link set lo up 2>/dev/null; exec "$2"; }'
        sbin = sorted(os.listdir(self.path("sbin")))
        with tempfile.TemporaryFile() as log:
            proc = subprocess.Popen(["unshare", "-rmn", "sh", "-c", script, "sh", state,
                                     self.path("sbin/BrisvelServerEngine")], stdout=log, stderr=subprocess.STDOUT,
                                    env=env)

            def output():
                log.seek(0)
                return log.read().decode("utf-8", "replace")
            try:
                self.assertTrue(wait_until(lambda: "endpoint listening" in output() or proc.poll() is not None,
                                           timeout=30), output())
                self.assertIn("(configuration folder /var/lib/brisvel/)", output())
            finally:
                proc.terminate()
                self.assertEqual(proc.wait(timeout=30), 0, output())
        folder = os.path.join(state, "brisvel")
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
        self.assertTrue(os.path.isfile(os.path.join(folder, "BrisvelServer.ini")))
        self.assertTrue(os.path.isdir(os.path.join(folder, "BVRoot")))
        self.assertEqual(sorted(os.listdir(self.path("sbin"))), sbin)  # nothing written beside the program

    def test_installed_engine_serves_its_listing_icons(self):
        cfg = tempfile.mkdtemp(prefix="bv-installed-")
        self.addCleanup(shutil.rmtree, cfg, True)
        web = free_port()
        with open(os.path.join(cfg, "BrisvelServer.ini"), "w") as f:
            f.write("[ServerData]\nPort=%d\nWebServerPort=%d\n[AdminServer]\nIP=127.0.0.1\nPort=%d\n"
                    % (free_port(), web, free_port()))
        with open(os.path.join(cfg, "engine.log"), "wb") as log:
            proc = subprocess.Popen([self.path("sbin/BrisvelServerEngine"), "--config-dir", cfg], stdout=log,
                                    stderr=subprocess.STDOUT)
        try:
            self.assertTrue(wait_until(lambda: get(web, "/")[0] == 200, timeout=20))
            page = get(web, "/")[2]
            icons = set(re.findall(rb'SRC="([^"]+)"', page))
            self.assertTrue(icons)
            for icon in icons:
                status, kind, body = get(web, icon.decode())
                self.assertEqual((status, kind), (200, "image/gif"), icon)
                with open(self.path("share/brisvel/icons", icon.decode().rsplit("/", 1)[1]), "rb") as f:
                    self.assertEqual(body, f.read())
        finally:
            proc.terminate()
            self.assertEqual(proc.wait(timeout=30), 0)

    def test_install_writes_what_systemd_and_logrotate_accept(self):
        out = tempfile.mkdtemp(prefix="bv-units-")
        self.addCleanup(shutil.rmtree, out, True)
        dirs = {k: os.path.join(out, k) for k in ("unit", "sysusers", "logrotate")}
        cfg = os.path.join(out, "my state")
        subprocess.run([self.path("sbin/BrisvelServerEngine"), "--install", "--config-dir", cfg,
                        "--unit-dir", dirs["unit"], "--sysusers-dir", dirs["sysusers"],
                        "--logrotate-dir", dirs["logrotate"]], check=True, capture_output=True, timeout=30)
        unit = os.path.join(dirs["unit"], "BVService.service")
        if shutil.which("systemd-analyze"):
            r = subprocess.run(["systemd-analyze", "verify", unit], capture_output=True, timeout=60)
            self.assertNotIn(b"BVService.service:", r.stderr, r.stderr)  # nothing said about the unit itself
        with open(os.path.join(dirs["logrotate"], "brisvel")) as f:
            rotation = f.read()
        self.assertIn('"%s/logs/*.log" {' % cfg, rotation)
        if shutil.which("logrotate"):
            # Run for real on a log of that folder (as the user running the test).
            os.makedirs(os.path.join(cfg, "logs"))
            with open(os.path.join(cfg, "logs", "FTP-Main.log"), "w") as f:
                f.write("a line\n")
            conf = os.path.join(out, "conf")
            with open(conf, "w") as f:
                f.write(rotation.replace("su brisvel brisvel", "su root root").replace("weekly", "daily"))
            r = subprocess.run(["logrotate", "-f", "-s", os.path.join(out, "state"), conf], capture_output=True,
                               timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(os.path.exists(os.path.join(cfg, "logs", "FTP-Main.log.1")))


if __name__ == "__main__":
    unittest.main()
