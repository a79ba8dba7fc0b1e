"""FTP server: admission and login against the real engine (ftplib, raw lines, lftp)."""
import ftplib
import time
import os
import selectors
import shutil
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from bvengine import rss_of  # noqa: E402
from ftpserver_support import Account, EngineFtp, RawClient, lines_until_closed, rights  # noqa: E402


def home_user(e, name, password, **limits):
    home = e.path(name) + "/"
    os.makedirs(home, exist_ok=True)
    return Account(name, password, home=home, folders=[(rights("gplcmdri"), home)], **limits)


class LoginTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        e = cls.e = EngineFtp()
        bob = home_user(e, "bob", "secret")
        carol = home_user(e, "carol", "pw1", max_account=1, change_password=True)
        dave = home_user(e, "dave", "pw", max_ip=2)
        idler = home_user(e, "idler", "pw", idle=1)
        anon = Account("anonymous", home=e.path("pub") + "/", folders=[(rights("glci"), e.path("pub") + "/")])
        os.makedirs(e.path("pub"))
        nohome = Account("nohome", "x", home=e.path("missing") + "/")
        homeless = Account("homeless", "y")  # no home folder set, nor in its group
        e.write([bob, carol, dave, idler, anon, nohome, homeless],
                server_data=[("AfterLoginMessage", '"Welcome, friend","second line"')])
        e.start()

    @classmethod
    def tearDownClass(cls):
        cls.e.stop()
        shutil.rmtree(cls.e.cfg, ignore_errors=True)

    def test_login_with_an_account_of_usersgroups(self):
        r = self.e.raw()
        self.assertTrue(r.reply().startswith("220 Quillmark Brisvel FTP Server"))
        self.assertEqual(r.cmd("USER bob"), "331 Password required for bob.")
        self.assertEqual(r.cmd("PASS secret"),
                         "230-Welcome, friend\n230-second line\n230 User bob has successfully logged in.")
        self.assertEqual(r.cmd("PWD"), '257 "/" is current directory.')
        self.assertEqual(r.cmd("PASS secret"), "503 Login with USER first.")
        r.close()

    def test_anonymous_login_takes_any_password(self):
        f = self.e.ftp("anonymous", "guest@example.org")
        self.assertEqual(f.pwd(), "/")
        f.quit()
        f = self.e.ftp("ftp", "")
        f.quit()

    def test_wrong_password_and_unknown_user_get_the_same_reply(self):
        for user, password in (("bob", "wrong"), ("nosuchuser", "secret"), ("nohome", "x")):
            r = self.e.raw()
            r.reply()
            r.cmd("USER " + user)
            self.assertEqual(r.cmd("PASS " + password), "530 Login incorrect.", user)
            self.assertEqual(r.cmd("SYST"), "530 Please login with USER and PASS.")
            r.close()

    def test_a_refused_home_folder_is_named_once_in_the_engine_log(self):
        # The client reads "530 Login incorrect." as for a wrong password; the engine's log
        # names the account and the cause once, however often a client retries, and again
        # once the folder has come (a login that works) and gone.
        missing = self.e.path("missing") + "/"

        def refused(user, password):
            r = self.e.raw()
            r.reply()
            r.cmd("USER " + user)
            self.assertEqual(r.cmd("PASS " + password), "530 Login incorrect.", user)
            r.close()

        def said(user):
            return [line for line in self.e.output().splitlines() if 'login of "%s" refused' % user in line]

        for _ in range(5):
            refused("nohome", "x")
            refused("homeless", "y")
        start = 'BrisvelServerEngine: FTP server "Main": login of '
        once = " (said once until the account's home folder changes)"
        self.assertEqual(said("nohome"), [start + '"nohome" refused: its home folder "%s" does not exist or is no '
                                          'folder%s' % (missing, once)])
        self.assertEqual(said("homeless"), [start + '"homeless" refused: the account has no home folder' + once])
        os.makedirs(missing)
        try:
            self.e.ftp("nohome", "x").quit()
        finally:
            os.rmdir(missing)
        refused("nohome", "x")
        refused("nohome", "x")
        self.assertEqual(len(said("nohome")), 2, self.e.output())

    def test_connection_limit_counts_exactly(self):
        first = self.e.ftp("carol", "pw1")
        with self.assertRaises(ftplib.error_perm):
            self.e.ftp("carol", "pw1")
        # A second USER/PASS on the same connection does not count twice.
        first.sendcmd("USER carol")
        self.assertTrue(first.sendcmd("PASS pw1").startswith("230"))
        with self.assertRaises(ftplib.error_perm):
            self.e.ftp("carol", "pw1")
        # Refused logins do not hold a count either. A quit connection is counted off when
        # its close has been handled, which on a loaded machine may come a moment after
        # the 221: each login may wait for the one before it.
        first.quit()
        for _ in range(3):
            self.login_when_free("carol", "pw1").quit()

    def login_when_free(self, user, password, timeout=10):
        deadline = time.time() + timeout
        while True:
            try:
                return self.e.ftp(user, password)
            except ftplib.error_perm:
                if time.time() > deadline:
                    raise
                time.sleep(0.1)

    def test_connection_limit_per_address(self):
        first, second = self.e.ftp("dave", "pw"), self.e.ftp("dave", "pw")
        r = self.e.raw()
        r.reply()
        r.cmd("USER dave")
        self.assertEqual(r.cmd("PASS pw")[:3], "530")
        # A wrong password does not count either, and the refused connection may retry later.
        second.quit()
        # The server counts the quit connection off when its close has been handled, which
        # on a loaded machine may come a moment after the 221.
        deadline = time.time() + 10
        while True:
            self.assertEqual(r.cmd("USER dave")[:3], "331")
            reply = r.cmd("PASS pw")[:3]
            if reply == "230" or time.time() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(reply, "230")
        r.close()
        first.quit()

    def test_idle_timeout_closes_the_connection(self):
        idle = self.e.raw_login("idler", "pw")
        busy = self.e.raw_login("bob", "secret")
        self.assertTrue(idle.closed(timeout=15))  # closed at an engine tick after 1 s idle
        self.assertEqual(busy.cmd("NOOP")[:3], "200")
        busy.close()

    def test_change_password(self):
        f = self.e.ftp("carol", "pw1")
        self.assertEqual(f.sendcmd("CHPWD pw2"), "252 Password successfully changed.")
        f.quit()
        with self.assertRaises(ftplib.error_perm):
            self.e.ftp("carol", "pw1")
        f = self.e.ftp("carol", "pw2")
        self.assertEqual(f.sendcmd("CHPWD pw1"), "252 Password successfully changed.")
        f.quit()
        f = self.e.ftp("bob", "secret")
        with self.assertRaises(ftplib.error_perm) as cm:
            f.sendcmd("CHPWD other")
        self.assertEqual(str(cm.exception), "501 No permission to change password.")
        f.quit()
        f = self.e.ftp("anonymous", "x")
        with self.assertRaises(ftplib.error_perm) as cm:
            f.sendcmd("CHPWD other")
        self.assertEqual(str(cm.exception), "501 Anonymous user password cannot be changed.")
        f.quit()
        r = self.e.raw()
        r.reply()
        self.assertEqual(r.cmd("CHPWD x"), "530 Please login with USER and PASS.")
        r.close()

    def test_state_commands(self):
        r = self.e.raw()
        r.reply()
        # Before login: refused, PORT to a foreign address gets the FXP text.
        for cmd in ("SYST", "TYPE I", "MODE S", "REST 5"):
            self.assertEqual(r.cmd(cmd), "530 Please login with USER and PASS.", cmd)
        self.assertEqual(r.cmd("PORT 10,0,0,1,4,1"), "501 Bad PORT syntax and FXP not allowed.")
        r.cmd("USER bob")
        r.cmd("PASS secret")
        cases = [
            ("SYST", "215 UNIX Type: L8"),
            ("TYPE i", "200 Type set to i."),
            ("TYPE A N", "200 Type set to A N."),
            ("TYPE L 8", '500 "TYPE L 8": command not understood.'),
            ("MODE S", "200 MODE Ok"),
            ("MODE B", "502 MODE other than S and Z not supported"),
            ("MODE", "501 Missing argument for MODE"),
            ("REST 5000000000", "350 REST supported. Ready to resume at byte offset 5000000000."),
            ("REST -1", "501 Required byte offset parameter bad or missing."),
            ("REST abc", "501 Syntax error in parameter: 'abc' is not a valid integer value."),
            ("REST", "501 Syntax error in parameter: '' is not a valid integer value."),
            ("PORT 10,0,0,1,4,1", "501 Bad PORT syntax and FXP not allowed."),
            ("PORT 127,0,0,1,4,1", None),
        ]
        for cmd, expected in cases:
            reply = r.cmd(cmd)
            if expected is None:
                self.assertTrue(reply.startswith("200"), cmd + " -> " + reply)
            else:
                self.assertEqual(reply, expected, cmd)
        reply = r.cmd("PASV")
        self.assertTrue(reply.startswith("227 Entering Passive Mode (127,0,0,1,"), reply)
        self.assertEqual(r.cmd("QUIT"), "221 Good Bye!")
        self.assertTrue(r.closed())

    def test_feat_as_lftp_reads_it(self):
        r = self.e.raw()
        r.reply()
        feat = r.cmd("feat").split("\n")
        self.assertEqual(feat[0], "211-Extensions supported:")
        self.assertIn("  MDTM", feat)
        self.assertIn("  MODE Z", feat)
        self.assertIn("  CHPWD", feat)
        self.assertEqual(feat[-1], "211 END")
        self.assertEqual(r.cmd("OPTS UTF8 ON"), "501 Not implemented.")
        self.assertEqual(r.cmd("MD5 a.txt"), "530 Please login with USER and PASS.")
        r.cmd("USER bob")
        r.cmd("PASS secret")
        self.assertEqual(r.cmd("MD5 a.txt"), "502 Command not enabled by admin.")
        r.close()
        if not shutil.which("lftp"):
            self.skipTest("lftp not installed")
        out = subprocess.run(
            ["lftp", "-d", "-u", "bob,secret", "-p", str(self.e.port), "-e",
             "set net:max-retries 1; set net:timeout 10; cls -1; quit", "127.0.0.1"],
            capture_output=True, text=True, timeout=60)
        log = out.stdout + out.stderr
        self.assertIn("---> FEAT", log)
        self.assertIn("<--- 211 END", log)
        self.assertNotIn("Not connected", log)
        self.assertEqual(out.returncode, 0, log)


