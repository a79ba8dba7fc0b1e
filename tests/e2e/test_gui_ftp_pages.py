"""The FTP server tab of the desktop program against the real engine, checked with ftplib.

The engine starts with one FTP server "Alpha" and nothing else; the program's real
classes (gui_fullstack_tests FtpPagesFullStackTest, offscreen) log in and take commands
on stdin, one page action at a time, while this test checks each effect as an FTP client
sees it: the options make the server listen; a user made on the Users page with a folder
from the Paths page logs in and lists while STOR is refused; ticking Upload lets the same
session store; a speed limit and a banner are in effect; the Actions page kicks a session;
a country rule set on the Filter page refuses a client that the country lookup places in
that country. Loopback clients cannot be placed, so the engine runs with its test-only
BRISVEL_TEST_COUNTRY_ADDRESS, which gives them the country of a public address.

What the program says when a change is stored but the server cannot start on it (a port
another program holds), and when the engine cannot store a change at all (a read-only
configuration folder), is checked against the engine's answers and stored settings, and so is the Status page
after the engine stops or starts the server but cannot save that.
"""

import ftplib
import io
import os
import select
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import Admin, free_port, quiet_engine, wait_until  # noqa: E402
from ftpserver_support import without_capabilities  # noqa: E402
from test_gui_fullstack import fullstack_program  # noqa: E402

PLACED_ADDRESS = "8.8.8.8"  # a public address the lookup places in a country
USER, PASSWORD = "alice", "s3cret"
LIMIT_KBPS = 64
FILE_BYTES = 200 * 1024


class Program:
    """The program under test (one test class of gui_fullstack_tests), driven line by line.

    Its output is read straight from the pipe into a buffer of our own: a buffered
    readline after select would leave a second line that came in the same read (as
    "@@country" and "@@ok kick" do) in the file object's buffer, where select does not
    see it."""

    def __init__(self, admin_port, test_class="FtpPagesFullStackTest", switch="BV_FTP_PAGES"):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=tempfile.gettempdir(),
                   BV_ADMIN_PORT=str(admin_port))
        env[switch] = "1"
        self.proc = subprocess.Popen([fullstack_program(), test_class], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, bufsize=0)
        self.out = []
        self.pending = b""
        self.ended = False  # the program closed its output
        self.wait_for("ready")

    def next_line(self, deadline):
        """The next whole line of output (the last one even without its line end), or
        None at the end of the output or the deadline."""
        fd = self.proc.stdout.fileno()
        while b"\n" not in self.pending and not self.ended:
            left = deadline - time.time()
            if left <= 0:
                return None
            ready, _, _ = select.select([fd], [], [], min(left, 0.5))
            if ready:
                chunk = os.read(fd, 65536)
                self.pending += chunk
                self.ended = not chunk
        if not self.pending:
            return None
        line, newline, self.pending = self.pending.partition(b"\n")
        return (line + newline).decode("utf-8", "replace")

    def wait_for(self, word, timeout=30):
        deadline = time.time() + timeout
        while True:
            line = self.next_line(deadline)
            if line is None:
                break
            self.out.append(line)
            if line.startswith("@@fail"):
                raise AssertionError(line + "".join(self.out))
            if line.startswith("@@" + word):
                return line[2 + len(word):].strip()
        raise AssertionError("no @@%s from the program:\n%s" % (word, "".join(self.out)))

    def do(self, command):
        self.proc.stdin.write((command + "\n").encode())
        self.proc.stdin.flush()
        return self.wait_for("ok " + command.split()[0])

    def state(self):
        """The Status page's state and enabled buttons: "Running start=0 stop=1 restart=1"."""
        self.proc.stdin.write(b"state\n")
        self.proc.stdin.flush()
        state = self.wait_for("state ")
        self.wait_for("ok state")
        return state

    def said(self, command):
        """Runs the command, which must bring one box: (kind, text)."""
        self.proc.stdin.write(("said %s\n" % command).encode())
        self.proc.stdin.flush()
        kind, _, text = self.wait_for("box ").partition(" ")
        self.wait_for("ok said")
        return kind, text.replace("\\n", "\n").replace("\\r", "\r")

    def end(self):
        try:
            self.proc.stdin.write(b"end\n")
            self.proc.stdin.close()
        except OSError:
            pass  # the program ended already
        deadline = time.time() + 30
        while (line := self.next_line(deadline)) is not None:
            self.out.append(line)
        self.proc.stdout.close()
        try:
            return self.proc.wait(timeout=30), "".join(self.out)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise


