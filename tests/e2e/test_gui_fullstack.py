"""The desktop program against the real engine on loopback.

The engine starts with one extra FTP server; the program (its classes, driven offscreen
by gui_fullstack_tests) logs in through the login window, finds the engine's FTP servers
as tabs, adds one through the File menu and the name prompt, and browses a real folder
with the remote folder dialog. The engine's own INITIALIZE then lists the new server.
"""

import os
import subprocess
import tempfile
import unittest

from bvengine import Engine


def fullstack_program():
    bin_dir = os.environ.get("BV_TEST_BIN_DIR") or os.path.join(
        os.environ.get("BV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
        "build", "tests")
    return os.path.join(bin_dir, "gui_fullstack_tests")


@unittest.skipUnless(os.path.exists(fullstack_program()), "desktop program not built")
class GuiFullStackTest(unittest.TestCase):
    def test_login_list_add_browse(self):
        # FTP servers only: the web server types of the administration endpoint come later.
        with Engine(ini="[HTTP Servers]\nCount=0\n") as eng, \
                tempfile.TemporaryDirectory(prefix="bvgui-browse-") as browse:
            kind, data = eng.call("ADD_NEW_FTP_SERVER", {"serverName": "Alpha"})
            self.assertEqual((kind, data.get("result")), ("ADD_NEW_FTP_SERVER", "true"))
            _, init = eng.call("INITIALIZE")
            before = [n for n in init["ftpServerNameList"].split(",") if n]
            self.assertIn("Alpha", before)
            os.mkdir(os.path.join(browse, "sub"))
            with open(os.path.join(browse, "hello.txt"), "w") as f:
                f.write("hello\n")

            env = dict(os.environ,
                       QT_QPA_PLATFORM="offscreen",
                       XDG_RUNTIME_DIR=tempfile.gettempdir(),
                       BV_ADMIN_PORT=str(eng.port),
                       BV_EXPECT_FTP=",".join(before),
                       BV_BROWSE_DIR=os.path.realpath(browse),
                       BV_ADD_FTP="GuiAdded")
            run = subprocess.run([fullstack_program(), "FullStackTest"], env=env,
                                 capture_output=True, text=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            self.assertIn("PASS   : FullStackTest::loginListAddBrowse()", run.stdout)

            _, after = eng.call("INITIALIZE")
            names = after["ftpServerNameList"].split(",")
            self.assertIn("GuiAdded", names)
            self.assertIn("Alpha", names)


if __name__ == "__main__":
    unittest.main()
