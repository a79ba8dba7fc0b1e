"""The README's recipes, run as a newcomer would follow them (ports aside): the FTP and web
recipes against an engine started as `scripts/run` starts it, with $HOME in a scratch
folder, and the install recipe's `cmake --install build` into a temporary DESTDIR."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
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
        for heading in ("Create an FTP server and a user", "Serve a folder on the web", "Install as a service"):
            self.assertEqual(len(self.recipes.get(heading, [])), 1, heading)

    def test_ftp_then_web_recipe(self):
        self.start_engine()
        ftp = self.recipes["Create an FTP server and a user"][0]
        out = self.run_recipe(ftp, ports=(2200,))
        self.assertRegex(out, r"(?m)^-.* hello\.txt\r?$")  # bob's folder listed over FTP
        bv = ftp[:ftp.index("\n}\n") + 3]  # "bv as above"
        web = self.run_recipe(bv + self.recipes["Serve a folder on the web"][0], ports=(8000,))
        self.assertTrue(web.endswith("hello\n"), web)
        log = os.path.join(self.home, "run-config", "logs", "HTTP-Site-Default-ELFF.log")
        self.assertTrue(os.path.exists(log))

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