@unittest.skipUnless(os.path.exists(fullstack_program()), "desktop program not built")
class GuiFtpPagesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="bvgui-ftp-")
        self.folder = os.path.realpath(self.tmp.name) + "/share/"
        os.makedirs(self.folder)
        with open(os.path.join(self.folder, "readme.txt"), "w") as f:
            f.write("hello\n")
        with open(os.path.join(self.folder, "big.bin"), "wb") as f:
            f.write(os.urandom(FILE_BYTES))
        self.eng = quiet_engine(env={"BRISVEL_TEST_COUNTRY_ADDRESS": PLACED_ADDRESS})
        self.addCleanup(self.tmp.cleanup)
        self.addCleanup(self.eng.__exit__, None, None, None)
        admin = Admin(self.eng)
        admin.ok("ADD_NEW_FTP_SERVER", serverName="Alpha")
        admin.close()
        self.port = free_port()

    def client(self):
        f = ftplib.FTP()
        f.connect("127.0.0.1", self.port, timeout=10)
        return f

    def listening(self):
        try:
            self.client().quit()
            return True
        except OSError:
            return False

    def login(self):
        f = self.client()
        f.login(USER, PASSWORD)
        return f

    def test_pages_in_effect_for_an_ftp_client(self):
        gui = Program(self.eng.port)
        try:
            gui.do("options %d" % self.port)
            # the server listens where the page said (its thread opens the port)
            self.assertTrue(wait_until(self.listening, timeout=20))

            gui.do("account %s %s %s" % (USER, PASSWORD, self.folder))
            session = self.login()
            self.assertIn("readme.txt", session.nlst())
            with self.assertRaises(ftplib.error_perm):
                session.storbinary("STOR up.txt", io.BytesIO(b"data\n"))

            gui.do("upload %s %s" % (USER, self.folder))
            session.storbinary("STOR up.txt", io.BytesIO(b"data\n"))  # the same session
            with open(os.path.join(self.folder, "up.txt"), "rb") as f:
                self.assertEqual(f.read(), b"data\n")
            session.close()

            gui.do("limits %s %d Welcome to the GUI test" % (USER, LIMIT_KBPS))
            self.assertTrue(wait_until(self.listening, timeout=20))  # the new banner restarts it
            limited = self.client()
            self.assertIn("Welcome to the GUI test", limited.getwelcome())
            limited.login(USER, PASSWORD)
            got = io.BytesIO()
            start = time.monotonic()
            limited.retrbinary("RETR big.bin", got.write)
            elapsed = time.monotonic() - start
            limited.quit()
            self.assertEqual(len(got.getvalue()), FILE_BYTES)
            # 200 KiB at 64 KiB/s: about 3 s after a first burst of some KiB (unlimited on
            # loopback: milliseconds)
            self.assertGreater(elapsed, 1.5)

            gui.do("country-on")
            kicked = self.login()
            gui.proc.stdin.write(b"kick %s %d\n" % (USER.encode(), kicked.sock.getsockname()[1]))
            gui.proc.stdin.flush()
            country = gui.wait_for("country ")
            gui.wait_for("ok kick")
            with self.assertRaises((EOFError, ConnectionError, ftplib.error_temp, OSError)):
                for _ in range(20):
                    kicked.voidcmd("NOOP")
                    time.sleep(0.1)
            kicked.close()
            if country in ("-", "--", ""):
                self.skipTest("the country lookup has no data for %s" % PLACED_ADDRESS)

            gui.do("block")
            refused = ftplib.FTP()
            with self.assertRaises(ftplib.error_perm) as cm:
                refused.connect("127.0.0.1", self.port, timeout=10)
                refused.login(USER, PASSWORD)
            refused.close()
            self.assertTrue(str(cm.exception).startswith("521"), str(cm.exception))
        finally:
            code, out = gui.end()
        self.assertEqual(code, 0, out)
        self.assertIn("PASS   : FtpPagesFullStackTest::stepsDrivenByTheFtpClient()", out)


NOT_STARTED_REASON = ("Possibly the port is allocated by another server. Please select another port from Options."
                      "\n\nThe engine writes the reason to its standard error and to the system log")
RIGHTS_LINE = "This operation may not be supported for the user"


