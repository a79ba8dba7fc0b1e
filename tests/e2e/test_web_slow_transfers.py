"""Transfers that move slowly through the real web server. Uploads that last longer than
two windows of the body-rate rule (64 KB/s and 1 MB/s, to an upload folder and to a CGI
script) are stored whole and answered, while a body sent at 100 B/s is closed. Uploads
and downloads moving at 20 KB/s from one address are never taken for stalled ones:
neither cut by the cap on an address's stalled connections nor closed to make room at
the connection limit, where a newcomer then gets 503; downloads nobody reads are within
their rest (room_support.TRANSFER_REST) for these tests' whole length, so they are
neither capped nor room either. Downloads whose client takes megabytes at once and then
rests 20 s, as a rate-limited client does, are kept too; so are downloads a moment old
whose client takes its bytes, and downloads nobody reads, reopened every 2 s from 200
addresses, hold their places (a GET from elsewhere gets 503 at once). One address that
holds every place with downloads resting on what their bursts took keeps them within
their rest: GETs from elsewhere get 503, while its downloads read steadily and another
address's resting ones arrive whole. Each test lasts about 25 s; its transfers run side
by side."""
import hashlib
import os
import select
import socket
import threading
import time
import unittest

from bvengine import received
from webserver_support import Domain, EngineWeb, Folder

BOUNDARY = b"sl0wb0undary"
RULE_WINDOW = 10  # seconds over which a body must bring its 512 bytes a second
ESTABLISHED = 1  # the TCP state in TCP_INFO's first byte
SLOW_RATE = 20 * 1024  # 4 KiB every 0.2 s
SLOW_SIZE = 25 * SLOW_RATE
BURST = 3 << 20  # what a bursty reader takes at once (under a second)...
BURST_PACE = 4 << 20  # ...at this many bytes a second
REST = 20  # then it rests: twice the longest rest a step once paid for
BURST_SIZE = 12 << 20  # more than the burst and all the socket buffers hold after it
HOLD_BURST = 1 << 20  # what a holder of places takes before it rests (it pays 300 s)
STEADY_SIZE = 15 * SLOW_RATE  # a 15 s read at 20 KB/s


def multipart_file(name, content):
    head = (b"--" + BOUNDARY + b"\r\nContent-Disposition: form-data; name=\"upfile\"; filename=\"" +
            name.encode() + b"\"\r\nContent-Type: application/octet-stream\r\n\r\n")
    return head + content + b"\r\n--" + BOUNDARY + b"--\r\n"


def status_of(answer):
    """The status code of a whole answer, 0 when none came."""
    try:
        return int(answer.split(b" ", 2)[1])
    except (IndexError, ValueError):
        return 0


def connect(port, source="127.0.0.1", rcvbuf=0):
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.bind((source, 0))
    s.settimeout(60)
    s.connect(("127.0.0.1", port))
    return s


def read_to_end(s):
    return b"".join(received(s))


def paced_post(port, path, body, rate, chunk=4096, content_type=b"multipart/form-data; boundary=" + BOUNDARY):
    """Sends a POST whose body goes out at rate bytes a second. Returns (answer bytes,
    body bytes sent, seconds); an empty answer when the server closed without one."""
    s = connect(port)
    started = time.monotonic()
    try:
        s.sendall(b"POST " + path.encode() + b" HTTP/1.1\r\nHost: x\r\nContent-Type: " + content_type +
                  b"\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n")
        sent = 0
        while sent < len(body):
            piece = body[sent:sent + chunk]
            try:
                s.sendall(piece)
            except OSError:
                break
            sent += len(piece)
            if select.select([s], [], [], 0)[0]:
                break  # an early answer, or the server's close
            delay = started + sent / rate - time.monotonic()
            if delay > 0:
                time.sleep(delay)
        return read_to_end(s), sent, time.monotonic() - started
    finally:
        s.close()


def content_length(head):
    """The Content-Length of an answer's head, -1 when it has none."""
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            return int(line.split(b":", 1)[1])
    return -1


def paced_get(port, path, source="127.0.0.1"):
    """Reads the answer to a GET 4 KiB every 0.2 s through a 16 KiB receive buffer: (whole
    answer, body bytes the Content-Length announced, bytes of body that came)."""
    s = connect(port, source, rcvbuf=16384)
    try:
        s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: x\r\n\r\n")
        data = b""
        while True:
            try:
                chunk = s.recv(4096)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
            time.sleep(0.2)
        head, _, body = data.partition(b"\r\n\r\n")
        return data, content_length(head), len(body)
    finally:
        s.close()


