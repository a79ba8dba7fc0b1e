"""Runs the real engine program with one FTP server ("Main") from ini fixtures.

EngineFtp(tmp).write(...) builds a fresh configuration folder: the main file, the
server's settings file, its accounts and folder rights; start() runs
BrisvelServerEngine --config-dir on it and waits until the FTP port answers;
stop() sends SIGTERM and waits for the orderly end.
"""
import atexit
import ftplib
import http.client
import os
import re
import selectors
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from bvengine import admin_request, free_port, parse_response

SERVER = "Main"


def engine_binary():
    base = os.environ.get("BV_BIN_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin")
    return os.path.join(base, "BrisvelServerEngine")


def wait_port(port, proc, what="server", timeout=20):
    """Waits until a peer server started as `proc` greets on `port` (for the benches)."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("%s ended: %s" % (what, proc.stderr.read().decode() if proc.stderr else ""))
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=1)
            s.recv(100)
            s.close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("%s never answered on port %d" % (what, port))


def process_tree(pid):
    """pid and all its descendants (one scan of /proc; for the benches' memory and CPU)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as fh:
                ppid = int(fh.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += children.get(p, [])
    return out


def without_capabilities(*names):
    """The command prefix that runs the engine without those capabilities ("dac_override"),
    so that file modes hold for it as for any user: [] when not root, None when root
    without setpriv (no way to)."""
    if os.geteuid() != 0:
        return []
    if not shutil.which("setpriv"):
        return None
    drop = ",".join("-" + n for n in names)
    return ["setpriv", "--inh-caps=" + drop, "--bounding-set=" + drop]


def sanitizer_engine():
    """The engine of the sanitizer tree (build-asan), when scripts/test has built it."""
    src = os.environ.get("BV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
    path = os.path.join(src, "build-asan", "bin", "BrisvelServerEngine")
    return path if os.access(path, os.X_OK) else None


def inverted(password):
    return bytes((~b) & 0xFF for b in password.encode("utf-8"))


def ini_text(sections):
    """sections: list of (name, [(key, value)]); values may be bytes."""
    out = b""
    for name, items in sections:
        out += b"[" + name.encode() + b"]\n"
        for k, v in items:
            if not isinstance(v, bytes):
                v = str(v).encode("utf-8")
            out += k.encode() + b"=" + v + b"\n"
        out += b"\n"
    return out


class Account:
    def __init__(self, name, password="", group="All Others", home="", folders=(), is_group=False, **limits):
        self.name, self.password, self.group, self.home = name, password, group, home
        self.folders = list(folders)  # (rights letters like "gplcmdri" or "g-l-----", folder)
        self.is_group = is_group
        self.limits = limits

    def section(self):
        keys = [("Home Directory", self.home)]
        if not self.is_group:
            keys.append(("Group", self.group))
        keys.append(("Password", inverted(self.password)))
        keys += [("UD Ratio", 0),
                 ("Max Account Connections", self.limits.get("max_account", 0)),
                 ("Max IP Connections", self.limits.get("max_ip", 0)),
                 ("Idle Timeout", self.limits.get("idle", 0)),
                 ("Usage Quota", 0), ("Maximum Quota", self.limits.get("max_quota", 0)),
                 ("Max Download Rate", 0), ("Max Upload Rate", self.limits.get("up_rate", 0)),
                 ("Change Password Enabled", 1 if self.limits.get("change_password") else 0)]
        return (self.name, keys)

    def fcf(self):
        return b"".join(r.encode() + f.encode() + b"*\r\n" for r, f in self.folders)


def rights(letters):
    """'gl' -> 'g-l-----' in the stored order g p l c m d r i."""
    return "".join(c if c in letters else "-" for c in "gplcmdri")


class EngineFtp:
    def __init__(self):
        self.cfg = tempfile.mkdtemp(prefix="ftpserver-")
        # Tests may read the folder's logs after stop(); it goes when the test program ends.
        atexit.register(shutil.rmtree, self.cfg, True)
        self.root = os.path.join(self.cfg, "root")
        os.makedirs(self.root)
        self.proc = None
        self.port = None
        self.errfile = None
        self.admin_port = None

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def write(self, users, groups=(), server_data=(), port=None, main_data=()):
        """main_data: more [ServerData] keys of the main file (the engine-wide cache settings)."""
        self.port = port or free_port()
        admin = self.admin_port = free_port()
        main = [("ServerData", [("ServerFirstRun", 0)] + list(main_data)),
                ("AdminServer", [("IP", "127.0.0.1"), ("Port", admin)]),
                ("FTP Servers", [("Count", 1), ("0", SERVER)])]
        with open(os.path.join(self.cfg, "BrisvelServer.ini"), "wb") as f:
            f.write(ini_text(main))
        data = [("Port", self.port), ("UserSetServerIP", "127.0.0.1"), ("StartServerOnNextRun", 1),
                ("AntiHammeringEnabled", 0)]
        given = dict(server_data)
        data = [(k, v) for k, v in data if k not in given] + list(server_data)
        with open(os.path.join(self.cfg, "FTP - %s - BVS.ini" % SERVER), "wb") as f:
            f.write(ini_text([("ServerData", data)]))
        all_groups = list(groups)
        if not any(g.name == "All Others" for g in all_groups):
            all_groups.append(Account("All Others", is_group=True))
        names = [("Usernames", [("UserCount", len(users))] + [("User%d" % i, u.name) for i, u in enumerate(users)]),
                 ("Groupnames", [("GroupCount", len(all_groups))] +
                  [("Group%d" % i, g.name) for i, g in enumerate(all_groups)])]
        sections = names + [a.section() for a in list(users) + all_groups]
        with open(os.path.join(self.cfg, "FTP - %s - usersgroups.ini" % SERVER), "wb") as f:
            f.write(ini_text(sections))
        for a in list(users) + all_groups:
            kind = "group" if a.is_group else "user"
            with open(os.path.join(self.cfg, "FTP - %s - %s - %s.fcf" % (kind, SERVER, a.name)), "wb") as f:
                f.write(a.fcf())

    def start(self, wrap=(), binary=None):
        """wrap: a command the engine runs under (("prlimit", "--nofile=100")); binary: another
        build of the engine (the sanitizer one)."""
        self.errfile = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(list(wrap) + [binary or engine_binary(), "--config-dir", self.cfg],
                                     stdout=self.errfile, stderr=self.errfile)
        deadline = time.time() + 20
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("engine ended: " + self.output())
            try:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=1)
                s.settimeout(5)
                banner = s.recv(200)
                s.close()
                if banner:
                    return
            except OSError:
                time.sleep(0.05)
        output = self.output()
        self.stop()  # not left running for the rest of the suite
        raise RuntimeError("FTP port never answered: " + output)

    def output(self):
        if not self.errfile:
            return ""
        self.errfile.seek(0)
        return self.errfile.read().decode("utf-8", "replace")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        code = self.proc.returncode if self.proc else 0
        self.proc = None
        return code

    def finish(self):
        """Stops the engine, removes its configuration folder and asserts a clean end: exit
        code 0 and no sanitizer report in its output."""
        code = self.stop()
        output = self.output()
        shutil.rmtree(self.cfg, ignore_errors=True)
        assert code == 0, output
        assert not re.search("AddressSanitizer|runtime error|LeakSanitizer", output), output

    def admin(self, request_type, data=None):
        """One administration message to the engine: (responseType, {field: text})."""
        conn = http.client.HTTPConnection("127.0.0.1", self.admin_port, timeout=15)
        try:
            conn.request("POST", "/", body=admin_request(request_type, data))
            r = conn.getresponse()
            body = r.read()
            if r.status != 200:
                raise RuntimeError("HTTP %d" % r.status)
            return parse_response(body)
        finally:
            conn.close()

    def ftp(self, user=None, password=""):
        f = ftplib.FTP()
        f.connect("127.0.0.1", self.port, timeout=15)
        if user is not None:
            f.login(user, password)
        return f

    def raw(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=15)
        return RawClient(s)

    def raw_login(self, user, password):
        """A raw control connection, logged in (raises when the login is refused)."""
        r = self.raw()
        r.reply()
        r.cmd("USER " + user)
        reply = r.cmd("PASS " + password)
        if not reply.startswith("230"):
            r.close()
            raise AssertionError("login of %s refused: %s" % (user, reply))
        return r


class SilentFlood:
    """`count` control connections from `source` that never log in: each is reopened as soon
    as the server closes it (at most `rate` openings a second in all), on a thread of its
    own from start() to stop(). `replies` counts the first three bytes of what the server
    sent each connection ("220", "421", ...); `opened` the connections made. `port` and
    `source` may be lists: the connections go round them (to several servers, from many
    addresses)."""

    def __init__(self, port, source="127.0.0.1", count=600, rate=500):
        import collections
        import threading
        self.ports = port if isinstance(port, (list, tuple)) else [port]
        self.sources = source if isinstance(source, (list, tuple)) else [source]
        self.count, self.rate = count, rate
        self.replies = collections.Counter()
        self.opened = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        resource_raise_files(self.count + 256)
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self

    def _open(self, sel, first):
        s = socket.socket()
        s.setblocking(False)
        turn = self.opened
        try:
            s.bind((self.sources[turn % len(self.sources)], 0))
            s.connect_ex(("127.0.0.1", self.ports[turn % len(self.ports)]))
        except OSError:
            s.close()
            return False
        sel.register(s, selectors.EVENT_READ)
        first[s] = b""
        self.opened += 1
        return True

    def _run(self):
        sel = selectors.DefaultSelector()
        first = {}
        missing, tokens, last = self.count, 0.0, time.monotonic()
        try:
            while not self._stop.is_set():
                now = time.monotonic()
                tokens = min(tokens + (now - last) * self.rate, float(self.count))
                last = now
                while missing and tokens >= 1 and self._open(sel, first):
                    missing -= 1
                    tokens -= 1
                for key, _ in sel.select(timeout=0.01):
                    s = key.fileobj
                    try:
                        data = s.recv(4096)
                    except OSError:
                        data = b""
                    if data:
                        if not first[s]:
                            first[s] = data[:3]
                            self.replies[data[:3].decode("ascii", "replace")] += 1
                        continue  # silent from here on
                    sel.unregister(s)
                    del first[s]
                    s.close()
                    missing += 1
        finally:
            for s in list(first):
                s.close()
            sel.close()


def resource_raise_files(needed):
    """Raises this process's descriptor limit to `needed` when the hard limit allows."""
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < needed:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(needed, hard), hard))


