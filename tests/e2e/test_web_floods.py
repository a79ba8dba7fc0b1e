"""Floods from one address against a web server with a limit of 256 connections: 1,000
connections that send their heads a byte at a time, 300 bodies a byte at a time, 300
idle keep-alive connections, and 300 that ask for a large file and never read it, each
from 127.0.0.1 and reopened as soon as the server closes it. Alongside, a client from
127.0.0.2 fetches a document again and again: every answer comes, most within a second
and each within LEGIT_WAIT (the document, or the 503 answer where the flood holds every
place in use by the rule at the limit: bodies whose bytes move, downloads within their
rest; beside heads and keep-alive connections only while the flood's places are younger
than their grace, so that most fetches are served), the engine's memory grows by less
than 64 MiB, and the server's refusals and closings write a few log lines, not one per
connection. The same
holds for 5,000 slow bodies or large heads and 3,000 compressed answers never read (the
kernel queueing under 512 KiB for each) from 200 addresses against a limit of 4,000, and
for an engine allowed fewer descriptors than its connection limit, where a burst of slow
heads takes the last descriptors rather than the last places."""
import base64
import http.client
import os
import resource
import selectors
import shutil
import socket
import time
import unittest

from bvengine import Background, rss_of
from webserver_support import Domain, EngineWeb, Folder, threads_of

LIMIT = 256
ATTACK_SECONDS = 12
TRICKLE_EVERY = 2.0  # seconds between two bytes of one attacking connection
GET_EVERY = 0.4
MIN_GETS = 11  # the legitimate client's fetches during an attack, at least
# The longest a fetch beside a flood may take. A flood's bursts (thousands of connections
# opened, reopened or sending at once) keep a loaded two-core machine's carriers busy for
# a moment, now and then more than a second; a client held by the flood instead of served
# beside it waits for a time-out of the server (10 s) or the attack's end (12 s).
LEGIT_WAIT = 5.0
MIB = 1 << 20
ESTABLISHED = 1  # the TCP state in TCP_INFO's first byte


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = min(hard, 16384) if hard != resource.RLIM_INFINITY else 16384
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


def server_send_queues(port):
    """The bytes queued in the kernel to be sent by each established connection the
    server holds on port (/proc/net/tcp)."""
    queues = []
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[3] == "01" and int(fields[1].split(":")[1], 16) == port:
                queues.append(int(fields[4].split(":")[0], 16))
    return queues


class Flood(Background):
    """count connections from 127.0.0.1, each sending `opening` at once and then one byte
    of `trickle` every TRICKLE_EVERY seconds (or nothing more); one the server closes is
    opened again. For idle keep-alive connections, `opening` is a whole request whose
    answer is read; with take_nothing, a request whose answer is never read (a receive
    buffer of 4 KiB). With `sources`, the connections come in turn from that many
    addresses 127.0.1.x instead, each under the per-address cap."""

    def __init__(self, port, count, opening, trickle=b"", read_answer=False, take_nothing=False, sources=0):
        self.port, self.count, self.opening, self.trickle = port, count, opening, trickle
        self.read_answer, self.take_nothing, self.sources = read_answer, take_nothing, sources
        self.sel = selectors.DefaultSelector()
        self.unread = {}  # socket: when it is next probed
        self.opened = self.closed_by_server = 0
        super().__init__()

    def open_one(self):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")  # no TIME_WAIT pile
        if self.take_nothing:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        try:
            if self.sources:
                s.bind(("127.0.1.%d" % (1 + self.opened % self.sources), 0))
            s.settimeout(5)
            s.connect(("127.0.0.1", self.port))
            s.sendall(self.opening)
            if self.read_answer:
                data = b""
                while b"\r\n\r\n" not in data:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    data += chunk
            s.setblocking(False)
        except OSError:
            s.close()
            return
        self.opened += 1
        if self.take_nothing:
            self.unread[s] = time.monotonic() + TRICKLE_EVERY
        else:
            self.sel.register(s, selectors.EVENT_READ, [0])

    def open_count(self):
        return len(self.unread) + len(self.sel.get_map())

    def drop_closed_unread(self):
        """Closes (to open again) every unread connection whose server end has gone. A reset
        sent to a full receive window may not be taken: a byte sent every TRICKLE_EVERY
        draws one that is. (The bytes make an empty request line, which ends a connection
        whose answer has been sent whole; the flood then opens another.)"""
        now = time.monotonic()
        for s, probe in list(self.unread.items()):
            try:
                if s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0] == ESTABLISHED:
                    if now >= probe:
                        self.unread[s] = now + TRICKLE_EVERY
                        s.send(b"\n")
                    continue
            except BlockingIOError:
                continue
            except OSError:
                pass
            del self.unread[s]
            s.close()
            self.closed_by_server += 1

    def drop(self, key):
        self.sel.unregister(key.fileobj)
        key.fileobj.close()
        self.closed_by_server += 1

    def run(self):
        next_byte = time.monotonic() + TRICKLE_EVERY
        while not self.stop.is_set():
            while self.open_count() < self.count and not self.stop.is_set():
                self.open_one()
            if self.take_nothing:
                time.sleep(0.2)
                self.drop_closed_unread()
                continue
            for key, _ in self.sel.select(timeout=0.2):
                try:
                    if key.fileobj.recv(65536) == b"":
                        self.drop(key)
                except BlockingIOError:
                    pass
                except OSError:
                    self.drop(key)
            if self.trickle and time.monotonic() >= next_byte:
                next_byte += TRICKLE_EVERY
                for key in list(self.sel.get_map().values()):
                    at = key.data[0] % len(self.trickle)
                    try:
                        key.fileobj.send(self.trickle[at:at + 1])
                        key.data[0] += 1
                    except OSError:
                        self.drop(key)
        for key in list(self.sel.get_map().values()):
            key.fileobj.close()
        for s in self.unread:
            s.close()
        self.sel.close()


