"""FTP server under hostile clients, against the real engine: data-connection bounce,
running out of descriptors, connections that never log in, password guessing from many
connections, and the small protocol faults classic clients trip over (empty command,
SYST, NLST with a folder or pattern, modes of uploaded files)."""
import ftplib
import io
import os
import re
import resource
import select
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from bvengine import admin_request, planted_guesses  # noqa: E402
from ftpserver_support import (Account, EngineFtp, RawClient, SilentFlood, free_port, lines_until_closed,  # noqa: E402
                               rights)


def home_user(e, name, password, letters="gplcmdri", **limits):
    home = e.path(name) + "/"
    os.makedirs(home, exist_ok=True)
    return Account(name, password, home=home, folders=[(rights(letters), home)], **limits)


def port_arg(port):
    return "127,0,0,1,%d,%d" % (port // 256, port % 256)


class BounceTest(unittest.TestCase):
    """An uploader must not make the engine deliver a stored request to its own endpoint."""

    @classmethod
    def setUpClass(cls):
        e = cls.e = EngineFtp()
        e.write([home_user(e, "up", "pw")], server_data=[("FXPDisabled", 1)])
        e.start()

    @classmethod
    def tearDownClass(cls):
        cls.e.stop()
        shutil.rmtree(cls.e.cfg, ignore_errors=True)

    def test_stored_request_never_reaches_an_engine_port(self):
        e = self.e
        attack = (b"POST / HTTP/1.0\r\nContent-Length: %d\r\n\r\n" %
                  len(admin_request("ADD_NEW_FTP_SERVER", {"serverName": "Pwned"})) +
                  admin_request("ADD_NEW_FTP_SERVER", {"serverName": "Pwned"}))
        f = e.ftp("up", "pw")
        f.storbinary("STOR req.txt", io.BytesIO(attack))
        f.quit()
        # The administration endpoint, the FTP port itself and a privileged port.
        for port in (e.admin_port, e.port, 80):
            r = e.raw_login("up", "pw")
            port_reply = r.cmd("PORT " + port_arg(port))
            reply = r.cmd("RETR req.txt")
            if reply.startswith("150"):
                reply = r.reply()
            r.close()
            with self.subTest(port=port):
                self.assertTrue(port_reply.startswith("501"), port_reply)
                self.assertFalse(reply.startswith("2"), reply)
        # The request never ran.
        self.assertNotIn("Pwned", e.admin("INITIALIZE")[1]["ftpServerNameList"])

    def test_ordinary_active_transfers_still_work(self):
        f = self.e.ftp("up", "pw")
        f.set_pasv(False)
        f.storbinary("STOR active.bin", io.BytesIO(b"x" * 100000))
        got = io.BytesIO()
        f.retrbinary("RETR active.bin", got.write)
        self.assertEqual(got.getvalue(), b"x" * 100000)
        self.assertIn("active.bin", f.nlst())
        f.quit()


class GuessingTest(unittest.TestCase):
    """Anti-hammering counts failed logins per client address, across its connections."""

    @classmethod
    def setUpClass(cls):
        e = cls.e = EngineFtp()
        e.write([home_user(e, "bob", "right")], server_data=[("AntiHammeringEnabled", 1)])
        e.start()

    @classmethod
    def tearDownClass(cls):
        cls.e.stop()
        shutil.rmtree(cls.e.cfg, ignore_errors=True)

    def test_parallel_guesses_are_answered_at_the_single_connection_rate(self):
        conns = [self.e.raw() for _ in range(8)]
        for r in conns:
            r.reply()
            r.cmd("USER bob")
            r.send("PASS wrong")
        for r in conns:
            self.assertEqual(r.line(), "530-Anti-hammering pause...")
        # Meanwhile the right password from another address is not held up; from the same
        # address it is not even checked (else parallel guesses would find it at once).
        started = time.time()
        good = RawClient(socket.create_connection(("127.0.0.1", self.e.port), timeout=15,
                                                  source_address=("127.0.0.2", 0)))
        good.reply()
        good.cmd("USER bob")
        self.assertTrue(good.cmd("PASS right").startswith("230"))
        self.assertLess(time.time() - started, 1.5)
        good.close()
        same = self.e.raw()
        same.reply()
        same.cmd("USER bob")
        same.send("PASS right")
        self.assertEqual(same.line(), "530-Anti-hammering pause...")
        same.close()
        # Eight guesses at once are answered together when the first one's pause ends (the
        # seven beside it were not checked): no answer comes sooner than a pause, and one
        # connection guessing alone would have had its two guesses checked in that time.
        answered = []
        lock = threading.Lock()

        def wait(r):
            r.sock.settimeout(4.5)
            try:
                if r.line() == "530 Login incorrect.":
                    with lock:
                        answered.append(time.time() - started)
            except OSError:
                pass

        threads = [threading.Thread(target=wait, args=(r,)) for r in conns]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for r in conns:
            r.close()
        self.assertEqual(len(answered), len(conns))
        self.assertGreaterEqual(min(answered), 1.0, answered)


class PlantedGuessTest(unittest.TestCase):
    """Fifty connections of one address guess bob's password with the right one planted
    as every second guess: each password the server really checks and finds right shows as
    a login, so the logins count the checks."""

    PAUSE = 2.0

    def setUp(self):
        e = self.e = EngineFtp()
        e.write([home_user(e, "bob", "right")], server_data=[("AntiHammeringEnabled", 1)])
        e.start()
        self.addCleanup(shutil.rmtree, e.cfg, True)
        self.addCleanup(e.stop)

    def client(self, source="127.0.0.1"):
        r = RawClient(socket.create_connection(("127.0.0.1", self.e.port), timeout=30, source_address=(source, 0)))
        self.addCleanup(r.close)
        r.reply()
        return r

    @staticmethod
    def login(r, password):
        r.cmd("USER bob")
        return r.cmd("PASS " + password).startswith("230")

    def guesser(self):
        # Sends its next guess as soon as the pause of the last one starts (it is held
        # until that pause ends), so that the guesses of all connections are read together.
        r, owed = self.client(), []

        def guess(right):
            r.send("USER bob\r\nPASS " + ("right" if right else "wrong"))
            if owed:
                self.assertEqual(owed.pop(), r.line())
            r.reply()
            verdict = r.line()
            if verdict.startswith("530-"):
                owed.append("530 Login incorrect.")
            return verdict.startswith("230")
        return guess

    def test_an_address_has_one_password_checked_a_pause_however_many_connections(self):
        seconds = 12
        logins, guesses, other = planted_guesses(
            self.guesser, 50, seconds, 2, lambda: self.assertTrue(self.login(self.client("127.0.0.2"), "right")))
        # One wrong password judged a pause shows as about one login a pause (and the first
        # wave); chance adds some, as a right one judged leaves the turn to the next.
        self.assertLessEqual(logins, 3 * (seconds / self.PAUSE + 1) + 4, (logins, guesses))
        self.assertLess(other, 1.5)
        # The address is not locked out once its guessing ends: a pause later, a client
        # opening four connections at once logs in on all of them.
        time.sleep(self.PAUSE + 0.5)
        started, results = time.monotonic(), []
        threads = [threading.Thread(target=lambda r=r: results.append(self.login(r, "right")))
                   for r in [self.client() for _ in range(4)]]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        self.assertEqual(results, [True] * 4)
        self.assertLess(time.monotonic() - started, 1.5)


class ProtocolRepliesTest(unittest.TestCase):
    """The small faults that classic clients trip over."""

    @classmethod
    def setUpClass(cls):
        e = cls.e = EngineFtp()
        bob = home_user(e, "bob", "pw")
        os.makedirs(e.path("bob", "sub", "deep"))
        for name in ("a.txt", "b.bin"):
            with open(e.path("bob", "sub", name), "wb") as f:
                f.write(name.encode())
        e.write([bob])
        old = os.umask(0o022)
        try:
            e.start()
        finally:
            os.umask(old)

    @classmethod
    def tearDownClass(cls):
        cls.e.stop()
        shutil.rmtree(cls.e.cfg, ignore_errors=True)

    def test_empty_command_line_and_system_type(self):
        r = self.e.raw()
        r.reply()
        self.assertEqual(r.cmd(""), "500 '': command not understood.")
        r.cmd("USER bob")
        r.cmd("PASS pw")
        self.assertEqual(r.cmd(""), "500 '': command not understood.")
        # Clients switch to binary mode by themselves only for this system type.
        self.assertEqual(r.cmd("SYST"), "215 UNIX Type: L8")
        r.close()

    def test_name_lists_of_a_folder_or_pattern_can_be_fetched_as_sent(self):
        f = self.e.ftp("bob", "pw")
        cases = [("sub/*.txt", ["sub/a.txt"]), ("sub", ["sub/a.txt", "sub/b.bin", "sub/deep"]),
                 ("sub/", ["sub/a.txt", "sub/b.bin", "sub/deep"]), ("sub/a.txt", ["sub/a.txt"])]
        for arg, want in cases:
            with self.subTest(arg=arg):
                self.assertEqual(sorted(f.nlst(arg)), want)
        for name in f.nlst("sub/*"):
            if not name.endswith("deep"):
                got = io.BytesIO()
                f.retrbinary("RETR " + name, got.write)  # as mget does
                self.assertEqual(got.getvalue(), name.split("/")[-1].encode())
        f.cwd("sub")
        self.assertEqual(sorted(f.nlst("*.txt")), ["a.txt"])
        f.quit()

    def test_uploads_and_new_folders_are_readable_by_other_programs(self):
        f = self.e.ftp("bob", "pw")
        f.storbinary("STOR served.txt", io.BytesIO(b"hello"))
        f.mkd("made")
        f.quit()
        self.assertEqual(os.stat(self.e.path("bob", "served.txt")).st_mode & 0o777, 0o644)
        self.assertEqual(os.stat(self.e.path("bob", "made")).st_mode & 0o777, 0o755)
        # The files the engine wrote that hold passwords stay private.
        for name in ("FTP - Main - usersgroups.ini", "FTP - Main - BVS.ini"):
            with self.subTest(name=name):
                self.assertEqual(os.stat(os.path.join(self.e.cfg, name)).st_mode & 0o777, 0o600, name)


def sanitizer_engine():
    """The engine of the sanitizer tree (build-asan), when scripts/test has built it."""
    src = os.environ.get("BV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
    path = os.path.join(src, "build-asan", "bin", "BrisvelServerEngine")
    return path if os.access(path, os.X_OK) else None


def logins_beside_a_flood(port, size, logins):
    """Starts a SilentFlood of `size` connections from 127.0.0.1 and, once it has been
    refused as often, logs in (and lists) `logins` times from 127.0.0.2, one after the
    other: (the flood, still running, for the caller to stop; the replies or errors)."""
    flood = SilentFlood(port, "127.0.0.1", size).start()
    try:
        deadline = time.time() + 60
        while flood.replies["421"] < size and time.time() < deadline:
            time.sleep(0.2)
        replies = []
        for _ in range(logins):
            f = ftplib.FTP()
            try:
                f.connect("127.0.0.1", port, timeout=15, source_address=("127.0.0.2", 0))
                replies.append(f.login("bob", "pw")[:3])
                f.nlst()
                f.quit()
            except ftplib.all_errors as err:
                replies.append(str(err))
            finally:
                f.close()
        return flood, replies
    except BaseException:
        flood.stop()
        raise


class SilentFloodTest(unittest.TestCase):
    """600 connections from one address that never log in, each reopened as soon as it is
    closed: that address holds only a few of the server's places, every login from another
    address succeeds, and the flood writes one log line when it begins and one when it ends."""

    def test_logins_from_another_address_succeed(self):
        e = EngineFtp()
        self.addCleanup(shutil.rmtree, e.cfg, True)
        log = os.path.join(e.cfg, "ftp.log")
        e.write([home_user(e, "bob", "pw")],
                server_data=[("LogMode", 1), ("FileLoggingEnabled", 1), ("LogFilePath", log)])
        e.start()
        self.addCleanup(e.stop)
        flood, logins = logins_beside_a_flood(e.port, 600, 20)
        flood.stop()
        ended = ""
        deadline = time.time() + 30  # the line of a flood's end comes with a tick after it
        while "was refused" not in ended and time.time() < deadline:
            time.sleep(0.5)
            with open(log, encoding="utf-8", errors="replace") as fh:
                ended = fh.read()
        code = e.stop()
        self.assertEqual(code, 0)
        self.assertEqual(logins, ["230"] * 20)
        self.assertGreaterEqual(flood.replies["421"], 600, flood.replies)
        self.assertLessEqual(flood.replies["220"], 64, flood.replies)
        with open(log, encoding="utf-8", errors="replace") as fh:
            lines = fh.read().splitlines()
        began = [l for l in lines if "is refused: 64 connections from this address have not logged in" in l]
        over = [l for l in lines if "was refused" in l]
        self.assertEqual(len(began), 1, began)
        self.assertTrue(began[0].startswith("! 127.0.0.1 "), began)
        self.assertEqual(len(over), 1, over)
        refused = int(re.search(r"was refused (\d+) times", over[0]).group(1))
        self.assertGreaterEqual(refused, flood.replies["421"])


class LoginGateTest(unittest.TestCase):
    """Connections from one address that have not logged in yet are refused only when
    they are many: a client that opens a few at once, or an office behind one address,
    is served as the connection limit says, and a flood still leaves room for others."""

    def engine(self, limit):
        e = EngineFtp()
        self.addCleanup(shutil.rmtree, e.cfg, True)
        e.write([home_user(e, "bob", "pw")], server_data=[("MaximumNumberOfConnections65", limit)])
        e.start()
        self.addCleanup(e.stop)
        return e

    def wait_no_connection(self, e, timeout=15):
        deadline = time.time() + timeout
        while e.admin("GET_FTP_USER_COUNT", {"serverName": "Main"})[1].get("userCount") != "0":
            if time.time() > deadline:
                break
            time.sleep(0.05)

    def open_at_once(self, e, count, source="127.0.0.1"):
        """count control connections opened together, none logged in: (clients, greetings)."""
        clients = [RawClient(socket.create_connection(("127.0.0.1", e.port), timeout=15,
                                                      source_address=(source, 0))) for _ in range(count)]
        return clients, [c.reply() for c in clients]

    def test_connections_opened_at_once_all_log_in(self):
        # (connection limit, connections from one address at once)
        for limit, count in ((4, 4), (40, 20), (100, 30)):
            with self.subTest(limit=limit, count=count):
                e = self.engine(limit)
                # The engine's start-up probe (or an earlier try, below) may still be
                # counted for a moment: each try starts once the server counts none.
                deadline = time.time() + 10
                while True:
                    self.wait_no_connection(e)
                    clients, greetings = self.open_at_once(e, count)
                    busy = "421 Too many users connected." in greetings
                    if not busy or time.time() > deadline:
                        break
                    for c in clients:
                        c.close()
                    time.sleep(0.2)
                self.assertEqual([g[:3] for g in greetings], ["220"] * count, greetings)
                if limit == count:
                    over, greeting = self.open_at_once(e, 1)
                    over[0].close()
                    self.assertEqual(greeting, ["421 Too many users connected."])
                for c in clients:
                    c.cmd("USER bob")
                self.assertEqual([c.cmd("PASS pw")[:3] for c in clients], ["230"] * count)
                for c in clients:
                    c.close()

    def test_silent_flood_leaves_a_small_server_room_for_others(self):
        e = self.engine(40)
        flood, logins = logins_beside_a_flood(e.port, 200, 10)
        flood.stop()
        self.assertEqual(logins, ["230"] * 10)
        self.assertGreaterEqual(flood.replies["421"], 200, flood.replies)
        self.assertLessEqual(flood.replies["220"], 20, flood.replies)


def raw_from(port, source, timeout=15):
    """A RawClient whose connection comes from `source` (a loopback address)."""
    return RawClient(socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0)))


