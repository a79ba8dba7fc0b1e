"""The README's recipes, run as a newcomer would follow them (ports aside): the FTP and web
recipes against an engine started as `scripts/run` starts it, with $HOME in a scratch
folder, and the install recipe's `cmake --install build` into a temporary DESTDIR; and what
the README says of a server made through the endpoint, on a first run and on a later one."""
import ftplib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import split_comma, wait_until  # noqa: E402
from bvengine import Engine, engine_path, free_port  # noqa: E402

SOURCE = os.environ.get("BV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.dirname(os.path.dirname(engine_path()))


def recipes():
    """{heading: [text of each ```sh block under it]} of README.md."""
    with open(os.path.join(SOURCE, "README.md")) as f:
        text = f.read()
    out, heading = {}, ""
    for m in re.finditer(r"^(#+) ([^\n]*)$|^```(\w*)\n(.*?)^```$", text, re.M | re.S):
        if m.group(1):
            heading = m.group(2).strip()
        elif m.group(3) == "sh":
            out.setdefault(heading, []).append(m.group(4))
    return out


class ReadmeRecipesTest(unittest.TestCase):
    def setUp(self):
        self.recipes = recipes()
        self.home = tempfile.mkdtemp(prefix="bv-readme-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.env = dict(os.environ, HOME=self.home)

    def run_recipe(self, text, ports=()):
        for written in ports:  # ports aside
            text = re.sub(r"\b%d\b" % written, str(free_port_for(self, written)), text)
        r = subprocess.run(["bash", "-euo", "pipefail", "-c", text], env=self.env, capture_output=True,
                           timeout=120, cwd=self.home)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = r.stdout.decode()
        self.assertNotIn("WARNING_TYPE", out)
        self.assertNotIn("<responseType>ERROR", out)
        return out

    def start_engine(self):
        """As scripts/run starts it: its first configuration, with BV_ADMIN_PORT."""
        cfg = os.path.join(self.home, "run-config")
        os.makedirs(cfg)
        port = free_port()
        with open(os.path.join(cfg, "BrisvelServer.ini"), "w") as f:
            f.write("[ServerData]\nUserSetServerIP=127.0.0.1\nPort=%d\nUserSetHTTPServerIP=127.0.0.1\n"
                    "WebServerPort=%d\n[AdminServer]\nIP=127.0.0.1\nPort=%d\n" % (free_port(), free_port(), port))
        # Ports aside: the servers the recipes make start at once on a first run, before
        # the recipe gives them their port; here they start on free ports instead of 21 and 80.
        for name, key in (("FTP - Files - BVS.ini", "Port"), ("HTTP - Site - BVS.ini", "WebServerPort")):
            with open(os.path.join(cfg, name), "w") as f:
                f.write("[ServerData]\n%s=%d\n" % (key, free_port()))
        eng = Engine(config_dir=cfg, start=False)
        self.addCleanup(eng.stop)
        eng.start()
        self.env["BV_ADMIN_PORT"] = str(port)
        return eng

    def test_recipes_are_where_the_test_looks(self):
        for heading in ("Create an FTP server and a user", "Serve a folder on the web", "Run scripts",
                        "Install as a service"):
            self.assertEqual(len(self.recipes.get(heading, [])), 1, heading)

    def test_ftp_then_web_recipe(self):
        self.start_engine()
        ftp = self.recipes["Create an FTP server and a user"][0]
        out = self.run_recipe(ftp, ports=(2200,))
        self.assertRegex(out, r"(?m)^-.* hello\.txt\r?$")  # bob's folder listed over FTP
        # The server was made during the first run, with the default anonymous account: the
        # recipe removes it, and only bob logs in.
        port = free_port_for(self, 2200)
        for user, password, allowed in (("bob", "s3cret", True), ("anonymous", "guest@example.org", False)):
            client = ftplib.FTP()
            client.connect("127.0.0.1", port, timeout=15)
            try:
                if allowed:
                    client.login(user, password)
                    self.assertEqual(client.nlst(), ["hello.txt"])
                else:
                    with self.assertRaisesRegex(ftplib.error_perm, "^530"):
                        client.login(user, password)
            finally:
                client.close()
        bv = ftp[:ftp.index("\n}\n") + 3]  # "bv as above"
        web = self.run_recipe(bv + self.recipes["Serve a folder on the web"][0], ports=(8000,))
        self.assertTrue(web.endswith("hello\n"), web)
        scripts = self.run_recipe(bv + self.recipes["Run scripts"][0], ports=(8000,))
        self.assertTrue(scripts.endswith("\nhello from perl\n"), scripts)
        log = os.path.join(self.home, "run-config", "logs", "HTTP-Site-Default-ELFF.log")
        self.assertTrue(os.path.exists(log))

    def test_a_new_server_is_as_the_readme_says(self):
        with open(os.path.join(SOURCE, "README.md")) as f:
            readme = " ".join(f.read().split())
        for said in ("Made during the first run on a configuration folder (as by the recipes below), it starts at "
                     "once on its default port (21 for FTP, 80 for web) with its default accounts: FTP anonymous, "
                     "read-only, on `run-config/BVRoot/`", "web everyone, read-only, on the same folder. Made on a "
                     "later run, it gets no default account and starts at its restart request."):
            self.assertIn(said, readme)
        eng = self.start_engine()  # a first run; "Files" and "Site" have ports of their own
        cfg = eng.config_dir
        # The first run's FTP server "Default" makes BVRoot/ with its anonymous account, once
        # the endpoint listens: the account listed ("user,group" items) says the folder is there.
        def users():
            listed = eng.call("GET_FTP_GROUP_LIST", {"serverName": "Default"})[1].get("userNameList", "")
            return [split_comma(item)[0] for item in split_comma(listed)]
        self.assertTrue(wait_until(lambda: "anonymous" in users(), 60))
        with open(os.path.join(cfg, "BVRoot", "seen.txt"), "w") as f:
            f.write("seen")
        ports = {}
        for name, file in (("Files", "FTP - Files - BVS.ini"), ("Site", "HTTP - Site - BVS.ini")):
            with open(os.path.join(cfg, file)) as f:
                ports[name] = int(re.search(r"Port=(\d+)", f.read()).group(1))
        self.assertEqual(eng.call("ADD_NEW_FTP_SERVER", {"serverName": "Files"})[1].get("result"), "true")
        self.assertEqual(eng.call("ADD_NEW_HTTP_SERVER", {"serverName": "Site"})[1].get("result"), "true")
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", ports["Files"], timeout=15)
        ftp.login("anonymous", "guest@example.org")
        self.assertIn("seen.txt", ftp.nlst())
        with self.assertRaises(ftplib.error_perm), open(os.devnull, "rb") as empty:
            ftp.storbinary("STOR new.txt", empty)
        ftp.quit()
        with urllib.request.urlopen("http://127.0.0.1:%d/seen.txt" % ports["Site"], timeout=15) as r:
            self.assertEqual(r.read(), b"seen")
        self.assertEqual(eng.stop(), 0)
        # A later run: a new server stays stopped, without the default account, until restarted.
        later = free_port()
        with open(os.path.join(cfg, "FTP - Later - BVS.ini"), "w") as f:
            f.write("[ServerData]\nPort=%d\n" % later)
        eng.start()
        self.assertEqual(eng.call("ADD_NEW_FTP_SERVER", {"serverName": "Later"})[1].get("result"), "true")
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", later), timeout=5).close()
        self.assertEqual(eng.call("RESTART_FTP_SERVER", {"serverName": "Later"})[1].get("result"), "true")
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", later, timeout=15)
        with self.assertRaises(ftplib.error_perm):
            ftp.login("anonymous", "guest@example.org")
        ftp.close()

    def test_install_recipe(self):
        first = self.recipes["Install as a service"][0].splitlines()[0]
        self.assertTrue(first.startswith("cmake --install build "), first)
        os.symlink(BUILD, os.path.join(self.home, "build"))  # run from the checkout
        dest = os.path.join(self.home, "dest")
        self.env["DESTDIR"] = dest
        self.run_recipe(first)
        self.assertTrue(os.path.exists(os.path.join(dest, "usr/local/sbin/BrisvelServerEngine")))


_chosen = {}


def free_port_for(case, written):
    key = (id(case), written)
    if key not in _chosen:
        _chosen[key] = free_port()
    return _chosen[key]


if __name__ == "__main__":
    unittest.main()