@unittest.skipUnless(os.path.exists(fullstack_program()), "desktop program not built")
class GuiFtpStoredChangesTest(unittest.TestCase):
    """What the program says after a change: stored while the server cannot start, or not
    storable at all."""

    def start(self, wrap=None):
        self.eng = quiet_engine(wrap=wrap)
        self.addCleanup(self.eng.__exit__, None, None, None)
        self.admin = Admin(self.eng)
        self.addCleanup(self.admin.close)
        self.admin.ok("ADD_NEW_FTP_SERVER", serverName="Alpha")
        self.port = free_port()

    def welcome(self):
        """The server's greeting, or None when it does not listen."""
        f = ftplib.FTP()
        try:
            return f.connect("127.0.0.1", self.port, timeout=10)
        except OSError:
            return None
        finally:
            f.close()

    def listening(self):
        return self.welcome() is not None

    def running(self):
        return self.admin.data("FTP_SERVER_ACTIVE", serverName="Alpha")["result"].lower() == "true"

    def test_options_and_messages_stored_on_a_held_port_are_said_stored_and_not_started(self):
        self.start()
        holder = socket.socket()
        self.addCleanup(holder.close)
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        held = holder.getsockname()[1]
        gui = Program(self.eng.port)
        try:
            # the engine stores the port and cannot listen on it: result false
            kind, text = gui.said("options %d" % held)
            self.assertEqual(kind, "info")
            self.assertTrue(text.startswith("The options were stored, but the FTP server could not start. "), text)
            self.assertIn(NOT_STARTED_REASON, text)
            self.assertEqual(self.admin.data("GET_FTP_OPTIONS", serverName="Alpha")["listeningPort"], str(held))
            self.assertFalse(self.running())

            kind, text = gui.said("banner Stored while the port is held")
            self.assertEqual(kind, "info")
            self.assertTrue(text.startswith("The messages were stored, but the FTP server could not start. "), text)
            self.assertIn(NOT_STARTED_REASON, text)
            messages = self.admin.data("GET_FTP_MESSAGES", serverName="Alpha")
            self.assertEqual(messages["customBanner"], "Stored while the port is held")
            self.assertFalse(self.running())

            # the legitimate case: a free port is taken without a word, the banner with it
            gui.do("options %d" % self.port)
            self.assertTrue(wait_until(self.listening, timeout=20))
            self.assertIn("Stored while the port is held", self.welcome())
            gui.do("banner Back on a free port")
            self.assertTrue(wait_until(self.listening, timeout=20))
        finally:
            code, out = gui.end()
        self.assertEqual(code, 0, out)

    def test_a_change_the_engine_cannot_store_is_said_as_such(self):
        wrap = without_capabilities("dac_override")
        if wrap is None:
            self.skipTest("running as root without setpriv: every folder is writable")
        self.start(wrap=wrap)
        gui = Program(self.eng.port)
        try:
            gui.do("options %d" % self.port)  # writable: stored and listening, no box
            self.assertTrue(wait_until(self.listening, timeout=20))
            os.chmod(self.eng.config_dir, 0o555)
            try:
                kind, text = gui.said("banner Never stored")
            finally:
                os.chmod(self.eng.config_dir, 0o700)
            self.assertEqual(kind, "info")
            self.assertTrue(text.startswith("The change cannot be saved: the configuration cannot be written!\n\n"), text)
            self.assertIn("configuration folder: check the free space and the folder's rights", text)
            self.assertNotIn(RIGHTS_LINE, text)
            self.assertNotEqual(self.admin.data("GET_FTP_MESSAGES", serverName="Alpha")["customBanner"], "Never stored")
            self.assertTrue(self.running())  # the refused change left the server as it was

            gui.do("banner Stored again")  # writable again: taken without a word
            self.assertEqual(self.admin.data("GET_FTP_MESSAGES", serverName="Alpha")["customBanner"], "Stored again")
        finally:
            code, out = gui.end()
        self.assertEqual(code, 0, out)

    def test_stop_and_start_the_engine_cannot_save_show_what_runs(self):
        wrap = without_capabilities("dac_override")
        if wrap is None:
            self.skipTest("running as root without setpriv: every folder is writable")
        self.start(wrap=wrap)
        gui = Program(self.eng.port)
        running, stopped = "Running start=0 stop=1 restart=1", "Stopped start=1 stop=0 restart=1"
        not_saved = ", but this cannot be saved: the configuration cannot be written! "

        def read_only(command):
            """The one box of the command, run while the configuration folder takes nothing."""
            os.chmod(self.eng.config_dir, 0o555)
            try:
                kind, text = gui.said(command)
            finally:
                os.chmod(self.eng.config_dir, 0o700)
            self.assertEqual(kind, "info")
            return text

        try:
            gui.do("options %d" % self.port)
            self.assertTrue(wait_until(self.listening, timeout=20))
            # the engine stops the server all the same; the page shows it stopped
            text = read_only("server stop")
            self.assertTrue(text.startswith('The FTP server "Alpha" is stopped' + not_saved), text)
            self.assertEqual(gui.state(), stopped)
            self.assertFalse(self.running())
            self.assertFalse(self.listening())
            # writable: started and stopped without a word
            gui.do("server start")
            self.assertEqual(gui.state(), running)
            self.assertTrue(wait_until(self.listening, timeout=20))
            gui.do("server stop")
            self.assertEqual(gui.state(), stopped)
            self.assertFalse(self.listening())
            # the engine starts the server all the same; the page shows it running
            text = read_only("server start")
            self.assertTrue(text.startswith('The FTP server "Alpha" runs' + not_saved), text)
            self.assertEqual(gui.state(), running)
            self.assertTrue(self.running())
            self.assertTrue(wait_until(self.listening, timeout=20))
            gui.do("server restart")  # writable again: without a word
            self.assertEqual(gui.state(), running)
            self.assertTrue(wait_until(self.listening, timeout=20))
        finally:
            code, out = gui.end()
        self.assertEqual(code, 0, out)

if __name__ == "__main__":
    unittest.main()
