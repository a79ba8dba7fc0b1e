#!/usr/bin/env python3
"""Login rate and idle-session memory of the engine's FTP server beside two peer FTP
servers (vsftpd, pure-ftpd), all on loopback in the same run.

    scripts/bench-peers                        # once: installs the peers
    bench/ftpserver/run_ftp_login_bench.py [--rounds 3] [--seconds 4] [--sessions 1000]

Sessions: connect, read the greeting, USER, PASS, QUIT, wait for the 221 and close.
Measured sequentially (one client) and with 16 parallel forked clients, in rounds that
alternate the servers; medians and the engine's ratio to each peer are printed.
Memory: proportional set size (PSS, from /proc/PID/smaps_rollup, summed over the
server's process tree) with N idle logged-in sessions, minus the same with none,
divided by N (pure-ftpd refuses more than 500 sessions here, so it is measured with 480).

Logins: the engine and pure-ftpd check a password account (pure-ftpd with a
sha512-crypt hash in a PureDB file); vsftpd is measured with anonymous logins (its
password accounts need a PAM file under /etc). The engine is also measured with
anonymous logins, the form that matches vsftpd's.
"""
import argparse
import os
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from ftpserver_support import Account, EngineFtp, free_port, process_tree as tree, rights, wait_port  # noqa: E402

USER, PASSWORD = "bench", "benchpw"


# ---- the client ---------------------------------------------------------------------------------

class Ctrl:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def reply(self):
        """The code of the next complete reply (multi-line replies read to their end)."""
        code = None
        while True:
            while b"\r\n" not in self.buf and b"\n" not in self.buf:
                data = self.s.recv(4096)
                if not data:
                    raise EOFError(self.buf)
                self.buf += data
            line, _, self.buf = self.buf.partition(b"\n")
            line = self.last = line.rstrip(b"\r")
            if code is None:
                code = line[:3]
                if line[3:4] != b"-":
                    return code
            elif line[:3] == code and line[3:4] == b" ":
                return code

    def cmd(self, text):
        self.s.sendall(text.encode() + b"\r\n")
        return self.reply()

    def login(self, user, password):
        if self.reply() != b"220":
            raise RuntimeError("no greeting: %r" % self.last)
        self.cmd("USER " + user)
        code = self.cmd("PASS " + password)
        if code != b"230":
            raise RuntimeError("login refused: %r" % self.last)

    def close(self):
        self.s.close()


def one_session(port, user, password):
    c = Ctrl(port)
    c.login(user, password)
    if c.cmd("QUIT") != b"221":
        raise RuntimeError("no 221")
    c.close()


def sessions_for(port, user, password, seconds):
    n = 0
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        one_session(port, user, password)
        n += 1
    return n


def rate(port, user, password, seconds, clients):
    """Sessions per second with `clients` forked clients running for `seconds`."""
    if clients == 1:
        start = time.perf_counter()
        n = sessions_for(port, user, password, seconds)
        return n / (time.perf_counter() - start)
    pipes, pids = [], []
    for _ in range(clients):
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            code = 0
            try:
                n = sessions_for(port, user, password, seconds)
            except Exception as e:  # noqa: BLE001
                sys.stderr.write("client failed: %r\n" % e)
                n, code = 0, 1
            os.write(w, str(n).encode())
            os._exit(code)
        os.close(w)
        pipes.append(r)
        pids.append(pid)
    start = time.perf_counter()
    total = 0
    for r in pipes:
        data = b""
        while True:
            chunk = os.read(r, 64)
            if not chunk:
                break
            data += chunk
        os.close(r)
        total += int(data or b"0")
    elapsed = time.perf_counter() - start
    failed = 0
    for pid in pids:
        _, status = os.waitpid(pid, 0)
        failed += status != 0
    if failed:
        raise RuntimeError("%d clients failed" % failed)
    return total / max(elapsed, seconds)


# ---- memory -------------------------------------------------------------------------------------

def pss_kib(pid):
    total = 0
    for p in tree(pid):
        try:
            with open("/proc/%d/smaps_rollup" % p) as fh:
                for line in fh:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def idle_memory(pid, port, user, password, n):
    base = pss_kib(pid)
    conns = []
    try:
        for _ in range(n):
            c = Ctrl(port)
            c.login(user, password)
            conns.append(c)
        time.sleep(1.0)
        loaded = pss_kib(pid)
    finally:
        for c in conns:
            c.close()
    return (loaded - base) / n


# ---- the servers --------------------------------------------------------------------------------

class Engine:
    name = "engine"

    def __init__(self, anonymous=False):
        self.anonymous = anonymous
        self.name = "engine-anon" if anonymous else "engine"
        self.e = EngineFtp()
        home = self.e.path("home") + "/"
        os.makedirs(home)
        users = [Account(USER, PASSWORD, home=home, folders=[(rights("glc"), home)]),
                 Account("anonymous", home=home, folders=[(rights("glc"), home)])]
        self.e.write(users, server_data=[("MaximumNumberOfConnections65", 4000), ("AntiHammeringEnabled", 0)])
        self.e.start()
        self.port = self.e.port
        self.pid = self.e.proc.pid
        self.user, self.password = ("anonymous", "bench@") if anonymous else (USER, PASSWORD)

    def stop(self):
        self.e.stop()
        shutil.rmtree(self.e.cfg, ignore_errors=True)




