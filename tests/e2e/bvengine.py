"""Start and drive the real BrisvelServerEngine for protocol tests.

    from bvengine import Engine, admin_request, parse_response

    with Engine() as eng:                        # fresh temp config dir, free admin port
        status, headers, body = eng.post(admin_request("CHECK_CONNECTION"))
        kind, data = parse_response(body)        # ("CHECK_CONNECTION", {"result": "true"})
        eng.call("GET_FTP_STATUS", {"serverName": "Default"})   # -> (kind, data)
    # leaving the block sends SIGTERM and checks the exit code is 0

Engine(config_dir=None, admin_port=None, ini=None, start=True, env=None, wrap=None)
    config_dir  folder to use (default: a new temp folder, removed afterwards)
    admin_port  endpoint port (default: a free loopback port); written to
                BrisvelServer.ini [AdminServer] with IP 127.0.0.1
    ini         extra text appended to BrisvelServer.ini before the start
    env         extra environment variables of the engine process
    wrap        command words put before the program (setpriv ...)
  .start(expect_ready=True)  starts and waits until the endpoint listens (or the process ends)
  .stop()                    SIGTERM, waits, returns the exit code (also .returncode)
  .log()                     what the engine wrote to stderr/stdout so far
  .post(body, headers=None, conn=None) -> (status, headers, body) over http.client
  .call(type, data=None, user="root", password="") -> (responseType, {field: value})
  .port, .config_dir, .proc

planted_guesses(guesser, connections, seconds, every, other)  password guessing from one
                address with the right password planted: (successes, guesses, other's time)

Everything runs on 127.0.0.1. Standard library only.
"""

import fcntl
import http.client
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from xml.sax.saxutils import escape

ENGINE_NAME = "BrisvelServerEngine"


def engine_path():
    bin_dir = os.environ.get("BV_BIN_DIR")
    if not bin_dir:
        src = os.environ.get("BV_SOURCE_DIR",
                             os.path.join(os.path.dirname(__file__), "..", ".."))
        bin_dir = os.path.join(src, "build", "bin")
    return os.path.join(bin_dir, ENGINE_NAME)


def snapshot(root):
    """Every file and folder below root with its content, to prove nothing changed."""
    out = {}
    for base, dirs, files in os.walk(root):
        for d in dirs:
            out[os.path.relpath(os.path.join(base, d), root) + "/"] = None
        for f in files:
            p = os.path.join(base, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, root)] = fh.read()
    return out


def received(s, size=65536):
    """The chunks socket s receives until its peer closes it or receiving fails (a reset,
    a time-out)."""
    while True:
        try:
            chunk = s.recv(size)
        except OSError:
            return
        if not chunk:
            return
        yield chunk


# The ports free_port hands out go round their range in turn, across every test process
# of this machine (the last one is kept in this file, read and written under a lock): a
# port handed to a test that has not bound it yet is handed to no other test, nor twice
# to the same one, until the whole range has gone round.
PORT_TURN_FILE = os.path.join(tempfile.gettempdir(), "bv-e2e-port-turn")
_port_turn_lock = threading.Lock()
_port_turn_local = [None]  # the turn of this process alone when the file cannot be used


def _next_turn(first, end, count):
    """The first of the next `count` ports of the round first..end-1 after the last one
    handed out."""
    with _port_turn_lock:
        try:
            fd = os.open(PORT_TURN_FILE, os.O_RDWR | os.O_CREAT, 0o666)
        except OSError:
            fd = -1
        try:
            last = _port_turn_local[0]
            if fd >= 0:
                fcntl.flock(fd, fcntl.LOCK_EX)
                try:
                    last = int(os.read(fd, 32) or b"x")
                except ValueError:
                    last = None
            if last is None:
                last = first + os.getpid() % (end - first)
            port = last + 1 if first <= last + 1 and last + count < end else first
            _port_turn_local[0] = port + count - 1
            if fd >= 0:
                os.lseek(fd, 0, os.SEEK_SET)
                os.ftruncate(fd, 0)
                os.write(fd, b"%d" % (port + count - 1))
            return port
        finally:
            if fd >= 0:
                os.close(fd)


class Background:
    """A client that runs on a thread of its own (run(), until self.stop is set) while its
    `with` block lasts."""

    def __init__(self):
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        raise NotImplementedError

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(60)


