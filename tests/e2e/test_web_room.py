"""Room at the connection limit of the real web server, beside crowds of addresses that
hold places without using them. An office behind one address (8 readers taking 5,120
bytes every 0.1 s and 8 `curl --limit-rate 50k`) comes to a server whose 32 places are
held by 24 addresses each resting on a download: every office download arrives whole and
a GET from another address is answered, the places coming from the resting crowd. 68
addresses that each took 200 KiB of a download and rest hold a limit of 64: GETs from
elsewhere get in. 200 addresses flood a limit of 256 with two downloads each that they
never read, asking again for whatever is closed: GETs from elsewhere get in from the
flood's first second. Each test lasts 15 to 25 s; their clients run side by side."""
import os
import socket
import subprocess
import time
import unittest

from bvengine import Background, received
from test_web_floods import raise_descriptor_limit
from test_web_slow_transfers import connect, content_length, engine, run_all, status_of

ESTABLISHED = 1  # the TCP state in TCP_INFO's first byte
OFFICE_SIZE = 768 * 1024  # 15 s at 51 KB/s
STEADY_STEP, STEADY_EVERY = 5120, 0.1


def gets_from(port, source, first, every, until):
    """GETs of a.txt on new connections from `source`, at these times (s from now):
    (status, seconds) of each (status 0: no answer)."""
    started = time.monotonic()
    results, at = [], first
    while at < until:
        time.sleep(max(0.0, started + at - time.monotonic()))
        asked = time.monotonic()
        s = connect(port, source)
        try:
            s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            results.append((status_of(b"".join(received(s))), round(time.monotonic() - asked, 3)))
        except OSError:
            results.append((0, round(time.monotonic() - asked, 3)))
        finally:
            s.close()
        at += every
    return results


class RestingCrowd(Background):
    """From each of `sources`, `per_source` downloads of large.bin whose client takes
    `take` bytes at once and then rests, reading nothing more (with 0, not even the
    answer's head); one the server closes (or refuses) is asked again after half a second,
    as a crowd that keeps its places does. A byte sent now and then draws the reset of a
    server end that has gone."""

    def __init__(self, port, sources, take, per_source=1):
        self.port, self.take = port, take
        self.slots = [(s, i) for s in sources for i in range(per_source)]
        self.held = {}  # (source, i): socket
        self.opened = self.lost = 0
        super().__init__()

    def hold(self, slot):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")  # no TIME_WAIT pile
        try:
            s.bind((slot[0], 0))
            s.settimeout(5)
            s.connect(("127.0.0.1", self.port))
            s.sendall(b"GET /large.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            first, taken = b"", 0
            while taken < self.take:
                chunk = s.recv(65536)
                if not chunk:
                    break
                first = first or chunk
                taken += len(chunk)
            if self.take and (status_of(first) != 200 or taken < self.take):
                raise OSError("refused")
        except OSError:
            s.close()
            return
        self.opened += 1
        self.held[slot] = s

    def gone(self, s):
        try:
            s.send(b"\n")
            return s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0] != ESTABLISHED
        except OSError:
            return True

    def run(self):
        while not self.stop.is_set():
            for slot in self.slots:
                s = self.held.get(slot)
                if s and self.gone(s):
                    s.close()
                    del self.held[slot]
                    self.lost += 1
                if slot not in self.held and not self.stop.is_set():
                    self.hold(slot)
            self.stop.wait(0.5)
        for s in self.held.values():
            s.close()


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.1)
    return condition()


def steady_reader(port, source, path):
    """Reads the answer to a GET 5,120 bytes every 0.1 s (51 KB/s, no bursts): (status,
    Content-Length, bytes of body that came)."""
    s = connect(port, source)
    try:
        s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        data, started = b"", time.monotonic()
        while True:
            try:
                chunk = s.recv(STEADY_STEP)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
            time.sleep(max(0.0, started + len(data) / STEADY_STEP * STEADY_EVERY - time.monotonic()))
        head, _, body = data.partition(b"\r\n\r\n")
        return status_of(head), content_length(head), len(body)
    finally:
        s.close()


def curl_download(port, source, path):
    """A download by curl limited to 50 KB/s: (HTTP status, bytes)."""
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "--limit-rate", "50k", "--interface", source,
                          "--max-time", "120", "-w", "%{http_code} %{size_download}",
                          "http://127.0.0.1:%d%s" % (port, path)], capture_output=True, text=True, timeout=150)
    code, size = out.stdout.split()
    return int(code), int(size)


class RoomAtTheLimit(unittest.TestCase):
    def assert_answered(self, gets):
        """Every GET answered 200, most within a second, none kept waiting long."""
        self.assertGreater(len(gets), 5)
        self.assertEqual([g for g in gets if g[0] != 200], [], gets)
        self.assertGreaterEqual(sum(1 for g in gets if g[1] < 1.0), 0.9 * len(gets), gets)
        self.assertLess(max(g[1] for g in gets), 5.0, gets)

    def test_an_office_beside_a_resting_crowd(self):
        web = engine(32)
        try:
            with open(os.path.join(web.folder("www"), "office.bin"), "wb") as f:
                f.write(os.urandom(OFFICE_SIZE))
            crowd = RestingCrowd(web.port, ["127.0.2.%d" % i for i in range(1, 25)], 200 * 1024)
            with crowd:
                self.assertTrue(wait_until(lambda: len(crowd.held) == 24, 30), "the crowd holds 24 places")
                time.sleep(6)  # and rests: its downloads surely unused
                jobs = [(("steady", i), lambda: steady_reader(web.port, "127.0.0.3", "/office.bin")) for i in range(8)]
                jobs += [(("curl", i), lambda: curl_download(web.port, "127.0.0.3", "/office.bin")) for i in range(8)]
                jobs.append(("gets", lambda: gets_from(web.port, "127.0.0.2", 1, 0.5, 14)))
                results = run_all(jobs)
            self.assert_answered(results.pop("gets"))
            cut = {k: r for k, r in results.items()
                   if r != ((200, OFFICE_SIZE, OFFICE_SIZE) if k[0] == "steady" else (200, OFFICE_SIZE))}
            self.assertEqual(cut, {}, "office downloads cut (crowd: %d lost)" % crowd.lost)
            self.assertGreaterEqual(crowd.lost, 8, "the office's places came from the crowd")
        finally:
            self.assertEqual(web.stop(), 0, web.output())

    def test_more_addresses_than_places_resting_on_what_they_took(self):
        web = engine(64)
        try:
            crowd = RestingCrowd(web.port, ["127.0.3.%d" % i for i in range(1, 69)], 200 * 1024)
            with crowd:
                self.assertTrue(wait_until(lambda: len(crowd.held) >= 64, 30), "the crowd holds every place")
                gets = gets_from(web.port, "127.0.0.2", 2, 0.5, 12)
            self.assert_answered(gets)
        finally:
            self.assertEqual(web.stop(), 0, web.output())

    def test_a_flood_of_unread_answers_from_many_addresses(self):
        raise_descriptor_limit()
        web = engine(256)
        try:
            flood = RestingCrowd(web.port, ["127.0.4.%d" % i for i in range(1, 201)], 0, per_source=2)
            with flood:
                gets = gets_from(web.port, "127.0.0.2", 1, 0.25, 11)
            self.assert_answered(gets)
            self.assertGreater(flood.lost, 400, "the flood held every place, reopening what was closed")
        finally:
            self.assertEqual(web.stop(), 0, web.output())


if __name__ == "__main__":
    unittest.main()
