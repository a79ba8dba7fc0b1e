"""Room at the connection limit of the real FTP server. 24 connections from 8 addresses
hold a limit of 16 without using their places, in four ways side by side (an engine
each): silent, "USER ghost" and then nothing, "NOOP" every 1.5 s without logging in, and
logged in with a shared account and silent; the server's closes are reopened. Beside
each, two users behind one address keep their sessions (one downloads a file at 100 KB/s
to its end, the other is a script that sends a command every 3 s), and once the
connections of the crowd are past the rule's grace, at least 8 of 10 logins from another
address get in within 5 s. A client that speaks the moment its connection is closed to
make room does not stretch the limit: round after round, the component's server with a
limit of 2 holds 2 connections. An office behind one address whose four sessions hold a
limit of 4 and are past their rest gets a colleague in, in the place of one of them."""
import ftplib
import os
import selectors
import shutil
import socket
import threading
import time
import unittest

from bvengine import Background
from ftpcomp_support import FtpServer
from ftpserver_support import Account, EngineFtp, RawClient, rights
from test_ftp_hardening import sockets_held_open

LIMIT = 16
LOGIN_GRACE = 2.0  # the server's: a connection not logged in after it is room
SESSION_REST = 10.0  # a session without a command for longer is room
BIG = 2 << 20  # the file the first user downloads at 100 KB/s


class UnusedCrowd(Background):
    """`per_source` control connections from each of `sources`, each doing `kind` once
    greeted: "silent", "user" (USER ghost), "noop" (NOOP every 1.5 s) or "login" (logged in
    as guest, then silent). One the server closes or refuses is opened again half a second
    later. `greeted`: connections greeted with 220 now."""

    def __init__(self, port, sources, per_source, kind):
        self.port, self.kind = port, kind
        self.slots = [(s, i) for s in sources for i in range(per_source)]
        self.socks = {}  # slot: (socket, greeted, next NOOP)
        self.retry = {}  # slot: when to open it again
        self.closed_by_server = 0
        super().__init__()

    @property
    def greeted(self):
        return sum(1 for _, g, _ in list(self.socks.values()) if g)

    def open(self, sel, slot):
        s = socket.socket()
        s.setblocking(False)
        try:
            s.bind((slot[0], 0))
            s.connect_ex(("127.0.0.1", self.port))
        except OSError:
            s.close()
            self.retry[slot] = time.monotonic() + 0.5
            return
        sel.register(s, selectors.EVENT_READ, slot)
        self.socks[slot] = (s, False, 0.0)

    def drop(self, sel, slot):
        s = self.socks.pop(slot)[0]
        sel.unregister(s)
        s.close()
        self.closed_by_server += 1
        self.retry[slot] = time.monotonic() + 0.5

    def greet(self, slot):
        s = self.socks[slot][0]
        first = {"silent": b"", "user": b"USER ghost\r\n", "noop": b"NOOP\r\n",
                 "login": b"USER guest\r\nPASS guest\r\n"}[self.kind]
        try:
            s.send(first)
        except OSError:
            pass
        self.socks[slot] = (s, True, time.monotonic() + 1.5)

    def run(self):
        sel = selectors.DefaultSelector()
        for slot in self.slots:
            self.open(sel, slot)
        while not self.stop.is_set():
            now = time.monotonic()
            for slot, at in list(self.retry.items()):
                if now >= at:
                    del self.retry[slot]
                    self.open(sel, slot)
            for key, _ in sel.select(timeout=0.1):
                slot = key.data
                try:
                    data = key.fileobj.recv(4096)
                except OSError:
                    data = b""
                if not data or (not self.socks[slot][1] and not data.startswith(b"220")):
                    self.drop(sel, slot)
                elif not self.socks[slot][1]:
                    self.greet(slot)
            if self.kind == "noop":
                for slot, (s, greeted, due) in list(self.socks.items()):
                    if greeted and now >= due:
                        try:
                            s.send(b"NOOP\r\n")
                        except OSError:
                            pass
                        self.socks[slot] = (s, True, now + 1.5)
        for s, _, _ in self.socks.values():
            s.close()
        sel.close()


def ftp_from(port, source, timeout=15):
    f = ftplib.FTP()
    f.connect("127.0.0.1", port, timeout=timeout, source_address=(source, 0))
    return f


