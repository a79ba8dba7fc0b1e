"""Clients for the tests of room at a server's connection limit: readers that take a
download at their pace (curl --limit-rate, a steady reader), crowds that hold places (a
download taken in part and left standing, or read as a trickle, each reopened when the
server closes it) and newcomers that keep coming.

At the limit the engine closes only a connection that is surely unused; a transfer is
surely unused once its client has moved no byte for TRANSFER_REST seconds (the engine's
kTransferRest).
"""
import hashlib
import os
import socket
import subprocess
import threading
import time

from bvengine import Background, received

TRANSFER_REST = 120  # seconds
ESTABLISHED = 1  # the TCP state in TCP_INFO's first byte
STEADY_STEP, STEADY_EVERY = 5120, 0.1  # a steady reader: 51,200 bytes a second, no bursts
# What each reader takes: its rate (bytes a second) and so the size of a download of
# READ_SECONDS at that rate; curl's --limit-rate for the others.
READ_SECONDS = 185  # the 2k reader's download lasts more than 3 minutes
READERS = {"2k": 2048, "5k": 5120, "20k": 20480, "50k": 51200, "steady": STEADY_STEP / STEADY_EVERY}


def status_of(answer):
    """The status code of an answer's head, 0 when none came."""
    try:
        return int(answer.split(b" ", 2)[1])
    except (IndexError, ValueError):
        return 0


def connect(port, source, timeout=30, rcvbuf=0):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")  # no TIME_WAIT pile
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.bind((source, 0))
    s.settimeout(timeout)
    s.connect(("127.0.0.1", port))
    return s


def write_reader_files(folder):
    """The readers' files (random bytes) in folder: {kind: sha256 hex}."""
    sums = {}
    for kind, rate in READERS.items():
        data = os.urandom(int(rate * READ_SECONDS))
        with open(os.path.join(folder, "r%s.bin" % kind), "wb") as f:
            f.write(data)
        sums[kind] = (len(data), hashlib.sha256(data).hexdigest())
    return sums


class Reader(threading.Thread):
    """A download of r<kind>.bin from `source`: by curl at its --limit-rate, or for "steady"
    read 5,120 bytes every 0.1 s. .started is set once its first bytes came (the server
    admitted it); .result is (HTTP status, bytes, sha256 hex) once it ended."""

    def __init__(self, port, kind, source, folder):
        super().__init__(daemon=True)
        self.port, self.kind, self.source = port, kind, source
        self.out = os.path.join(folder, "got-%s-%s-%d.bin" % (kind, source, id(self)))
        self.started = threading.Event()
        self.result = None

    def run(self):
        try:
            self.result = self.steady() if self.kind == "steady" else self.curl()
        except Exception as err:  # noqa: BLE001 - reported by the caller's assertion
            self.result = err
        self.started.set()

    def curl(self):
        p = subprocess.Popen(["curl", "-s", "-o", self.out, "--limit-rate", self.kind, "--interface", self.source,
                              "--max-time", str(READ_SECONDS * 3), "-w", "%{http_code}",
                              "http://127.0.0.1:%d/r%s.bin" % (self.port, self.kind)],
                             stdout=subprocess.PIPE, text=True)
        while p.poll() is None and not self.started.is_set():
            if os.path.exists(self.out) and os.path.getsize(self.out) > 0:
                self.started.set()
            time.sleep(0.1)
        code = p.communicate(timeout=READ_SECONDS * 4)[0]
        with open(self.out, "rb") as f:
            data = f.read()
        os.unlink(self.out)
        return int(code or 0), len(data), hashlib.sha256(data).hexdigest()

    def steady(self):
        s = connect(self.port, self.source, timeout=120)
        try:
            s.sendall(b"GET /rsteady.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            data, started = b"", time.monotonic()
            while True:
                try:
                    chunk = s.recv(STEADY_STEP)
                except OSError:
                    break
                if not chunk:
                    break
                data += chunk
                self.started.set()
                time.sleep(max(0.0, started + len(data) / STEADY_STEP * STEADY_EVERY - time.monotonic()))
            head, _, body = data.partition(b"\r\n\r\n")
            return status_of(head), len(body), hashlib.sha256(body).hexdigest()
        finally:
            s.close()


class Crowd(Background):
    """From each of `sources`, `per_source` downloads of large.bin whose client takes
    `take` bytes at once and then, with trickle 0, reads nothing more (with take 0, not even
    the answer's head), or reads `trickle` bytes a second. One the server closes (or
    refuses) is asked again half a second later. `held`: the downloads held now;
    `took`: when each took its `take` bytes (time.monotonic()); `last_byte`: when the last
    of them did."""

    def __init__(self, port, sources, take, per_source=1, trickle=0):
        self.port, self.take, self.trickle = port, take, trickle
        self.slots = [(s, i) for s in sources for i in range(per_source)]
        self.held = {}  # slot: socket
        self.took = {}  # slot: when its download took its bytes
        self.opened = self.lost = 0
        self.last_byte = time.monotonic()
        super().__init__()

    def hold(self, slot):
        try:
            s = connect(self.port, slot[0], timeout=5)
        except OSError:
            return
        try:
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
        self.last_byte = self.took[slot] = time.monotonic()
        self.opened += 1
        self.held[slot] = s
        s.setblocking(False)

    def first_byte(self):
        """When the first of the downloads held now took its bytes."""
        return min(self.took[slot] for slot in list(self.held))

    def gone(self, s):
        """Whether the server has closed it: a byte sent draws the reset of an end that has
        gone."""
        try:
            if self.trickle:
                s.recv(self.trickle)
            else:
                s.send(b"\n")
            return s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0] != ESTABLISHED
        except BlockingIOError:
            return False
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
            self.stop.wait(1.0 if self.trickle else 0.5)
        for s in self.held.values():
            s.close()


class Newcomers(Background):
    """A GET of a.txt from `source` on a new connection every `every` seconds: `results`
    lists (time.monotonic() asked, status) (status 0: no answer)."""

    def __init__(self, port, source, every=1.0):
        self.port, self.source, self.every = port, source, every
        self.results = []
        super().__init__()

    def run(self):
        while not self.stop.is_set():
            asked = time.monotonic()
            try:
                s = connect(self.port, self.source, timeout=10)
                try:
                    s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                    status = status_of(b"".join(received(s)))
                finally:
                    s.close()
            except OSError:
                status = 0
            self.results.append((asked, status))
            self.stop.wait(max(0.0, asked + self.every - time.monotonic()))

    def first_in(self, since=0.0):
        """When the first newcomer asked at or after `since` got 200, None if none did."""
        return next((at for at, status in list(self.results) if at >= since and status == 200), None)

    def statuses_after(self, at, count):
        """The statuses of the `count` newcomers asked after `at`."""
        return [status for asked, status in list(self.results) if asked > at][:count]


def wait_until(condition, seconds, every=0.1):
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(every)
    return condition()