class Peer:
    """A peer server process started in a folder of its own."""

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class Vsftpd(Peer):
    name = "vsftpd"

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="bench-vsftpd-")
        root = os.path.join(self.dir, "root")
        empty = os.path.join(self.dir, "empty")
        os.makedirs(root)
        os.makedirs(empty)
        os.chmod(self.dir, 0o755)
        self.port = free_port()
        conf = os.path.join(self.dir, "vsftpd.conf")
        with open(conf, "w") as fh:
            fh.write("\n".join([
                "listen=YES", "listen_ipv6=NO", "background=NO", "listen_address=127.0.0.1",
                "listen_port=%d" % self.port, "anonymous_enable=YES", "no_anon_password=YES",
                "local_enable=NO", "anon_root=" + root, "write_enable=NO",
                "secure_chroot_dir=" + empty, "use_sendfile=YES", "max_clients=5000", "max_per_ip=5000",
                "pasv_min_port=40000", "pasv_max_port=40999", "seccomp_sandbox=NO",
                "xferlog_enable=NO", "dirmessage_enable=NO", "connect_from_port_20=NO", ""]))
        exe = shutil.which("vsftpd") or "/usr/sbin/vsftpd"
        self.proc = subprocess.Popen([exe, conf], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_port(self.port, self.proc, "vsftpd")
        self.pid = self.proc.pid
        self.user, self.password = "anonymous", "bench@"


class PureFtpd(Peer):
    name = "pure-ftpd"
    # It answers "421 500 users (the maximum) ..." beyond 500 sessions, whatever -c says.
    max_sessions = 480

    def __init__(self, peers):
        base = os.path.join(peers, "pure-ftpd", "usr")
        self.dir = tempfile.mkdtemp(prefix="bench-pureftpd-")
        os.chmod(self.dir, 0o755)
        home = os.path.join(self.dir, "home")
        os.makedirs(home)
        os.chown(home, 65534, 65534)
        hashed = subprocess.run(["openssl", "passwd", "-6", PASSWORD], capture_output=True, text=True,
                                check=True).stdout.strip()
        passwd = os.path.join(self.dir, "pureftpd.passwd")
        pdb = os.path.join(self.dir, "pureftpd.pdb")
        with open(passwd, "w") as fh:
            fh.write("%s:%s:65534:65534::%s/./::::::::::::\n" % (USER, hashed, home))
        subprocess.run([os.path.join(base, "bin", "pure-pw"), "mkdb", pdb, "-f", passwd], check=True)
        self.port = free_port()
        self.proc = subprocess.Popen(
            [os.path.join(base, "sbin", "pure-ftpd"), "-l", "puredb:" + pdb, "-S", "127.0.0.1,%d" % self.port,
             "-p", "41000:41999", "-A", "-E", "-c", "1100", "-C", "1100", "-H"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_port(self.port, self.proc, "pure-ftpd")
        self.pid = self.proc.pid
        self.user, self.password = USER, PASSWORD


# ---- the run --------------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=4.0)
    ap.add_argument("--parallel", type=int, default=16)
    ap.add_argument("--sessions", type=int, default=1000, help="idle sessions for the memory figure")
    ap.add_argument("--peers-dir", default=os.environ.get("BV_PEERS_DIR", os.path.join(ROOT, "build", "peers")))
    args = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, 4 * args.sessions + 256)), hard))

    servers = [Engine(), Engine(anonymous=True), Vsftpd(), PureFtpd(args.peers_dir)]
    results = {s.name: {"seq": [], "par": []} for s in servers}
    memory = {}
    try:
        for s in servers:  # warm-up, unmeasured
            rate(s.port, s.user, s.password, 0.5, 1)
        for rnd in range(args.rounds):
            order = servers if rnd % 2 == 0 else list(reversed(servers))
            for s in order:
                results[s.name]["seq"].append(rate(s.port, s.user, s.password, args.seconds, 1))
                results[s.name]["par"].append(rate(s.port, s.user, s.password, args.seconds, args.parallel))
                print("round %d %-12s seq %8.0f/s  par%d %8.0f/s" % (
                    rnd + 1, s.name, results[s.name]["seq"][-1], args.parallel, results[s.name]["par"][-1]),
                    flush=True)
        counts = {}
        for s in servers:
            counts[s.name] = min(args.sessions, getattr(s, "max_sessions", args.sessions))
            memory[s.name] = idle_memory(s.pid, s.port, s.user, s.password, counts[s.name])
    finally:
        for s in servers:
            s.stop()

    print()
    print("%-12s %14s %14s %16s %9s" % ("server", "seq sess/s", "par%d sess/s" % args.parallel,
                                         "KiB/idle session", "sessions"))
    med = {n: (statistics.median(r["seq"]), statistics.median(r["par"])) for n, r in results.items()}
    for n in results:
        print("%-12s %14.0f %14.0f %16.1f %9d" % (n, med[n][0], med[n][1], memory[n], counts[n]))
    print()
    for ours, peer in (("engine", "pure-ftpd"), ("engine-anon", "vsftpd"), ("engine", "vsftpd")):
        print("%s / %s: sequential %.2fx, parallel %.2fx, memory per idle session %.2fx (lower is better)" % (
            ours, peer, med[ours][0] / med[peer][0], med[ours][1] / med[peer][1],
            memory[ours] / memory[peer] if memory[peer] else float("nan")))


if __name__ == "__main__":
    main()