class DeletedGroupTest(unittest.TestCase):
    """Deleting a group through the administration endpoint drops its users: a former
    member is refused at once and after a restart; users of other groups stay."""

    def test_former_member_is_refused(self):
        e = EngineFtp()
        self.addCleanup(shutil.rmtree, e.cfg, True)
        staff = Account("Staff", is_group=True)
        erin = home_user(e, "erin", "pw")
        erin.group = "Staff"
        e.write([erin, home_user(e, "bob", "secret")], groups=[staff])
        e.start()
        try:
            e.ftp("erin", "pw").quit()
            kind, data = e.admin("DELETE_FTP_GROUP", {"serverName": "Main", "groupName": "Staff"})
            self.assertEqual(data.get("result"), "true", (kind, data))
            groups = e.admin("GET_FTP_GROUP_LIST", {"serverName": "Main"})[1]
            self.assertNotIn("erin", str(groups))
            for restart in (False, True):
                if restart:
                    e.stop()
                    e.start()
                with self.assertRaises(ftplib.error_perm) as cm:
                    e.ftp("erin", "pw")
                self.assertEqual(str(cm.exception), "530 Login incorrect.", restart)
                e.ftp("bob", "secret").quit()
        finally:
            e.stop()
        self.assertTrue(os.path.isdir(e.path("erin")))  # the files stay where they are