class RoomAtTheLimitTest(unittest.TestCase):
    """At its connection limit the server makes room from connections that have not logged
    in a while after they came: 16 places held by connections from 8 addresses that never
    say a word and reopen whatever is closed. Logins from other addresses get in, while
    sessions logged in and a client that opens a few connections at once are never cut; a
    client between USER and PASS for longer than the grace holds its place unused like the
    flood's, and is told so if a newcomer needed it."""

    LIMIT = 16

    def test_silent_connections_make_room_for_logins(self):
        e = EngineFtp()
        self.addCleanup(shutil.rmtree, e.cfg, True)
        e.write([home_user(e, "bob", "pw")], server_data=[("MaximumNumberOfConnections65", self.LIMIT)])
        e.start()
        self.addCleanup(e.stop)
        sessions = []
        for _ in range(2):
            f = ftplib.FTP()
            f.connect("127.0.0.1", e.port, timeout=15, source_address=("127.0.0.20", 0))
            f.login("bob", "pw")
            self.addCleanup(f.close)
            sessions.append(f)
        pending = raw_from(e.port, "127.0.0.21")
        self.addCleanup(pending.close)
        pending.reply()
        self.assertEqual(pending.cmd("USER bob")[:3], "331")
        floods = [SilentFlood(e.port, "127.0.0.%d" % (2 + i), 3, rate=20).start() for i in range(8)]
        for flood in floods:
            self.addCleanup(flood.stop)
        def held():
            return sum(f.replies["220"] for f in floods) >= self.LIMIT - 3 and sum(f.replies["421"] for f in floods) > 0

        deadline = time.time() + 30
        while not held() and time.time() < deadline:
            time.sleep(0.1)
        self.assertTrue(held(), "the flood holds every place left")
        time.sleep(2.5)  # every place held by a connection silent for a while

        def login(source):
            """(reply to the login, tries) within 20 s, a client retrying a refusal at once."""
            tries, reply, until = 0, "", time.time() + 20
            while time.time() < until:
                tries += 1
                f = ftplib.FTP()
                try:
                    f.connect("127.0.0.1", e.port, timeout=15, source_address=(source, 0))
                    reply = f.login("bob", "pw")[:3]
                    f.nlst()
                    f.quit()
                    return reply, tries
                except ftplib.all_errors as err:
                    reply = str(err)
                finally:
                    f.close()
                time.sleep(0.2)
            return reply, tries

        results = [login("127.0.0.30") for _ in range(5)]
        self.assertEqual([r for r, _ in results], ["230"] * 5, results)
        # A client that opens three connections at once: none greeted is cut, however the
        # flood reopens (one refused at the limit is opened again, as a client would).
        many, refused, until = [], 0, time.time() + 20
        while len(many) < 3 and time.time() < until:
            opened = [raw_from(e.port, "127.0.0.31") for _ in range(3 - len(many))]
            for c in opened:
                self.addCleanup(c.close)
                if c.reply()[:3] == "220":
                    c.send("USER bob")  # each speaks once greeted
                    many.append(c)
                else:
                    refused += 1
        self.assertEqual(len(many), 3, "refused %d times" % refused)
        self.assertEqual([c.reply()[:3] for c in many], ["331"] * 3)
        self.assertEqual([c.cmd("PASS pw")[:3] for c in many], ["230"] * 3)
        # The sessions go on; the client that sent USER before the flood logs in now.
        for f in sessions:
            self.assertEqual(f.voidcmd("NOOP")[:3], "200")
        if select.select([pending.sock], [], [], 0)[0]:
            answer = pending.reply()  # closed to make room
        else:
            try:
                pending.send("PASS pw")
            except OSError:
                pass  # closed just now: its reply is read below
            answer = pending.reply()
        self.assertTrue(answer.startswith("230") or answer.startswith("421 No login in time"), answer)