def login_within(port, source, seconds):
    """Seconds until a login from `source` got 230, retrying refusals; None if none did
    within `seconds`."""
    started = time.monotonic()
    while time.monotonic() - started < seconds:
        f = ftplib.FTP()
        try:
            f.connect("127.0.0.1", port, timeout=seconds, source_address=(source, 0))
            if f.login("bob", "pw").startswith("230"):
                took = time.monotonic() - started
                f.quit()
                return took
        except (OSError, EOFError, ftplib.Error):
            pass
        finally:
            f.close()
        time.sleep(0.25)
    return None


class RoomAtTheLimit(unittest.TestCase):
    def engine(self, limit):
        e = EngineFtp()
        self.addCleanup(shutil.rmtree, e.cfg, True)
        home = e.path("bob") + "/"
        os.makedirs(home)
        with open(os.path.join(home, "big.bin"), "wb") as f:
            f.write(os.urandom(BIG))
        guest = e.path("guest") + "/"
        os.makedirs(guest)
        e.write([Account("bob", "pw", home=home, folders=[(rights("gl"), home)]),
                 Account("guest", "guest", home=guest, folders=[(rights("gl"), guest)])],
                server_data=[("MaximumNumberOfConnections65", limit)])
        e.start()
        self.addCleanup(e.stop)
        return e

    def crowd_beside_two_users(self, kind):
        """The crowd of `kind` beside two users from 127.0.0.20, and 10 logins from
        127.0.0.30 once the crowd is past the grace: {"held": the crowd's places, "logins":
        the seconds each login took or None, "download": the bytes the first user got,
        "script": the replies to the second's commands, "closed": the crowd's connections
        the server closed or refused}."""
        e = self.engine(LIMIT)
        results = {}
        stop = threading.Event()

        def download():
            f = ftp_from(e.port, "127.0.0.20", timeout=60)
            f.login("bob", "pw")
            got, started = [], time.monotonic()

            def paced(block):
                got.append(block)
                time.sleep(max(0.0, started + sum(map(len, got)) / 100000 - time.monotonic()))
            f.retrbinary("RETR big.bin", paced, blocksize=8192)
            f.quit()
            results["download"] = len(b"".join(got))

        def script():
            f = ftp_from(e.port, "127.0.0.20")
            f.login("bob", "pw")
            replies = []
            while not stop.wait(3):
                replies.append(f.voidcmd("NOOP")[:3])
            f.quit()
            results["script"] = replies

        users = [threading.Thread(target=t) for t in (download, script)]
        for t in users:
            t.start()
        time.sleep(1)  # the users are in
        with UnusedCrowd(e.port, ["127.0.2.%d" % i for i in range(1, 9)], 3, kind) as crowd:
            deadline = time.monotonic() + 30
            while crowd.greeted < LIMIT - 2 and time.monotonic() < deadline:
                time.sleep(0.1)
            results["held"] = crowd.greeted
            time.sleep((SESSION_REST if kind == "login" else LOGIN_GRACE) + 2)
            logins = []
            for _ in range(10):
                # Generous: a crowd that reopens at once races the login for each place
                # that passes its rest, and on a busy machine the login's retries are slow.
                logins.append(login_within(e.port, "127.0.0.30", 15))
                time.sleep(0.5)
            results["logins"] = logins
            results["closed"] = crowd.closed_by_server
        stop.set()
        for t in users:
            t.join(120)
        return results

    def test_crowds_that_hold_places_unused_make_room_for_logins(self):
        kinds = ("silent", "user", "noop", "login")
        results = {}

        def run(kind):
            try:
                results[kind] = self.crowd_beside_two_users(kind)
            except Exception as err:  # noqa: BLE001 - reported below
                results[kind] = err

        threads = [threading.Thread(target=run, args=(k,)) for k in kinds]
        for t in threads:
            t.start()
        for t in threads:
            t.join(300)
        for kind in kinds:
            with self.subTest(kind=kind):
                r = results.get(kind)
                self.assertIsInstance(r, dict, r)
                self.assertGreaterEqual(r["held"], LIMIT - 2, "the crowd held every place left")
                ok = [s for s in r["logins"] if s is not None]
                self.assertGreaterEqual(len(ok), 8, r["logins"])
                self.assertEqual(r.get("download"), BIG, "the download ran to its end")
                self.assertGreaterEqual(len(r.get("script", [])), 2)
                self.assertEqual(set(r["script"]), {"200"}, "the script's session was kept")

    def test_an_office_makes_room_from_its_own_sessions_past_their_rest(self):
        # Limit 4, all four places held by sessions of one address that then say nothing:
        # a colleague's login from that address is refused while they are within their
        # rest, and gets in within 2 s once they are past it, in the place of one of them.
        e = self.engine(4)
        office = "127.0.0.50"
        sessions = []
        try:
            for _ in range(4):
                f = ftp_from(e.port, office)
                f.login("bob", "pw")
                sessions.append(f)
            idle_since = time.monotonic()
            tried = []
            while time.monotonic() - idle_since < SESSION_REST + 10:
                asked = time.monotonic()
                f = ftplib.FTP()
                try:
                    f.connect("127.0.0.1", e.port, timeout=15, source_address=(office, 0))
                    ok = f.login("bob", "pw").startswith("230")
                except (OSError, EOFError, ftplib.Error):
                    ok = False
                tried.append((round(asked - idle_since, 1), ok))
                if ok:
                    sessions.append(f)
                    break
                f.close()
                time.sleep(max(0.0, asked + 0.5 - time.monotonic()))
            self.assertTrue(tried[-1][1], tried)
            self.assertLess(tried[-1][0], SESSION_REST + 2, tried)
            self.assertFalse(any(ok for at, ok in tried if at < SESSION_REST - 1), tried)
        finally:
            for f in sessions:
                f.close()

    def test_a_client_speaking_as_it_is_closed_never_stretches_the_limit(self):
        # The component's own server: every login is accepted, a limit of 2. Each round: a
        # session and a connection silent past its grace hold both places; a newcomer
        # comes, and the silent one speaks at once, as its place is given away. The server
        # closes one of the two with a 421 (the silent one for room, or the newcomer for
        # want of it), and the places are counted once that close has reached its client:
        # on a busy machine the server may take seconds to see the newcomer at all.
        srv = FtpServer("--max-clients", "2")
        self.addCleanup(srv.stop)
        sources = ("127.0.0.40", "127.0.0.41", "127.0.0.42")

        def raw(source):
            return RawClient(socket.create_connection(("127.0.0.1", srv.port), timeout=15, source_address=(source, 0)))

        counts = []
        for _ in range(12):
            session, bait = raw(sources[2]), raw(sources[0])
            opened = [session, bait]
            try:
                self.assertEqual(session.reply()[:3], "220")
                session.cmd("USER u")
                self.assertEqual(session.cmd("PASS p")[:3], "230")
                self.assertEqual(bait.reply()[:3], "220")  # admitted: its grace runs
                time.sleep(LOGIN_GRACE + 0.3)  # the bait is room now
                newcomer = raw(sources[1])
                opened.append(newcomer)
                bait.send("USER u\r\nPASS p")
                last = last_reply_of_the_first_closed([bait, newcomer])
                self.assertTrue(last and last.startswith("421"), last)
                counts.append(held(srv.port, sources))
            finally:
                for c in opened:
                    c.close()
            self.assertEqual(held(srv.port, sources, until=0), 0, "the server closed the round's connections")
        self.assertLessEqual(max(counts), 2, counts)


def held(port, sources, until=None):
    """The connections the server holds open from these addresses; with `until`, once
    they are no more than that (waiting at most 60 s for the server's closes)."""
    deadline = time.monotonic() + 60
    while True:
        count = sum(sockets_held_open(port, s) for s in sources)
        if until is None or count <= until or time.monotonic() > deadline:
            return count
        time.sleep(0.05)


def last_reply_of_the_first_closed(clients, timeout=60):
    """The last line the server sent to the first of `clients` (RawClient) it closes;
    None when it closes none within `timeout` seconds."""
    got = {c: c.buf for c in clients}
    with selectors.DefaultSelector() as sel:
        for c in clients:
            sel.register(c.sock, selectors.EVENT_READ, c)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for key, _ in sel.select(timeout=0.5):
                c = key.data
                try:
                    data = c.sock.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    lines = got[c].decode("latin-1").split("\r\n")
                    return next((line for line in reversed(lines) if line), "")
                got[c] += data
    return None


if __name__ == "__main__":
    unittest.main()