def burst_then_rest_get(port, path, source="127.0.0.1", rest=REST):
    """Takes the first BURST bytes of the answer to a GET within a second, rests `rest`
    seconds, then reads the rest at once, as a rate-limited client does after the
    socket buffers gave it megabytes: (status, Content-Length, bytes of body that came)."""
    s = connect(port, source)
    try:
        s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: x\r\n\r\n")
        head, taken, rested = b"", 0, False
        started = time.monotonic()
        for chunk in received(s):
            head += chunk[:4096 - len(head)]
            taken += len(chunk)
            if rested:
                continue
            if taken >= BURST:
                time.sleep(rest)
                rested = True
            else:
                time.sleep(max(0.0, started + taken / BURST_PACE - time.monotonic()))
        head, sep, _ = head.partition(b"\r\n\r\n")
        return status_of(head), content_length(head), taken - len(head) - len(sep)
    finally:
        s.close()


def closed_by_server(sockets):
    """Which of these connections (that read nothing) the server has closed: a byte sent
    on each draws a reset from a server end that has gone."""
    for s in sockets:
        try:
            s.send(b"\n")
        except OSError:
            pass
    time.sleep(1)
    closed = []
    for s in sockets:
        try:
            closed.append(s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0] != ESTABLISHED)
        except OSError:
            closed.append(True)
    return closed


def run_all(jobs):
    """Runs every (key, function) at once; {key: result or the exception raised}."""
    results = {}

    def run(key, fn):
        try:
            results[key] = fn()
        except Exception as e:  # noqa: BLE001 - reported by the caller's assertion
            results[key] = e

    threads = [threading.Thread(target=run, args=job) for job in jobs]
    for t in threads:
        t.start()
    for t in threads:
        t.join(300)
    return results


def engine(limit, cgi_post_mib=0):
    """A started web server with the given connection limit: a.txt, slow.bin (a 25 s
    read at 20 KB/s), large.bin (64 MiB, more than any socket buffer takes), an upload
    folder up/ and, with cgi_post_mib, cgi-bin/sum.cgi (the SHA-256 of its body)."""
    web = EngineWeb()
    home = web.folder("www")
    up = web.folder("www", "up")
    cgi = web.folder("www", "cgi-bin")
    with open(os.path.join(home, "a.txt"), "wb") as f:
        f.write(b"a" * 1024)
    with open(os.path.join(home, "slow.bin"), "wb") as f:
        f.write(os.urandom(SLOW_SIZE))
    with open(os.path.join(home, "large.bin"), "wb") as f:
        f.truncate(64 << 20)
    settings = {}
    if cgi_post_mib:
        path = os.path.join(cgi, "sum.cgi")
        with open(path, "w") as f:
            f.write("#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\nexec sha256sum\n")
        os.chmod(path, 0o755)
        settings = {"CGI/ISAPI Standard": 0, "CGI Timeout": 60, "Max POST Size": cgi_post_mib,
                    "CGIExecutable Path Count": 1, "CGIExecutable Path 0": "cgi*" + cgi + "/"}
    web.write(domains=[Domain("Default", home, paths=[Folder(home, {"Guest": "--d--il"}),
                                                      Folder(up, {"Guest": "uddmril"})], settings=settings)],
              connections=limit)
    web.start()
    web.up = up
    return web


def newcomers(port, first, every, until):
    """GETs of a.txt from another address (127.0.0.2) at these times (seconds from now):
    their statuses (0: no answer)."""
    started = time.monotonic()
    statuses = []
    at = first
    while at < until:
        time.sleep(max(0.0, started + at - time.monotonic()))
        s = connect(port, "127.0.0.2")
        try:
            s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n")
            statuses.append(status_of(read_to_end(s)))
        finally:
            s.close()
        at += every
    return statuses