class WorkerThreadsTest(unittest.TestCase):
    """Workers left without sessions end: a burst leaves no threads behind."""

    def setUp(self):
        e = self.e = EngineFtp()
        e.write([home_user(e, "bob", "secret")])
        e.start()

    def tearDown(self):
        self.e.stop()
        shutil.rmtree(self.e.cfg, ignore_errors=True)

    def threads(self):
        return len(os.listdir("/proc/%d/task" % self.e.proc.pid))

    def test_workers_of_a_burst_end_once_idle(self):
        before = self.threads()
        for _ in range(2):
            sessions = []
            for _ in range(40):
                f = ftplib.FTP()
                f.connect("127.0.0.1", self.e.port, timeout=10)
                f.login("bob", "secret")
                sessions.append(f)
            self.assertGreater(self.threads(), before)
            for f in sessions:
                f.quit()
            deadline = time.monotonic() + 10
            while self.threads() > before and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertLessEqual(self.threads(), before)
        f = ftplib.FTP()
        f.connect("127.0.0.1", self.e.port, timeout=10)
        f.login("bob", "secret")
        self.assertEqual(f.pwd(), "/")
        f.quit()


    def test_server_thread_runs_raised_and_workers_do_not(self):
        def nice_of(task):
            with open("/proc/%d/task/%s/stat" % (self.e.proc.pid, task)) as fh:
                return int(fh.read().rsplit(")", 1)[1].split()[16])

        def named(name):
            out = []
            for task in os.listdir("/proc/%d/task" % self.e.proc.pid):
                with open("/proc/%d/task/%s/comm" % (self.e.proc.pid, task)) as fh:
                    if fh.read().strip() == name:
                        out.append(nice_of(task))
            return out

        if os.geteuid() != 0:
            self.skipTest("raising a thread's priority needs privileges")
        f = self.e.ftp("bob", "secret")
        base = nice_of(self.e.proc.pid)
        self.assertEqual(len(named("ftp-server")), 1)
        self.assertLess(named("ftp-server")[0], base)
        self.assertTrue(named("ftp-worker"))
        self.assertEqual(set(named("ftp-worker")), {base})
        f.quit()