def lines_until_closed(sock, timeout=60):
    """Every line sock receives until the server closes the connection."""
    sock.settimeout(timeout)
    data = b""
    while True:
        chunk = sock.recv(4096)
        if not chunk:
            return data.decode("utf-8", "replace").split("\r\n")[:-1]
        data += chunk


class RawClient:
    """A line-level control connection: send() a command, reply() the next full reply."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def line(self):
        while b"\r\n" not in self.buf:
            data = self.sock.recv(4096)
            if not data:
                raise EOFError(self.buf)
            self.buf += data
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line.decode("utf-8", "replace")

    def reply(self):
        lines = [self.line()]
        first = lines[0]
        if len(first) > 3 and first[3] == "-":
            while not (lines[-1][:3] == first[:3] and lines[-1][3:4] == " "):
                lines.append(self.line())
        return "\n".join(lines)

    def cmd(self, text):
        self.send(text)
        return self.reply()

    def send(self, text):
        if isinstance(text, str):
            text = text.encode("utf-8")
        self.sock.sendall(text + b"\r\n")

    def pasv(self, timeout=15):
        """A passive data connection (PASV and the connect)."""
        reply = self.cmd("PASV")
        assert reply.startswith("227"), reply
        nums = reply[reply.index("(") + 1:reply.index(")")].split(",")
        return socket.create_connection((".".join(nums[:4]), int(nums[4]) * 256 + int(nums[5])), timeout=timeout)

    def transfer(self, command, payload=b""):
        """A data command over a passive connection: (final reply, bytes received). STOR
        and APPE send payload; the others read until the server closes."""
        data = self.pasv()
        try:
            reply = self.cmd(command)
            got = b""
            if reply.startswith("150"):
                if command.upper().startswith(("STOR", "APPE")):
                    data.sendall(payload)
                    data.close()
                else:
                    while True:
                        chunk = data.recv(65536)
                        if not chunk:
                            break
                        got += chunk
                reply = self.reply()
            return reply, got
        finally:
            data.close()

    def closed(self, timeout=10):
        self.sock.settimeout(timeout)
        try:
            while True:
                data = self.sock.recv(4096)
                if not data:
                    return True
                self.buf += data
        except OSError:
            return True

    def close(self):
        self.sock.close()


def logged_in(test, port, user="bob", password="pw"):
    """A raw control connection logged in as `user`, closed when `test` ends."""
    r = RawClient(socket.create_connection(("127.0.0.1", port), timeout=30))
    test.addCleanup(r.close)
    test.assertTrue(r.reply().startswith("220"))
    r.cmd("USER " + user)
    test.assertTrue(r.cmd("PASS " + password).startswith("230"))
    return r