class SlowUploads(unittest.TestCase):
    """Uploads that take longer than two windows of the body-rate rule finish and are
    answered, to an upload folder and to a CGI script; a body slower than the rule is
    closed without an answer and leaves no file."""

    def test_slow_uploads_finish_and_a_trickle_is_closed(self):
        web = engine(64, cgi_post_mib=32)
        try:
            cells = {}
            for rate in (64 * 1024, 1 << 20):
                content = os.urandom(int(rate * (2 * RULE_WINDOW + 3)))
                cells[("up", rate)] = (content, multipart_file("at-%d.bin" % rate, content), "/up/")
                cells[("cgi", rate)] = (content, content, "/cgi-bin/sum.cgi")
            jobs = [(key, lambda body=body, path=path, rate=key[1]: paced_post(web.port, path, body, rate))
                    for key, (_, body, path) in cells.items()]
            trickle = multipart_file("trickle.bin", b"t" * 100000)
            jobs.append(("trickle", lambda: paced_post(web.port, "/up/", trickle, 100, chunk=10)))
            results = run_all(jobs)
            for key, (content, _, _) in cells.items():
                with self.subTest(cell=key):
                    result = results[key]
                    self.assertIsInstance(result, tuple, result)
                    answer, sent, seconds = result
                    self.assertEqual(status_of(answer), 200, "%d of %d bytes sent in %.1f s; answer %r" %
                                     (sent, len(content), seconds, answer[:200]))
                    self.assertGreater(seconds, 2 * RULE_WINDOW)
                    if key[0] == "up":
                        self.assertIn(b"File Uploaded: at-%d.bin" % key[1], answer)
                        with open(os.path.join(web.up, "at-%d.bin" % key[1]), "rb") as f:
                            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), hashlib.sha256(content).hexdigest())
                    else:
                        self.assertIn(hashlib.sha256(content).hexdigest().encode(), answer)
            answer, sent, seconds = results["trickle"]
            self.assertEqual(answer, b"")
            self.assertLess(sent, len(trickle))
            self.assertGreater(seconds, RULE_WINDOW - 1)
            self.assertLess(seconds, 3 * RULE_WINDOW)
            self.assertFalse(os.path.exists(os.path.join(web.up, "trickle.bin")))
        finally:
            self.assertEqual(web.stop(), 0, web.output())


class MovingTransfers(unittest.TestCase):
    """Uploads at 20 KB/s, downloads read at 20 KB/s and downloads not read at all, from
    one address: 40 of each below the limit (the cap on an address's stalled connections
    is 32), and each kind alone at the limit with newcomers from another address. None is
    closed: the unread downloads stand still for less than their rest. At the limit the
    newcomers get 503."""

    def test_only_connections_that_stand_still_are_closed(self):
        below = engine(256)
        at_limit = {"upload": engine(16), "download": engine(64), "unread": engine(16)}
        engines = [below] + list(at_limit.values())
        unread = []  # (engine, socket)
        try:
            content = os.urandom(SLOW_SIZE)

            def upload(web, i):
                return lambda: paced_post(web.port, "/up/", multipart_file("u%d.bin" % i, content), SLOW_RATE)

            def download(web):
                return lambda: paced_get(web.port, "/slow.bin")

            def hold_unread(web, count):
                for _ in range(count):
                    s = connect(web.port, rcvbuf=16384)
                    s.sendall(b"GET /large.bin HTTP/1.1\r\nHost: x\r\n\r\n")
                    unread.append((web, s))

            hold_unread(below, 40)
            hold_unread(at_limit["unread"], 16)
            jobs = [(("below", "upload", i), upload(below, i)) for i in range(40)]
            jobs += [(("below", "download", i), download(below)) for i in range(40)]
            jobs += [(("limit", "upload", i), upload(at_limit["upload"], i)) for i in range(16)]
            jobs += [(("limit", "download", i), download(at_limit["download"])) for i in range(64)]
            jobs += [(("newcomers", kind), lambda web=web: newcomers(web.port, 5, 3, 20))
                     for kind, web in at_limit.items()]
            results = run_all(jobs)
            closed = {}
            for web in (below, at_limit["unread"]):
                mine = [s for w, s in unread if w is web]
                closed[web] = sum(closed_by_server(mine))

            for key, result in results.items():
                if key[0] == "newcomers":
                    continue
                with self.subTest(transfer=key):
                    self.assertIsInstance(result, tuple, result)
                    if key[1] == "upload":
                        answer, sent, seconds = result
                        self.assertEqual(status_of(answer), 200, "%d bytes sent in %.1f s" % (sent, seconds))
                        web = below if key[0] == "below" else at_limit["upload"]
                        with open(os.path.join(web.up, "u%d.bin" % key[2]), "rb") as f:
                            self.assertEqual(f.read(), content)
                    else:
                        answer, length, got = result
                        self.assertEqual(status_of(answer), 200)
                        self.assertEqual((got, length), (SLOW_SIZE, SLOW_SIZE))
            # Standing still for less than their rest: neither stalled nor room.
            self.assertEqual(closed[below], 0)
            self.assertEqual(closed[at_limit["unread"]], 0)
            for kind in ("upload", "download", "unread"):
                statuses = results[("newcomers", kind)]
                self.assertEqual(statuses, [503] * len(statuses), kind)
                self.assertGreaterEqual(len(statuses), 4)
        finally:
            for _, s in unread:
                s.close()
            for web in engines:
                self.assertEqual(web.stop(), 0, web.output())