class AntiHammeringTest(unittest.TestCase):
    def setUp(self):
        e = self.e = EngineFtp()
        e.write([home_user(e, "bob", "secret")], server_data=[("AntiHammeringEnabled", 1)])
        e.start()

    def tearDown(self):
        self.e.stop()
        shutil.rmtree(self.e.cfg, ignore_errors=True)

    def test_failed_logins_pause_then_answer_alike(self):
        for user, password in (("bob", "wrong"), ("nosuchuser", "whatever")):
            r = self.e.raw()
            r.reply()
            r.cmd("USER " + user)
            r.send("PASS " + password)
            # Commands sent during the pause wait unread and are answered afterwards.
            r.send("USER bob")
            r.send("PASS secret")
            self.assertEqual(r.line(), "530-Anti-hammering pause...")
            self.assertEqual(r.line(), "530 Login incorrect.")
            self.assertEqual(r.line(), "331 Password required for bob.")
            self.assertTrue(r.line().startswith("230 User bob"))
            r.close()

    def test_no_password_is_checked_beside_a_pending_failure(self):
        # A guess on a second connection of the address, sent while the first one's failure
        # waits, is refused unchecked even when right: parallel connections learn nothing
        # sooner than one guess a pause. Once that failure is answered, the password works.
        # The right guess goes once the server has said that the failure waits (its first
        # line comes at once, the last when the pause ends).
        guess = self.e.raw()
        guess.reply()
        guess.cmd("USER bob")
        right = self.e.raw()
        right.reply()
        right.cmd("USER bob")
        guess.send("PASS wrong")
        self.assertEqual(guess.line(), "530-Anti-hammering pause...")
        right.send("PASS secret")
        self.assertEqual(right.line(), "530-Anti-hammering pause...")
        self.assertEqual(right.line(), "530 Login incorrect.")
        self.assertEqual(guess.line(), "530 Login incorrect.")
        right.cmd("USER bob")
        self.assertTrue(right.cmd("PASS secret").startswith("230 User bob"))
        guess.close()
        right.close()


    INPUT_ENDED = "530-Your input has ended; the answers follow after the pause."

    def pipelined_during_the_pause(self, end_input):
        # A wrong password starts the pause; 123 lines follow at once (more than any buffer
        # of lines the session keeps), the last a QUIT, with or without a FIN after them.
        s = socket.create_connection(("127.0.0.1", self.e.port), timeout=60)
        self.addCleanup(s.close)
        r = RawClient(s)
        r.reply()
        r.cmd("USER bob")
        pwds = ["PWD"] * 120
        s.sendall(("\r\n".join(["PASS wrong", "USER bob", "PASS secret"] + pwds + ["QUIT"]) + "\r\n").encode())
        if end_input:
            s.shutdown(socket.SHUT_WR)
        lines = r.buf.decode().split("\r\n")[:-1] + lines_until_closed(s)
        # The FIN taken during the pause is acknowledged by one line within its reply (on a
        # busy machine the pause may end before the server sees the FIN).
        self.assertEqual(lines[0], "530-Anti-hammering pause...")
        if end_input and lines[1] == self.INPUT_ENDED:
            del lines[1]
        self.assertEqual(lines[1:], ["530 Login incorrect.", "331 Password required for bob.",
                                     "230 User bob has successfully logged in."] +
                         ['257 "/" is current directory.'] * len(pwds) + ["221 Good Bye!"])

    def test_every_line_sent_during_the_pause_is_answered_in_order(self):
        for end_input in (False, True):
            with self.subTest(fin=end_input):
                self.pipelined_during_the_pause(end_input)

    def test_a_client_that_sends_without_reading_holds_no_memory_of_the_server(self):
        # After a wrong password, a client sends NOOP after NOOP and reads nothing: the
        # session answers what it has read, and once its answers wait to go out it reads no
        # more; the kernel holds the rest, and the client can send no more. Beside it, a user
        # logs in and works.
        flood = socket.create_connection(("127.0.0.1", self.e.port), timeout=60)
        self.addCleanup(flood.close)
        flood.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
        r = RawClient(flood)
        r.reply()
        r.cmd("USER bob")
        r.send("PASS wrong")
        base = rss_of(self.e.proc.pid)
        chunk, sent, limit = b"NOOP\r\n" * 10000, 0, 64 << 20
        flood.setblocking(False)
        with selectors.DefaultSelector() as sel:
            sel.register(flood, selectors.EVENT_WRITE)
            # Sends until the server has stopped reading (nothing more taken for 10 s) or
            # the limit is passed.
            while sent < limit and sel.select(timeout=10):
                try:
                    sent += flood.send(chunk)
                except BlockingIOError:
                    pass
        grown = rss_of(self.e.proc.pid) - base
        self.assertLess(sent, limit, "the server read on while its answers waited")
        self.assertLess(grown, 32 << 20)
        user = socket.create_connection(("127.0.0.1", self.e.port), timeout=30, source_address=("127.0.0.2", 0))
        self.addCleanup(user.close)
        u = RawClient(user)
        u.reply()
        u.cmd("USER bob")
        self.assertTrue(u.cmd("PASS secret").startswith("230 User bob"))
        self.assertEqual(u.cmd("PWD"), '257 "/" is current directory.')
        u.cmd("QUIT")