def rss_of(pid):
    """The resident memory of process pid, in bytes."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def free_port(count=1):
    """A free port (the first of `count` consecutive ones) below the system's ephemeral
    range, so that no client connection of another test (a flood opens thousands a
    second) takes it before the server listens on it. Ports are handed out in turn (see
    PORT_TURN_FILE), each checked free by a bind."""
    low = 32768
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError):
        pass
    first, end = max(1024, low - 12000), low
    for _ in range(2000):
        port = _next_turn(first, end, count)
        socks = []
        try:
            for p in range(port, port + count):
                s = socket.socket()
                socks.append(s)
                s.bind(("0.0.0.0", p))
            return port
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
    raise RuntimeError("no free port")


def admin_request(request_type, data=None, user="root", password=""):
    """The request body as the desktop program sends it (bytes)."""
    fields = "".join("<%s>%s</%s>" % (k, escape(str(v)), k) for k, v in (data or {}).items())
    return ('<?xml version="1.0"?>\r\n<message><type>request</type><adminlogindata>'
            "<username>%s</username><password>%s</password></adminlogindata>"
            "<requestType>%s</requestType><data>%s</data></message>\r\n"
            % (escape(user), escape(password), request_type, fields)).encode()


def parse_response(body):
    """(responseType, {field: text}) of an answer document (bytes or str)."""
    if isinstance(body, bytes):
        body = body.decode("utf-8", "replace")
    m = re.search(r"<responseType>(.*?)</responseType>", body)
    kind = m.group(1) if m else None
    data = {}
    d = re.search(r"<data>(.*)</data>", body, re.S)
    if d:
        for name, value in re.findall(r"<(\w+)>(.*?)</\1>", d.group(1), re.S):
            data[name] = (value.replace("&lt;", "<").replace("&gt;", ">")
                          .replace("&quot;", '"').replace("&apos;", "'").replace("&amp;", "&"))
        for name in re.findall(r"<(\w+)/>", d.group(1)):
            data[name] = ""
    return kind, data


def planted_guesses(guesser, connections, seconds, every, other):
    """Guesses a password from `connections` connections of one address side by side for
    `seconds`, the right password planted at random as one guess in `every`: each password
    the server really checks and finds right shows as a success. guesser() opens one
    connection's guesser, a function guess(right) -> True when the login was accepted.
    Halfway, other() logs in with the right password from another address and is timed.
    Returns (successes, guesses, seconds other() took)."""
    lock = threading.Lock()
    counts = {"guesses": 0, "successes": 0}
    errors = []
    deadline = time.monotonic() + seconds
    plant = random.Random(1)  # one sequence of planted guesses on every run

    def run():
        try:
            guess = guesser()
            while time.monotonic() < deadline:
                with lock:
                    right = plant.randrange(every) == 0
                ok = guess(right)
                with lock:
                    counts["guesses"] += 1
                    counts["successes"] += ok
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(repr(e))

    threads = [threading.Thread(target=run) for _ in range(connections)]
    for t in threads:
        t.start()
    time.sleep(seconds / 2)
    started = time.monotonic()
    other()
    took = time.monotonic() - started
    for t in threads:
        t.join(seconds + 60)
    if errors:
        raise AssertionError("guessers failed: %s" % errors[:3])
    return counts["successes"], counts["guesses"], took


class Engine:
    def __init__(self, config_dir=None, admin_port=None, ini=None, start=True, env=None, wrap=None):
        self._own_dir = config_dir is None
        self._wrap = list(wrap or [])
        self._env = dict(os.environ, **env) if env else None
        self.config_dir = config_dir or tempfile.mkdtemp(prefix="bvengine-")
        self.port = admin_port or free_port()
        self.proc = None
        self.returncode = None
        self._log_path = os.path.join(self.config_dir, "engine-test.log")
        ini_path = os.path.join(self.config_dir, "BrisvelServer.ini")
        if os.path.exists(ini_path) and admin_port is None and not self._own_dir:
            # An existing configuration keeps its own port (its [AdminServer] Port).
            with open(ini_path, "rb") as f:
                m = re.search(rb"^\[AdminServer\][^\[]*?^Port[ \t]*=[ \t]*(\d+)", f.read(), re.M | re.S | re.I)
            if m:
                self.port = int(m.group(1))
        else:
            with open(ini_path, "a") as f:
                f.write("[AdminServer]\nIP=127.0.0.1\nPort=%d\n" % self.port)
                if ini:
                    f.write(ini)
        if start:
            self.start()

    def start(self, expect_ready=True, timeout=15):
        self._log = open(self._log_path, "ab")
        start_at = len(self.log())  # a restart in the same folder appends to the log
        self.proc = subprocess.Popen(self._wrap + [engine_path(), "--config-dir", self.config_dir],
                                     stdout=self._log, stderr=subprocess.STDOUT, env=self._env)
        if not expect_ready:
            return self
        deadline = time.time() + timeout
        while time.time() < deadline:
            if "listening on" in self.log()[start_at:]:
                return self
            if self.proc.poll() is not None:
                raise RuntimeError("engine ended at start (%s): %s"
                                   % (self.proc.returncode, self.log()))
            time.sleep(0.02)
        raise RuntimeError("engine did not start listening: " + self.log())

    def wait_exit(self, timeout=15):
        self.returncode = self.proc.wait(timeout=timeout)
        self._log.close()
        return self.returncode

    def stop(self, timeout=15):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        return self.wait_exit(timeout) if self.proc else None

    def log(self):
        try:
            with open(self._log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def connection(self, timeout=10):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def post(self, body, headers=None, conn=None):
        own = conn is None
        conn = conn or self.connection()
        try:
            conn.request("POST", "/", body=body, headers=headers or {})
            r = conn.getresponse()
            return r.status, r.getheaders(), r.read()
        finally:
            if own:
                conn.close()

    def call(self, request_type, data=None, user="root", password="", conn=None):
        status, _, body = self.post(admin_request(request_type, data, user, password),
                                    {"Connection": "Keep-Alive"}, conn)
        if status != 200:
            raise RuntimeError("HTTP %d" % status)
        return parse_response(body)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        try:
            code = self.stop()
            if exc_type is None and code not in (0, None):
                raise AssertionError("engine exited with %s: %s" % (code, self.log()))
        finally:
            if self._own_dir:
                shutil.rmtree(self.config_dir, ignore_errors=True)
        return False