def sockets_held_open(port, peer):
    """The server's sockets of local TCP port `port` to address `peer` that it has not
    closed yet (established, or closed by the peer only), as the kernel lists them. The
    list is read in pieces while other sockets come and go, and then names some sockets
    twice: each is counted once, by its inode."""
    held = set()
    with open("/proc/net/tcp") as fh:
        for line in fh.readlines()[1:]:
            fields = line.split()
            local, remote, state, inode = fields[1], fields[2], fields[3], fields[9]
            address = socket.inet_ntoa(struct.pack("<I", int(remote.split(":")[0], 16)))
            if int(local.split(":")[1], 16) == port and address == peer and state in ("01", "08"):
                held.add((local, remote, inode))
    return len(held)


def engine_sockets(pid):
    """How many sockets process `pid` holds open (a reset connection leaves the kernel's
    list at once, whether its owner has closed it or not)."""
    count = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            count += os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:")
        except OSError:
            pass
    return count


def reset(sock):
    """Closes sock with a reset (RST) instead of a FIN."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class ClosedDuringAPauseTest(unittest.TestCase):
    """A client that leaves while its wrong password's answer is held back is closed at
    once: the pause delays the answer, not the close. A client that stays gets its answer
    at the end of the pause and then logs in. A client that only ends its input (a FIN
    after its last command) still gets every answer before the connection closes."""

    INPUT_ENDED = "530-Your input has ended; the answers follow after the pause."

    def engine(self):
        e = EngineFtp()
        self.addCleanup(shutil.rmtree, e.cfg, True)
        e.write([home_user(e, "bob", "right")], server_data=[("AntiHammeringEnabled", 1)])
        e.start()
        self.addCleanup(e.stop)
        return e

    def test_connections_closed_during_the_pause_are_gone_before_it_ends(self):
        e = self.engine()
        witness = raw_from(e.port, "127.0.0.40")
        self.addCleanup(witness.close)
        witness.reply()
        base = engine_sockets(e.proc.pid)
        # Twelve close their connection, two reset it, two end their input, read the line
        # that follows and then reset it.
        leavers = [raw_from(e.port, "127.0.0.40") for _ in range(16)]
        closers, resetters, finishers = leavers[:12], leavers[12:14], leavers[14:]
        # Every USER first: the pause starts with the first PASS, and all leave in it.
        for r in [witness] + leavers:
            if r is not witness:
                r.reply()
            r.cmd("USER bob")
        for r in [witness] + leavers:
            r.send("PASS wrong")
        for r in [witness] + leavers:
            self.assertEqual(r.line(), "530-Anti-hammering pause...")
        answered = {}

        def wait_for_answer():
            answered["line"] = witness.line()
            answered["at"] = time.time()

        reader = threading.Thread(target=wait_for_answer, daemon=True)
        reader.start()
        for r in closers:
            r.close()
        for r in resetters:
            reset(r.sock)
        for r in finishers:
            r.sock.shutdown(socket.SHUT_WR)
        for r in finishers:
            self.assertEqual(r.line(), self.INPUT_ENDED)
            reset(r.sock)
        gone_at = None
        while gone_at is None and reader.is_alive():
            # The witness's alone, in the kernel's list and in the engine.
            if sockets_held_open(e.port, "127.0.0.40") == 1 and engine_sockets(e.proc.pid) <= base:
                gone_at = time.time()
            time.sleep(0.02)
        reader.join(30)
        self.assertEqual(answered.get("line"), "530 Login incorrect.")
        self.assertIsNotNone(gone_at, "the closed connections outlived the pause")
        self.assertLess(gone_at, answered["at"] - 0.5)
        # The client that stayed logs in once the pause is over.
        self.assertEqual(witness.cmd("USER bob")[:3], "331")
        self.assertEqual(witness.cmd("PASS right")[:3], "230")

    def test_a_client_that_ends_its_input_gets_every_answer(self):
        e = self.engine()
        # Each pipelines its commands and ends its input (a FIN) at once; from addresses of
        # their own, so that their pauses run side by side.
        sessions = [
            ("127.0.0.41", b"USER bob\r\nPASS wrong\r\nQUIT\r\n",
             ["331 Password required for bob.", "530-Anti-hammering pause...", self.INPUT_ENDED,
              "530 Login incorrect.", "221 Good Bye!"]),
            # Mistyped, then right: logged in once the pause is over.
            ("127.0.0.42", b"USER bob\r\nPASS wrong\r\nUSER bob\r\nPASS right\r\nPWD\r\nQUIT\r\n",
             ["331 Password required for bob.", "530-Anti-hammering pause...", self.INPUT_ENDED,
              "530 Login incorrect.", "331 Password required for bob.", "230 User bob has successfully logged in.",
              '257 "/" is current directory.', "221 Good Bye!"]),
        ]
        socks = []
        for source, commands, _ in sessions:
            s = socket.create_connection(("127.0.0.1", e.port), timeout=60, source_address=(source, 0))
            self.addCleanup(s.close)
            s.sendall(commands)
            s.shutdown(socket.SHUT_WR)
            socks.append(s)
        for s, (source, _, expected) in zip(socks, sessions):
            lines = lines_until_closed(s)
            self.assertTrue(lines and lines[0].startswith("220 "), (source, lines))
            self.assertEqual(lines[1:], expected, source)


def banner_of(sock, timeout):
    sock.settimeout(timeout)
    try:
        return sock.recv(100)
    except OSError:
        return b""


class DescriptorExhaustionTest(unittest.TestCase):
    """120 connections to an engine allowed 100 descriptors, three times over: the
    listener pauses and comes back, the server keeps saying the truth, one log line."""

    ROUNDS = 3

    def exhaust(self, binary):
        e = EngineFtp()
        self.addCleanup(shutil.rmtree, e.cfg, True)
        e.write([home_user(e, "up", "pw")])
        e.start(wrap=("prlimit", "--nofile=100"), binary=binary)
        alive = 0
        try:
            for _ in range(self.ROUNDS):
                # From four addresses: one address alone may hold only a few connections
                # that have not logged in.
                flood = [socket.create_connection(("127.0.0.1", e.port), timeout=10,
                                                  source_address=("127.0.0.%d" % (1 + i % 4), 0))
                         for i in range(120)]
                time.sleep(0.5)
                for s in flood:
                    s.close()
                try:
                    fresh = socket.create_connection(("127.0.0.1", e.port), timeout=10)
                except OSError as x:
                    self.fail("%s (engine %s): %s" % (x, e.proc.poll(), e.output()))
                greeted = banner_of(fresh, 10).startswith(b"220")
                fresh.close()
                running = e.admin("GET_FTP_STATUS", {"serverName": "Main"})[1]["serverRunning"] == "true"
                alive += greeted and running
        finally:
            code = e.stop()
        log = e.output()
        self.assertEqual(alive, self.ROUNDS, log)
        self.assertEqual(code, 0, log)
        self.assertEqual(log.count("running out of file descriptors"), 1, log)
        self.assertNotIn("listener", log)
        self.assertNotIn("runtime error", log)

    def test_a_logged_in_user_keeps_downloading_while_a_flood_holds_the_rest(self):
        # The listener stops before the last descriptors: a passive listener, its data
        # connection and the file still find theirs (when the flood took them all, 19 of
        # these 20 downloads failed).
        if not shutil.which("prlimit"):
            self.skipTest("prlimit not installed")
        e = EngineFtp()
        self.addCleanup(shutil.rmtree, e.cfg, True)
        e.write([home_user(e, "up", "pw")])
        payload = os.urandom(100_000)
        with open(e.path("up", "f.bin"), "wb") as fh:
            fh.write(payload)
        e.start(wrap=("prlimit", "--nofile=100"))
        flood = []
        try:
            f = ftplib.FTP()
            f.connect("127.0.0.1", e.port, timeout=20)
            f.login("up", "pw")
            flood = [socket.create_connection(("127.0.0.1", e.port), timeout=10,
                                              source_address=("127.0.0.%d" % (2 + i % 4), 0))
                     for i in range(120)]
            time.sleep(0.5)
            got = []
            for _ in range(20):
                b = io.BytesIO()
                try:
                    f.retrbinary("RETR f.bin", b.write)
                    got.append(b.getvalue() == payload)
                except ftplib.all_errors as x:
                    got.append(str(x))
            f.quit()
        finally:
            for s in flood:
                s.close()
            code = e.stop()
        self.assertEqual(got, [True] * 20, e.output())
        self.assertEqual(code, 0, e.output())
        self.assertIn("running out of file descriptors", e.output())

    def test_listener_survives_in_the_normal_build(self):
        if not shutil.which("prlimit"):
            self.skipTest("prlimit not installed")
        self.exhaust(None)

    def test_listener_survives_in_the_sanitizer_build(self):
        if not shutil.which("prlimit"):
            self.skipTest("prlimit not installed")
        binary = sanitizer_engine()
        if not binary:
            self.skipTest("no sanitizer build of the engine (scripts/test builds it)")
        self.exhaust(binary)


if __name__ == "__main__":
    unittest.main()