class RefusedAddressTest(unittest.TestCase):
    def setUp(self):
        e = self.e = EngineFtp()
        e.write([home_user(e, "bob", "secret")],
                server_data=[("IPListMode", 1), ("IPListCount", 1), ("IPListData0", "127.0.0.1")])
        # The engine's start probe is refused too: wait for the 521 instead.
        self.e.start()

    def tearDown(self):
        self.e.stop()
        shutil.rmtree(self.e.cfg, ignore_errors=True)

    def test_refused_address_gets_521_and_no_greeting(self):
        r = self.e.raw()
        r.send("USER bob")
        self.assertEqual(r.line(), "521 Connection not allowed from this IP/domain/country.")
        self.assertTrue(r.closed())
        self.assertNotIn(b"220", r.buf)
        self.assertNotIn(b"331", r.buf)


class HostRuleTest(unittest.TestCase):
    """Host rules wait for the reverse look-up (127.0.0.1 is "localhost"); the
    greeting follows their verdict."""

    def run_with(self, mode):
        e = EngineFtp()
        try:
            e.write([home_user(e, "bob", "secret")],
                    server_data=[("ReverseDNSCheckEnabled", 1), ("DomainListMode", mode),
                                 ("DomainListCount", 1), ("DomainListData0", "localhost")])
            e.start()
            r = e.raw()
            r.send("USER bob")  # sent before the verdict: held, never lost
            first = r.line()
            second = r.line() if first.startswith("220") else None
            closed = r.closed(timeout=5) if second is None else False
            r.close()
            return first, second, closed, r.buf
        finally:
            e.stop()
            shutil.rmtree(e.cfg, ignore_errors=True)

    def test_deny_list_refuses_and_allow_list_admits(self):
        first, _, closed, rest = self.run_with(1)  # 1: the list denies
        self.assertEqual(first, "521 Connection not allowed from this IP/domain/country.")
        self.assertTrue(closed)
        self.assertNotIn(b"220", rest)
        first, second, _, _ = self.run_with(0)  # 0: the list admits
        self.assertTrue(first.startswith("220 "), first)
        self.assertEqual(second, "331 Password required for bob.")

    def test_sessions_that_end_their_input_before_the_verdict_are_answered_in_full(self):
        e = EngineFtp()
        self.addCleanup(shutil.rmtree, e.cfg, True)
        e.write([home_user(e, "bob", "secret")],
                server_data=[("ReverseDNSCheckEnabled", 1), ("DomainListMode", 0), ("DomainListCount", 1),
                             ("DomainListData0", "localhost")])
        e.start()
        self.addCleanup(e.stop)
        # Each pipelines its whole session and ends its input (a FIN) as soon as it connects.
        sessions = []
        for _ in range(10):
            s = socket.create_connection(("127.0.0.1", e.port), timeout=60)
            self.addCleanup(s.close)
            s.sendall(b"USER bob\r\nPASS secret\r\nPWD\r\nQUIT\r\n")
            s.shutdown(socket.SHUT_WR)
            sessions.append(s)
        for s in sessions:
            lines = lines_until_closed(s)
            self.assertTrue(lines and lines[0].startswith("220 "), lines)
            self.assertEqual(lines[1:], ["331 Password required for bob.", "230 User bob has successfully logged in.",
                                         '257 "/" is current directory.', "221 Good Bye!"])


if __name__ == "__main__":
    unittest.main()