class BurstThenRest(unittest.TestCase):
    """40 downloads from one address (the cap on an address's stalled connections is 32)
    whose client takes 3 MiB within a second, rests 20 s, then reads the rest, beside one
    that is never read, against a limit of 41 with newcomers from another address during
    the rest: every download arrives whole, and the newcomers get 503 (the unread one too
    is within its rest)."""

    def test_bytes_taken_at_once_pay_for_a_rest(self):
        web = engine(41)
        unread = None
        try:
            with open(os.path.join(web.folder("www"), "burst.bin"), "wb") as f:
                f.truncate(BURST_SIZE)
            unread = connect(web.port)
            unread.sendall(b"GET /burst.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            jobs = [(i, lambda: burst_then_rest_get(web.port, "/burst.bin")) for i in range(40)]
            jobs.append(("newcomers", lambda: newcomers(web.port, 8, 3, REST)))
            results = run_all(jobs)
            statuses = results.pop("newcomers")
            self.assertEqual(statuses, [503] * len(statuses))
            self.assertGreaterEqual(len(statuses), 4)
            cut = {i: r for i, r in results.items() if r != (200, BURST_SIZE, BURST_SIZE)}
            self.assertEqual(cut, {}, "downloads cut: (status, length, bytes that came)")
            self.assertEqual(closed_by_server([unread]), [False])
        finally:
            if unread:
                unread.close()
            self.assertEqual(web.stop(), 0, web.output())


def reopen_unread(port, addresses, every, seconds):
    """From each of `addresses` addresses (127.0.1.x), a download of large.bin never read,
    closed and asked again every `every` seconds, their openings spread evenly, for
    `seconds` seconds: how many were opened."""
    slots = [None] * addresses
    opened = 0
    started = time.monotonic()
    turn = 0
    while True:
        at = started + turn * every / addresses
        if at - started >= seconds:
            break
        time.sleep(max(0.0, at - time.monotonic()))
        i = turn % addresses
        if slots[i]:
            slots[i].close()
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")  # no TIME_WAIT pile
        try:
            s.bind(("127.0.1.%d" % (1 + i), 0))
            s.settimeout(2)
            s.connect(("127.0.0.1", port))
            s.sendall(b"GET /large.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            slots[i] = s
            opened += 1
        except OSError:
            s.close()
            slots[i] = None
        turn += 1
    for s in slots:
        if s:
            s.close()
    return opened


def timed_gets(port, first, every, until):
    """GETs of a.txt from 127.0.0.2 at these times (seconds from now): (status, seconds)
    of each (status 0: no answer)."""
    started = time.monotonic()
    results = []
    at = first
    while at < until:
        time.sleep(max(0.0, started + at - time.monotonic()))
        asked = time.monotonic()
        s = connect(port, "127.0.0.2")
        try:
            s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n")
            results.append((status_of(read_to_end(s)), round(time.monotonic() - asked, 3)))
        finally:
            s.close()
        at += every
    return results


class YoungTransfers(unittest.TestCase):
    """A download a moment old is not closed to make room: two downloads read at 20 KB/s
    fill a limit of 2, and newcomers from another address 0.3 to 1.2 s after they began
    get 503 while both arrive whole. Nor is one whose client takes nothing, within its
    rest: 200 addresses reopen downloads they never read every 2 s against a limit of 64,
    and a GET from another address every 0.4 s is answered within a second, refused with
    503 unless the flood had just given up a place itself; none is closed to make room."""

    def test_a_young_download_is_kept_whether_its_client_takes_it_or_not(self):
        full, flooded = engine(2), engine(64)
        try:
            jobs = [(("download", i), lambda: paced_get(full.port, "/slow.bin")) for i in range(2)]
            jobs.append(("newcomers", lambda: newcomers(full.port, 0.3, 0.3, 1.3)))
            jobs.append(("flood", lambda: reopen_unread(flooded.port, 200, 2.0, 14)))
            jobs.append(("beside the flood", lambda: timed_gets(flooded.port, 2, 0.4, 14)))
            results = run_all(jobs)
            for i in range(2):
                answer, length, got = results[("download", i)]
                self.assertEqual((status_of(answer), got, length), (200, SLOW_SIZE, SLOW_SIZE), i)
            self.assertEqual(results["newcomers"], [503] * 4)
            self.assertGreater(results["flood"], 1000)
            # Answered at once: refused, or in a place the flood had just given up itself.
            gets = results["beside the flood"]
            self.assertGreater(len(gets), 20)
            self.assertEqual([g for g in gets if g[0] not in (200, 503) or g[1] >= 1.0], [])
            self.assertGreater([g[0] for g in gets].count(503), len(gets) // 2, gets)
            self.assertNotIn("closed a transfer from", flooded.output())
        finally:
            for web in (full, flooded):
                self.assertEqual(web.stop(), 0, web.output())


def hold_places(port, every, until):
    """From 127.0.0.1, a new download of large.bin every `every` seconds for `until`
    seconds, as many as it takes to hold every place: each takes HOLD_BURST bytes within
    half a second (a step every 64 KiB), then rests until the end, reading nothing more
    (it cannot tell whether the server closed it meanwhile). (admitted, refused)."""
    end = time.monotonic() + until
    counts = {"admitted": 0, "refused": 0}
    lock = threading.Lock()

    def hold():
        s = connect(port, rcvbuf=65536)
        try:
            s.sendall(b"GET /large.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            first, taken, started = b"", 0, time.monotonic()
            for chunk in received(s):
                first = first or chunk
                taken += len(chunk)
                if taken >= HOLD_BURST:
                    break
                time.sleep(max(0.0, started + taken * 0.5 / HOLD_BURST - time.monotonic()))
            with lock:
                counts["refused" if status_of(first) == 503 else "admitted"] += 1
            time.sleep(max(0.0, end - time.monotonic()))
        finally:
            s.close()

    jobs, at = [], 0.0
    while at < until:
        jobs.append((len(jobs), lambda at=at: time.sleep(at) or hold()))
        at += every
    run_all(jobs)
    return counts["admitted"], counts["refused"]


class OneAddressHoldingEveryPlace(unittest.TestCase):
    """One address (127.0.0.1) holds every place of a limit of 16 with downloads whose
    client took a megabyte and rests, asking again for every place it loses. Beside it:
    two downloads of that address read steadily at 20 KB/s, four of another address
    (127.0.0.3) that took 3 MiB and rest 15 s, and a GET from a third address every half
    second. Within their rest the resting downloads are in use: none is closed to make room,
    each GET is answered within a second, most refused (503); the steady downloads and the
    other address's resting ones arrive whole."""

    def test_an_address_holding_every_place_keeps_downloads_within_their_rest(self):
        web = engine(16)
        try:
            home = web.folder("www")
            with open(os.path.join(home, "burst.bin"), "wb") as f:
                f.truncate(BURST_SIZE)
            with open(os.path.join(home, "steady.bin"), "wb") as f:
                f.write(os.urandom(STEADY_SIZE))
            jobs = [(("resting", i), lambda: burst_then_rest_get(web.port, "/burst.bin", "127.0.0.3", 15))
                    for i in range(4)]
            jobs += [(("steady", i), lambda: paced_get(web.port, "/steady.bin")) for i in range(2)]

            def hold():
                time.sleep(1)  # the others first
                return hold_places(web.port, 0.2, 16)

            jobs.append(("hold", hold))
            jobs.append(("gets", lambda: timed_gets(web.port, 5, 0.5, 15)))
            results = run_all(jobs)
            # Answered at once: refused, or in a place a download that ended gave up.
            gets = results["gets"]
            self.assertEqual(len(gets), 20)
            self.assertEqual([g for g in gets if g[0] not in (200, 503) or g[1] >= 1.0], [], gets)
            self.assertGreater([g[0] for g in gets].count(503), 10, gets)
            self.assertNotIn("closed a transfer from", web.output())
            _, refused = results["hold"]
            self.assertGreater(refused, 0, "the holder never held every place")
            for i in range(2):
                answer, length, got = results[("steady", i)]
                self.assertEqual((status_of(answer), got, length), (200, STEADY_SIZE, STEADY_SIZE), i)
            for i in range(4):
                self.assertEqual(results[("resting", i)], (200, BURST_SIZE, BURST_SIZE), i)
        finally:
            self.assertEqual(web.stop(), 0, web.output())


if __name__ == "__main__":
    unittest.main()