class UnderFlood:
    """An engine serving a.txt (setUpClass with the connection limit and the program the
    engine runs under) and a legitimate client beside a flood."""

    @classmethod
    def start_engine(cls, limit, wrap=()):
        raise_descriptor_limit()
        cls.web = web = EngineWeb()
        home = web.folder("www")
        with open(os.path.join(home, "a.txt"), "wb") as f:
            f.write(b"a" * 1024)
        with open(os.path.join(home, "large.bin"), "wb") as f:
            f.truncate(64 * MIB)  # sparse: more than any socket buffer takes
        with open(os.path.join(home, "large.txt"), "wb") as f:
            f.write(base64.b64encode(os.urandom(1400 * 1024)))  # compressed for who asks, to 3/4
        web.write(domains=[Domain("Default", home, paths=[Folder(home, {"Guest": "u-d--il"})])], connections=limit)
        web.start(wrap=wrap)
        cls.pid = web.proc.pid

    @classmethod
    def tearDownClass(cls):
        assert cls.web.stop() == 0, cls.web.output()

    def legit_get(self):
        """(status, seconds) of one GET from 127.0.0.2 on a new connection."""
        started = time.monotonic()
        c = http.client.HTTPConnection("127.0.0.1", self.web.port, timeout=20, source_address=("127.0.0.2", 0))
        try:
            c.request("GET", "/a.txt")
            r = c.getresponse()
            body = r.read()
            return (r.status if body == b"a" * 1024 else -r.status), time.monotonic() - started
        except OSError as e:
            return repr(e), time.monotonic() - started
        finally:
            c.close()

    def under_attack(self, flood, refused=False, young=False):
        """Fetches alongside the flood for ATTACK_SECONDS; returns the flood. With `refused`,
        the flood's connections are in use by the rule at the limit (bytes that move, a
        transfer within its rest): a fetch may be refused with 503, but is answered at once
        all the same. With `young`, the flood's places are surely unused once past their
        short grace: a fetch may be refused while they are young (as the flood fills the
        limit), but most are served."""
        self.assertEqual(self.legit_get()[0], 200)
        base = rss_of(self.pid)
        peak = base
        results = []
        self.queued = []  # the largest send queues the server's connections held at once
        self.threads = 0  # the most threads the engine had
        with flood:
            # The attack lasts ATTACK_SECONDS, and on a slow machine until MIN_GETS were made.
            until = time.monotonic() + ATTACK_SECONDS
            while time.monotonic() < until or len(results) < MIN_GETS:
                results.append(self.legit_get())
                peak = max(peak, rss_of(self.pid))
                self.threads = max(self.threads, threads_of(self.pid))
                queued = server_send_queues(self.web.port)
                if sum(queued) > sum(self.queued):
                    self.queued = queued
                time.sleep(GET_EVERY)
        what = "of %d GETs (flood: %d opened, %d closed by the server)" % (
            len(results), flood.opened, flood.closed_by_server)
        answered = (200, -503) if refused or young else (200,)
        self.assertEqual([(s, round(t, 3)) for s, t in results if s not in answered or t >= LEGIT_WAIT], [], what)
        if young:  # a flood that renewed its own places as they aged would keep them all young
            self.assertGreaterEqual(sum(s == 200 for s, _ in results), len(results) // 2, (what, results))
        times = sorted(t for _, t in results)
        self.assertLess(times[len(times) // 2], 1.0, (what, [round(t, 3) for t in times]))
        self.assertLess(peak - base, 64 * MIB)
        return flood


class WebFloods(UnderFlood, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_engine(LIMIT)

    def test_slow_heads(self):
        flood = self.under_attack(Flood(self.web.port, 1000, b"GET /a.txt HTTP/1.1\r\n",
                                        trickle=b"X-Slow: " + b"y" * 200 + b"\r\n"), young=True)
        self.assertGreater(flood.closed_by_server, 500)  # the server made room, again and again

    def test_slow_bodies(self):
        head = (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=zz\r\n"
                b"Content-Length: 100000\r\n\r\n")
        self.under_attack(Flood(self.web.port, 300, head, trickle=b"--zz\r\nContent-Disposition: form-data"),
                          refused=True)
        self.assertEqual([n for n in os.listdir(self.web.folder("www")) if n not in ("a.txt", "large.bin", "large.txt", "icons")],
                         [])

    def test_idle_keep_alive(self):
        request = b"GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n"
        self.under_attack(Flood(self.web.port, 300, request, read_answer=True), young=True)

    def test_readers_that_take_nothing(self):
        request = b"GET /large.bin HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n"
        flood = self.under_attack(Flood(self.web.port, 300, request, take_nothing=True), refused=True)
        self.assertGreater(flood.closed_by_server, 200)

    def test_zz_log_lines_are_few(self):
        # Runs last: thousands of connections were closed or refused above.
        lines = [l for l in self.web.output().splitlines() if "web server" in l and
                 ("make room" in l or "waiting for" in l or "refused a connection" in l or " more " in l)]
        self.assertGreater(len(lines), 0)
        self.assertLess(len(lines), 60, "\n".join(lines[:80]))


class ManyAddresses(UnderFlood, unittest.TestCase):
    """5,000 slow bodies, or heads of 60 KiB that do not end, from 200 addresses (25
    each) against a limit of 4,000: a body holds only what it has sent, and heads left
    unfinished hold a bounded sum, so the server's memory stays small while it is full;
    3,000 clients that ask for a compressed document and never take it cost one member;
    2,000 that ask for a large folder's page and never take it hold no thread each, and
    cost one compression when they take gzip."""

    @classmethod
    def setUpClass(cls):
        cls.start_engine(4000)
        many = cls.web.folder("www", "many")
        for i in range(2000):
            open(os.path.join(many, "file-%05d.dat" % i), "w").close()

    def test_slow_bodies_from_many_addresses(self):
        head = (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=zz\r\n"
                b"Content-Length: 100000\r\n\r\n")
        flood = self.under_attack(Flood(self.web.port, 5000, head, trickle=b"--zz\r\nContent-Disposition: form-data",
                                        sources=200), refused=True)
        self.assertGreater(flood.closed_by_server, 1000)

    def test_large_heads_from_many_addresses(self):
        # 60 KiB of header lines at once (under the head limit), then a line now and then.
        # The flood reopens what is closed at once, so it takes places as soon as they pass
        # their grace: a fetch may lose that race now and then (the limit at work), most
        # are served.
        opening = b"GET /a.txt HTTP/1.1\r\n" + b"".join(b"X-Pad-%d: %s\r\n" % (i, b"p" * 1000) for i in range(60))
        flood = self.under_attack(Flood(self.web.port, 5000, opening, trickle=b"X-Slow: " + b"y" * 200 + b"\r\n",
                                        sources=200), young=True)
        self.assertGreater(flood.closed_by_server, 1000)


    def test_listing_pages_not_taken(self):
        # The page is made on a worker of the connection's own; the answer then goes on
        # from the carrier, and its gzip member is made once for the stored page.
        for encoding in (b"", b"Accept-Encoding: gzip\r\n"):
            with self.subTest(encoding=encoding):
                request = b"GET /many/ HTTP/1.1\r\nHost: x\r\n" + encoding + b"Connection: Keep-Alive\r\n\r\n"
                self.under_attack(Flood(self.web.port, 2000, request, take_nothing=True, sources=200))
                if not encoding:
                    self.assertLess(self.threads, 1000)

    def test_compressed_answers_not_taken(self):
        # Each answer is the document's gzip member, made once and sent from where it
        # lies: neither a compression nor a copy per connection.
        request = b"GET /large.txt HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\nConnection: Keep-Alive\r\n\r\n"
        flood = self.under_attack(Flood(self.web.port, 3000, request, take_nothing=True, sources=200))
        self.assertGreaterEqual(flood.opened, 3000)
        # Nor does the kernel hold megabytes for each: thousands of such queues would take
        # the whole machine's TCP memory, past which it resets connections that close.
        self.assertGreater(len(self.queued), 2000)
        self.assertLess(max(self.queued), 512 * 1024)


class DescriptorShortage(UnderFlood, unittest.TestCase):
    """An engine allowed 256 descriptors, its connection limit far above: 600 slow heads
    from one address, reopened as soon as closed, never keep another address out."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("prlimit"):
            raise unittest.SkipTest("prlimit not installed")
        cls.start_engine(4000, wrap=("prlimit", "--nofile=256"))

    def test_slow_heads_that_take_the_last_descriptors(self):
        flood = self.under_attack(Flood(self.web.port, 600, b"GET /a.txt HTTP/1.1\r\n",
                                        trickle=b"X-Slow: " + b"y" * 200 + b"\r\n"))
        self.assertGreater(flood.closed_by_server, 300)
        log = self.web.output()
        self.assertIn("running out of file descriptors", log)
        self.assertLess(log.count("running out of file descriptors"), 10, log)


if __name__ == "__main__":
    unittest.main()
