"""Starts the FTP component's test server on loopback for the ftpcomp protocol tests."""
import hashlib
import os
import shutil
import socket
import subprocess
import tempfile
import time

from bvengine import free_port


def server_binary(name="ftp_test_server"):
    base = os.environ.get("BV_TEST_BIN_DIR")
    if not base:
        base = os.path.join(os.path.dirname(__file__), "..", "..", "build", "tests")
    return os.path.join(base, name)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def free_port_pair():
    """Two consecutive free ports (see bvengine.free_port)."""
    return free_port(2)


class ComponentServer:
    """A component's test server (tests/engine/net/*/<binary>) over a fresh temporary
    root folder; stop() ends it. lines: the "NAME <port>" lines it prints, kept in
    ports by name (port: the first)."""

    def __init__(self, binary, prefix, *args, lines=("PORT",)):
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.errfile = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [server_binary(binary), "--root", self.root, "--port", "0"] + list(args),
            stdout=subprocess.PIPE, stderr=self.errfile, text=True)
        self.ports = {}
        for name in lines:
            line = self.proc.stdout.readline()
            if not line.startswith(name + " "):
                self.proc.kill()
                self.proc.wait()
                raise RuntimeError("server did not start: %r %r" % (line, self.stderr_text()))
            self.ports[name] = int(line.split()[1])
        self.port = self.ports[lines[0]]

    def stderr_text(self):
        self.errfile.seek(0)
        return self.errfile.read().decode("utf-8", "replace")

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)
        err = self.stderr_text()
        self.errfile.close()
        # a sanitizer build of the server reports here
        if "Sanitizer" in err or "runtime error" in err:
            raise AssertionError("server reported:\n" + err)


class FtpServer(ComponentServer):
    def __init__(self, *args):
        super().__init__("ftp_test_server", "ftpcomp-", *args)


def raw_connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    f = s.makefile("rb")
    return s, f


def read_reply(f):
    """One whole reply (multi-line aware) as text."""
    line = f.readline().decode("latin-1")
    if len(line) >= 4 and line[3] == "-":
        code = line[:3]
        while True:
            nxt = f.readline().decode("latin-1")
            line += nxt
            if not nxt or (nxt[:3] == code and nxt[3:4] == " "):
                break
    return line


def wait_for(cond, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.02)
    return cond()


def _fd_targets(pid):
    base = "/proc/%d/fd" % pid
    for fd in os.listdir(base):
        try:
            yield os.readlink(os.path.join(base, fd))
        except OSError:  # closed meanwhile
            pass


def cache_memory_files(pid):
    """The memory files that hold the shared cache's entries."""
    return sum(1 for t in _fd_targets(pid) if t.startswith("/memfd:bv-cache"))


def open_fd_count(pid):
    """Descriptors of the process, less the memory files that hold cache entries
    (they belong to the shared cache, not to a session)."""
    return sum(1 for t in _fd_targets(pid) if not t.startswith("/memfd:bv-cache"))


def read_to_end(sock):
    """Everything the peer sends until it shuts its side; the socket stays open."""
    chunks = []
    while True:
        data = sock.recv(65536)
        if not data:
            return b"".join(chunks)
        chunks.append(data)


class RawSession:
    """A logged-in control connection in binary mode, driven line by line."""

    def __init__(self, port, user="joe", password="pw"):
        self.sock, self.f = raw_connect(port)
        self.reply()  # banner
        self.cmd("USER " + user)
        resp = self.cmd("PASS " + password)
        if not resp.startswith("230"):
            self.close()
            raise AssertionError("login refused: " + resp)
        self.cmd("TYPE I")

    def send(self, line):
        self.sock.sendall(line.encode("latin-1") + b"\r\n")

    def reply(self):
        return read_reply(self.f).rstrip("\r\n")

    def cmd(self, line):
        self.send(line)
        return self.reply()

    def pasv(self):
        """PASV; the port of the 227 reply."""
        resp = self.cmd("PASV")
        if not resp.startswith("227 "):
            raise AssertionError(resp)
        nums = resp[resp.index("(") + 1:resp.index(")")].split(",")
        return int(nums[4]) * 256 + int(nums[5])

    def passive_transfer(self, command):
        """PASV, connect, send the command; the data socket after its 150 reply."""
        data = socket.create_connection(("127.0.0.1", self.pasv()), timeout=20)
        resp = self.cmd(command)
        if not resp.startswith("150 "):
            data.close()
            raise AssertionError(resp)
        return data

    def close(self):
        self.f.close()
        self.sock.close()


def check_unclosed_downloads(test, port, pid, transfers, sessions=20, login=("joe", "pw")):
    """Runs one download per session, each from the rows of `transfers`
    (command, check of the data) in turn. The client reads the data to its end
    and never closes the data connection. Every transfer must still get its
    226, each session goes on (NOOP, a normal second download), and the
    server's descriptors are back to their count before the transfers."""
    open_sessions = [RawSession(port, *login) for _ in range(sessions)]
    test.addCleanup(lambda: [s.close() for s in open_sessions])
    before = open_fd_count(pid)
    held = []
    test.addCleanup(lambda: [d.close() for d in held])
    for i, s in enumerate(open_sessions):
        command, check = transfers[i % len(transfers)]
        held.append(s.passive_transfer(command))
        check(read_to_end(held[-1]))
    for s in open_sessions:  # the wait runs on every session at once
        test.assertEqual(s.reply(), "226 File sent ok")
    test.assertTrue(wait_for(lambda: open_fd_count(pid) == before), (open_fd_count(pid), before))
    for i, s in enumerate(open_sessions):
        test.assertTrue(s.cmd("NOOP").startswith("200 "))
        command, check = transfers[i % len(transfers)]
        data = s.passive_transfer(command)
        check(read_to_end(data))
        data.close()
        test.assertEqual(s.reply(), "226 File sent ok")
