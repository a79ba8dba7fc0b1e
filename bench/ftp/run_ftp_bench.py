#!/usr/bin/env python3
"""FTP server against three peer servers on loopback, in one run, as ratios.

    bench/ftp/run_ftp_bench.py [--rounds 3] [--size-mib 1024] [--idle 10000]
                               [--peers-dir build/peers] [--skip rows]

Runs the engine program (one FTP server from a fresh configuration folder, the file
cache on as by default), the engine again with the file cache off, vsftpd (anonymous:
a password user needs a PAM file), pure-ftpd (one virtual user in a PureDB file) and
proftpd (one virtual user in an AuthUserFile), one after the other in every round and
in a rotating order, all serving the same files on /dev/shm. `scripts/bench-peers`
installs vsftpd and unpacks pure-ftpd and proftpd under --peers-dir; a missing peer is
skipped. Rows (medians over the rounds):

  RSS after start                      MiB of the server's process tree
  RETR / STOR 1 GiB                    MB/s (10^6 B/s) with curl, and CPU s/GiB; the
                                       median of 3 transfers a round
  50 parallel RETR of 20 MiB           aggregate MB/s (forked ftplib clients), and CPU
                                       s/GiB; twice per start ("first": the engine's cache
                                       fills, "again": it hits), and for the engine once
                                       more with the cache off
  LIST of 1,000 / 10,000 / 100,000     ms: the first request and the same again
  RSS after N idle sessions closed     MiB, N logged-in sessions opened by forked
                                       clients, then closed (once, after the rounds)
  MODE Z download CPU                  engine only (the peers have no MODE Z)

CPU is the server tree's user+system time (reaped children included) per GiB sent or
received. On loopback the sending thread also handles each segment's arrival in the
kernel, unless the receiving thread holds its socket at that moment and handles it
itself, so one transfer's CPU figure moves by up to a third for every server: hence
three a round. The engine's servers take at most 4,000 sessions each, so its idle row runs
enough servers side by side; a peer forks processes per session, and it gets as many
sessions as the machine's process limit leaves room for (said in the output).
Each row shows the engine / best peer ratio and whether the engine is at least as good.
Figures move with the machine's load: it is printed with every round.
"""
import argparse
import ftplib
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
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from ftpserver_support import SERVER, Account, EngineFtp, free_port, process_tree as tree, rights, wait_port  # noqa: E402

PARALLEL = 50
PARALLEL_MIB = 20
LISTS = (1000, 10000, 100000)
SINGLE_PER_ROUND = 3  # 1 GiB RETR and STOR transfers a round (their median is noted)
ENGINE_SESSIONS_PER_SERVER = 4000  # the most one of the engine's FTP servers accepts
GIB = 1 << 30


def load():
    return "%.2f %.2f %.2f" % os.getloadavg()


def make_file(path, size):
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for _ in range(size >> 20):
            f.write(block)


def tree_rss_mib(pid):
    total = 0
    for p in tree(pid):
        try:
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024.0


class CpuWindow:
    """CPU seconds of a server's process tree over a window, with the processes it forks
    meanwhile: `perf stat` on every process of the tree (new children inherit the
    counter; a peer's per-session processes may be gone, unreaped, before the window
    ends). Without perf: the tree's user+system times, reaped children included."""

    def __init__(self, pid):
        self.pid = pid
        self.out = tempfile.NamedTemporaryFile(prefix="bench-cpu-", suffix=".txt", delete=False).name
        self.perf = None
        if shutil.which("perf"):
            pids = ",".join(str(p) for p in tree(pid))
            self.perf = subprocess.Popen(["perf", "stat", "-e", "task-clock", "-x", ",", "-o", self.out, "-p", pids],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.3)  # attached
            if self.perf.poll() is not None:
                self.perf = None
        self.start = tree_cpu(pid)

    def seconds(self):
        used = tree_cpu(self.pid) - self.start
        if self.perf:
            self.perf.send_signal(signal.SIGINT)
            self.perf.wait(timeout=30)
            with open(self.out) as f:
                for line in f:
                    fields = line.strip().split(",")
                    if len(fields) > 2 and fields[2] == "task-clock" and fields[0].replace(".", "").isdigit():
                        used = float(fields[0]) / 1000.0
        os.unlink(self.out)
        return used


def tree_cpu(pid):
    """User+system seconds of the tree, children already reaped included."""
    tick = os.sysconf("SC_CLK_TCK")
    total = 0
    for p in tree(pid):
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += sum(int(x) for x in fields[11:15])
        except (OSError, ValueError):
            pass
    return total / tick


# ---- the servers --------------------------------------------------------------------------

class Server:
    name = ""
    user = ("anonymous", "guest")
    procs_per_session = 1
    cache_rows_only = False  # runs only the parallel download rows

    def url(self, path):
        u, p = self.user
        return "ftp://%s:%s@127.0.0.1:%d/%s" % (u, p, self.port, path)

    def ports(self):
        return [self.port]

    def cleanup(self):
        pass


class Peer(Server):
    """A peer server run in the foreground from argv()."""

    def start(self):
        self.proc = subprocess.Popen(self.argv(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.proc.pid
        wait_port(self.port, self.proc, self.name)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)


class Engine(Server):
    user = ("bench", "bench")

    def __init__(self, root, file_cache=True, servers=1):
        self.name = "engine" if file_cache else "engine (cache off)"
        self.cache_rows_only = not file_cache
        self.e = EngineFtp()
        self.e.root = root
        acc = Account("bench", "bench", home=root + "/", folders=[(rights("gplcmdri"), root + "/")])
        self.e.write([acc], server_data=[("MaximumNumberOfConnections65", ENGINE_SESSIONS_PER_SERVER)],
                     main_data=[("FileCacheEnabled", 1 if file_cache else 0)])
        # An FTP-only engine, as the peers are: without this section a first run adds the
        # "Default" web server (stopped, but its objects and code are there).
        with open(os.path.join(self.e.cfg, "BrisvelServer.ini"), "ab") as f:
            f.write(b"\r\n[HTTP Servers]\r\nCount=0\r\n")
        self.port = self.e.port
        self.extra = [free_port() for _ in range(servers - 1)]
        self._more_servers()

    def _more_servers(self):
        """Copies of the one server under other names and ports (for the idle row)."""
        cfg = self.e.cfg
        names = [SERVER] + ["Idle%d" % i for i in range(len(self.extra))]
        for name, port in zip(names[1:], self.extra):
            for src in os.listdir(cfg):
                if (" - %s - " % SERVER) in src:
                    with open(os.path.join(cfg, src), "rb") as f:
                        data = f.read()
                    if src.endswith("BVS.ini"):
                        data = data.replace(b"Port=%d\n" % self.port, b"Port=%d\n" % port)
                    with open(os.path.join(cfg, src.replace(" - %s - " % SERVER, " - %s - " % name)), "wb") as f:
                        f.write(data)
        main = os.path.join(cfg, "BrisvelServer.ini")
        with open(main, "rb") as f:
            text = f.read()
        listed = b"Count=%d\n" % len(names) + b"".join(b"%d=%s\n" % (i, n.encode()) for i, n in enumerate(names))
        text = text.replace(b"Count=1\n0=%s\n" % SERVER.encode(), listed)
        with open(main, "wb") as f:
            f.write(text)

    def ports(self):
        return [self.port] + self.extra

    def start(self):
        self.e.start()
        self.pid = self.e.proc.pid
        for port in self.extra:
            wait_port(port, self.e.proc)

    def stop(self):
        self.e.stop()

    def cleanup(self):
        shutil.rmtree(self.e.cfg, ignore_errors=True)


class Vsftpd(Peer):
    name = "vsftpd"
    procs_per_session = 2

    def __init__(self, root, work, sessions):
        self.port = free_port()
        empty = os.path.join(work, "vs-empty")
        os.makedirs(empty, exist_ok=True)
        self.conf = os.path.join(work, "vsftpd.conf")
        lo = 40000 + (self.port % 50) * 200
        with open(self.conf, "w") as f:
            f.write("\n".join([
                "listen=YES", "background=NO", "listen_address=127.0.0.1", "listen_port=%d" % self.port,
                "anonymous_enable=YES", "no_anon_password=YES", "anon_root=" + root, "local_enable=NO",
                "write_enable=YES", "anon_upload_enable=YES", "anon_other_write_enable=YES",
                "pasv_min_port=%d" % lo, "pasv_max_port=%d" % (lo + 150), "secure_chroot_dir=" + empty,
                "use_sendfile=YES", "seccomp_sandbox=NO", "allow_writeable_chroot=YES",
                "max_clients=%d" % (sessions + 100), "max_per_ip=%d" % (sessions + 100), "xferlog_enable=NO",
                "dirlist_enable=YES", "ls_recurse_enable=NO", "anon_max_rate=0", ""]))

    def argv(self):
        return ["/usr/sbin/vsftpd", self.conf]


def sha512_hash(password):
    import crypt  # noqa: deprecated but present in 3.11
    return crypt.crypt(password, crypt.mksalt(crypt.METHOD_SHA512))


class PureFtpd(Peer):
    name = "pure-ftpd"
    user = ("bench", "bench")
    procs_per_session = 2

    def __init__(self, root, work, peers, sessions):
        self.port = free_port()
        base = os.path.join(peers, "pure-ftpd", "usr")
        self.bin = os.path.join(base, "sbin", "pure-ftpd")
        self.db = os.path.join(work, "pureftpd.pdb")
        passwd = os.path.join(work, "pureftpd.passwd")
        # A sha512-crypt hash keeps logins comparable (the default hash is far slower).
        with open(passwd, "w") as f:
            f.write("bench:%s:65534:65534::%s/./::::::::::::\n" % (sha512_hash("bench"), root))
        subprocess.run([os.path.join(base, "bin", "pure-pw"), "mkdb", self.db, "-f", passwd], check=True)
        # pure-ftpd takes at most half as many sessions as it has passive ports.
        self.lo, self.hi = 20000, 20000 + max(2 * sessions + 400, 1000)
        self.sessions = sessions

    def argv(self):
        n = str(self.sessions + 100)
        return [self.bin, "-l", "puredb:" + self.db, "-S", "127.0.0.1,%d" % self.port,
                "-p", "%d:%d" % (self.lo, self.hi), "-A", "-E", "-c", n, "-C", n, "-L", "200000:8"]


class ProFtpd(Peer):
    name = "proftpd"
    user = ("bench", "bench")

    def __init__(self, root, work, peers, sessions):
        self.port = free_port()
        self.bin = os.path.join(peers, "proftpd", "usr", "sbin", "proftpd")
        lo = 46000 + (self.port % 20) * 200
        passwd = os.path.join(work, "proftpd.passwd")
        with open(passwd, "w") as f:
            f.write("bench:%s:65534:65534::%s:/bin/false\n" % (sha512_hash("bench"), root))
        os.chmod(passwd, 0o600)
        group = os.path.join(work, "proftpd.group")
        with open(group, "w") as f:
            f.write("nogroup:x:65534:\n")
        self.conf = os.path.join(work, "proftpd.conf")
        with open(self.conf, "w") as f:
            f.write("\n".join([
                "ServerType standalone", 'ServerName "bench"', "DefaultServer on", "DefaultAddress 127.0.0.1",
                "SocketBindTight on", "Port %d" % self.port, "UseIPv6 off", "PassivePorts %d %d" % (lo, lo + 150),
                "PidFile %s/proftpd.pid" % work, "ScoreboardFile %s/proftpd.scoreboard" % work,
                "SystemLog %s/proftpd.log" % work, "WtmpLog off", "ControlsEngine off", "User nobody",
                "Group nogroup", "Umask 022", "MaxInstances %d" % (sessions + 100), "UseReverseDNS off",
                "DelayEngine off", "AuthPAM off", "AuthOrder mod_auth_file.c", "AuthUserFile " + passwd,
                "AuthGroupFile " + group, "RequireValidShell off", "DefaultRoot ~", "AllowOverwrite on",
                "TimeoutIdle 600", "UseSendfile on", ""]))

    def argv(self):
        return [self.bin, "-n", "-c", self.conf]


# ---- the workloads ----------------------------------------------------------------------

def curl(args):
    start = time.perf_counter()
    r = subprocess.run(["curl", "-sS", "--fail"] + args, capture_output=True)
    if r.returncode != 0:
        raise RuntimeError("curl failed: %s" % r.stderr.decode())
    return time.perf_counter() - start


def login(server, port=None):
    f = ftplib.FTP()
    f.connect("127.0.0.1", port or server.port, timeout=120)
    f.login(*server.user)
    return f


def warm_client():
    """Does once in this process what ftplib and the resolver do on their first use (the
    PASV and 150 reply patterns are compiled lazily, the first address look-up reads its
    configuration), so that neither the first server's first listing nor every child
    forked for its parallel downloads pays for it and the servers later in the run not."""
    ftplib.parse227("227 Entering Passive Mode (127,0,0,1,0,21).")
    ftplib.parse150("150 Opening data connection (1 bytes).")
    socket.getaddrinfo("127.0.0.1", 21, 0, socket.SOCK_STREAM)


def forked(count, body):
    """Runs body(i, ready_w, go_r, done_w) in `count` forked children; returns their pids
    and the parent's ends of three pipes (ready, go, done)."""
    ready_r, ready_w = os.pipe()
    go_r, go_w = os.pipe()
    done_r, done_w = os.pipe()
    sys.stdout.flush()
    pids = []
    for i in range(count):
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                os.close(ready_r)
                os.close(go_w)
                os.close(done_r)
                body(i, ready_w, go_r, done_w)
                code = 0
            except BaseException as ex:  # noqa: BLE001 - the parent sees a short count
                sys.stderr.write("client: %r\n" % ex)
            finally:
                os._exit(code)
        pids.append(pid)
    os.close(ready_w)
    os.close(go_r)
    os.close(done_w)
    return pids, ready_r, go_w, done_r


def read_count(fd, n, timeout):
    """Reads one byte per child until n have come (or the children are gone)."""
    got = b""
    deadline = time.monotonic() + timeout
    while len(got) < n and time.monotonic() < deadline:
        chunk = os.read(fd, n - len(got))
        if not chunk:
            break
        got += chunk
    return got


def parallel_download(server, name, count):
    """count clients log in, then all download `name` at once: aggregate MB/s from the
    release to the last byte, and the server tree's CPU seconds in that window."""
    size = PARALLEL_MIB << 20

    def body(i, ready_w, go_r, done_w):
        f = login(server)
        f.voidcmd("TYPE I")
        os.write(ready_w, b"r")
        os.read(go_r, 1)
        n = [0]
        f.retrbinary("RETR " + name, lambda b: n.__setitem__(0, n[0] + len(b)), blocksize=1 << 20)
        f.quit()
        os.write(done_w, b"d" if n[0] == size else b"x")

    pids, ready_r, go_w, done_r = forked(count, body)
    ready = read_count(ready_r, count, 60)
    window = CpuWindow(server.pid)
    t0 = time.perf_counter()
    os.close(go_w)
    done = read_count(done_r, count, 300)
    elapsed = time.perf_counter() - t0
    cpu = window.seconds()
    for pid in pids:
        os.waitpid(pid, 0)
    os.close(ready_r)
    os.close(done_r)
    if len(ready) != count or done != b"d" * count:
        print("warning: %s: %d of %d parallel downloads complete" % (server.name, done.count(b"d"), count))
    return count * size / elapsed / 1e6, cpu / (count * size / GIB)


def list_times(server, folder, expect):
    """First and second LIST of `folder` in one session, in ms from the command to the
    final reply (login not counted; the client only counts line ends)."""
    f = login(server)
    f.voidcmd("TYPE A")
    out = []
    buf = bytearray(1 << 18)
    for _ in range(2):
        lines = 0
        t = time.perf_counter()
        conn = f.transfercmd("LIST " + folder)
        while True:
            k = conn.recv_into(buf)
            if not k:
                break
            lines += buf.count(b"\n", 0, k)
        conn.close()
        f.voidresp()
        out.append((time.perf_counter() - t) * 1000)
        if lines < expect:
            raise RuntimeError("%s: LIST gave %d lines, expected %d" % (server.name, lines, expect))
    f.quit()
    return out


def idle_sessions(server, count):
    """Opens `count` logged-in idle sessions from forked clients, closes them, and
    answers the tree's RSS before, with them open and 3 s after they closed (MiB)."""
    before = tree_rss_mib(server.pid)
    per_client = 400
    clients = (count + per_client - 1) // per_client
    ports = server.ports()

    def body(i, ready_w, go_r, done_w):
        resource.setrlimit(resource.RLIMIT_NOFILE, (per_client + 64, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
        mine = min(per_client, count - i * per_client)
        held = []
        for k in range(mine):
            held.append(login(server, ports[(i * per_client + k) // ENGINE_SESSIONS_PER_SERVER % len(ports)]))
        os.write(ready_w, b"r")
        os.read(go_r, 1)
        for f in held:
            f.close()
        os.write(done_w, b"d")

    pids, ready_r, go_w, done_r = forked(clients, body)
    ready = read_count(ready_r, clients, 900)
    time.sleep(1.0)
    with_sessions = tree_rss_mib(server.pid)
    os.close(go_w)
    read_count(done_r, clients, 120)
    for pid in pids:
        os.waitpid(pid, 0)
    os.close(ready_r)
    os.close(done_r)
    if len(ready) != clients:
        print("warning: %s: only %d of %d idle clients logged in" % (server.name, len(ready), clients))
    time.sleep(3.0)
    return before, with_sessions, tree_rss_mib(server.pid)


def mode_z_cpu(server, name, size):
    """Engine CPU seconds per GiB of file sent in MODE Z (compressible text)."""
    f = login(server)
    f.voidcmd("TYPE I")
    f.voidcmd("MODE Z")
    window = CpuWindow(server.pid)
    d = zlib.decompressobj()
    n = [0]
    f.retrbinary("RETR " + name, lambda b: n.__setitem__(0, n[0] + len(d.decompress(b))), blocksize=1 << 20)
    used = window.seconds()
    f.voidcmd("MODE S")
    f.quit()
    if n[0] != size:
        raise RuntimeError("MODE Z download gave %d bytes" % n[0])
    return used / (size / GIB)


def pid_room():
    """Processes that can still be made, less a margin for everything else."""
    with open("/proc/sys/kernel/pid_max") as f:
        pid_max = int(f.read())
    used = sum(1 for d in os.listdir("/proc") if d.isdigit())
    return max(0, pid_max - used - 8000)


# ---- the run ---------------------------------------------------------------------------------

# (row, unit, better, engine variant whose figure the row shows)
ROWS = [
    ("RSS after start", "MiB", "lower", "engine"),
    ("RETR 1 GiB", "MB/s", "higher", "engine"),
    ("RETR 1 GiB CPU", "s/GiB", "lower", "engine"),
    ("STOR 1 GiB", "MB/s", "higher", "engine"),
    ("STOR 1 GiB CPU", "s/GiB", "lower", "engine"),
] + [r for when in ("first", "again") for r in (
    ("50x RETR 20 MiB %s" % when, "MB/s", "higher", "engine"),
    ("50x RETR 20 MiB %s CPU" % when, "s/GiB", "lower", "engine"),
    ("50x RETR 20 MiB %s, cache off" % when, "MB/s", "higher", "engine (cache off)"),
    ("50x RETR 20 MiB %s CPU, cache off" % when, "s/GiB", "lower", "engine (cache off)"))] + [r for n in LISTS for r in (("LIST %d first" % n, "ms", "lower", "engine"),
                                 ("LIST %d cached" % n, "ms", "lower", "engine"))] + [
    ("RSS with idle sessions", "MiB", "lower", "engine"),
    ("RSS after idle sessions closed", "MiB", "lower", "engine"),
    ("RSS kept after idle sessions", "MiB", "lower", "engine"),
]
# A peer's figure for a cache-off row is its figure of the same workload.
PEER_ROW = {row: row[:-len(", cache off")] for row, _, _, _ in ROWS if row.endswith(", cache off")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--idle", type=int, default=10000, help="idle sessions of the memory row (0: skip)")
    ap.add_argument("--peers-dir", default=os.environ.get("BV_PEERS_DIR", os.path.join(HERE, "..", "..", "build", "peers")))
    ap.add_argument("--skip", default="", help="comma-separated: retr,stor,parallel,list,idle,modez")
    opts = ap.parse_args()
    skip = set(filter(None, opts.skip.split(",")))
    warm_client()
    if opts.idle <= 0:
        skip.add("idle")
    size = opts.size_mib << 20
    # The servers inherit it: pure-ftpd sizes its session limit by it.
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    print("load at start: %s" % load(), flush=True)
    work = tempfile.mkdtemp(prefix="ftp-bench-", dir="/dev/shm")
    root = os.path.join(work, "root")
    client = os.path.join(work, "client")
    for d in (root, client, os.path.join(root, "up")):
        os.makedirs(d)
    os.chmod(work, 0o755)
    src = os.path.join(client, "src.bin")
    make_file(src, size)
    shutil.copyfile(src, os.path.join(root, "big.bin"))
    make_file(os.path.join(root, "p20.bin"), PARALLEL_MIB << 20)
    with open(os.path.join(root, "text.bin"), "wb") as f:
        line = b"".join(b"%08d the quick brown fox jumps over the lazy dog\n" % i for i in range(20000))
        while f.tell() < (64 << 20):
            f.write(line)
        zsize = f.tell()
    for n in LISTS:
        folder = os.path.join(root, "list%d" % n)
        os.makedirs(folder)
        for i in range(n):
            with open(os.path.join(folder, "file%06d.txt" % i), "wb") as f:
                f.write(b"x" * (i % 100))
    for dirpath, dirnames, filenames in os.walk(root):
        os.chmod(dirpath, 0o777 if dirpath.endswith("/up") else 0o755)
        for n in filenames:
            os.chmod(os.path.join(dirpath, n), 0o644)
    os.chmod(os.path.join(root, "up"), 0o777)

    room = pid_room()
    peer_sessions = {}
    servers = [Engine(root, True), Engine(root, False)]
    # The engine's idle row runs on a process with enough servers for the sessions.
    idle_engine = Engine(root, True, -(-opts.idle // ENGINE_SESSIONS_PER_SERVER)) if "idle" not in skip else None
    candidates = [("vsftpd", lambda n: Vsftpd(root, work, n), "/usr/sbin/vsftpd", 2),
                  ("pure-ftpd", lambda n: PureFtpd(root, work, opts.peers_dir, n),
                   os.path.join(opts.peers_dir, "pure-ftpd", "usr", "sbin", "pure-ftpd"), 2),
                  ("proftpd", lambda n: ProFtpd(root, work, opts.peers_dir, n),
                   os.path.join(opts.peers_dir, "proftpd", "usr", "sbin", "proftpd"), 1)]
    for name, make, binary, per in candidates:
        if not os.access(binary, os.X_OK):
            print("%s not found at %s: skipped (run scripts/bench-peers)" % (name, binary))
            continue
        n = min(opts.idle, room // per) if "idle" not in skip else 0
        peer_sessions[name] = n
        if "idle" not in skip and n < opts.idle:
            print("%s: %d idle sessions (%d processes each; the process limit leaves room for no more)"
                  % (name, n, per))
        servers.append(make(n))
    results = {s.name: {} for s in servers}

    def note(s, key, value):
        results[s.name].setdefault(key, []).append(value)

    def single_rows(s, label, transfer):
        """transfer(k) SINGLE_PER_ROUND times (each answers its seconds); notes the
        median MB/s and the median CPU s/GiB of the server's tree."""
        rates, cpus = [], []
        for k in range(SINGLE_PER_ROUND):
            window = CpuWindow(s.pid)
            t = transfer(k)
            cpus.append(window.seconds() / (size / GIB))
            rates.append(size / t / 1e6)
        note(s, label + " CPU", statistics.median(cpus))
        note(s, label, statistics.median(rates))

    try:
        # Unmeasured uploads first, as many as a round makes one after another, kept
        # until the last: on these virtual machines the first write into memory the
        # machine has not touched yet is about 3x slower, and the first server of the
        # first round (always the engine) would pay for it in its STOR rows.
        first = servers[0]
        first.start()
        for k in range(SINGLE_PER_ROUND):
            curl(["-T", src, first.url("up/warm-%d.bin" % k)])
        first.stop()
        for k in range(SINGLE_PER_ROUND):
            os.unlink(os.path.join(root, "up", "warm-%d.bin" % k))
        for rnd in range(opts.rounds):
            order = servers[rnd % len(servers):] + servers[:rnd % len(servers)]
            print("round %d, load %s" % (rnd + 1, load()), flush=True)
            for s in order:
                s.start()
                try:
                    time.sleep(0.5)
                    if not s.cache_rows_only:
                        note(s, "RSS after start", tree_rss_mib(s.pid))
                    if "retr" not in skip and not s.cache_rows_only:
                        single_rows(s, "RETR 1 GiB", lambda k: curl(["-o", "/dev/null", s.url("big.bin")]))
                    if "stor" not in skip and not s.cache_rows_only:
                        def stor(k):
                            t = curl(["-T", src, s.url("up/stor-%d-%d.bin" % (rnd, k))])
                            os.unlink(os.path.join(root, "up", "stor-%d-%d.bin" % (rnd, k)))
                            return t
                        single_rows(s, "STOR 1 GiB", stor)
                    if "parallel" not in skip:
                        # Twice: the first time the engine's cache fills (one download
                        # fills, the others read the disk), the second time it hits.
                        tag = ", cache off" if s.cache_rows_only else ""
                        for when in ("first", "again"):
                            rate, cpu = parallel_download(s, "p20.bin", PARALLEL)
                            note(s, "50x RETR 20 MiB %s%s" % (when, tag), rate)
                            note(s, "50x RETR 20 MiB %s CPU%s" % (when, tag), cpu)
                    if "list" not in skip and not s.cache_rows_only:
                        for n in LISTS:
                            a, b = list_times(s, "list%d" % n, n)
                            note(s, "LIST %d first" % n, a)
                            note(s, "LIST %d cached" % n, b)
                    if "modez" not in skip and s.name == "engine":
                        note(s, "MODE Z CPU", mode_z_cpu(s, "text.bin", zsize))
                finally:
                    s.stop()
                print("  %s: %s" % (s.name, ", ".join("%s %.3g" % (k, v[-1]) for k, v in results[s.name].items())),
                      flush=True)
        # Last, so the peers' thousands of session processes disturb no other row.
        if "idle" not in skip:
            print("idle sessions, load %s" % load(), flush=True)
            for s in servers:
                n = peer_sessions.get(s.name, opts.idle)
                if s.cache_rows_only or n <= 0:
                    continue
                target = idle_engine if s is servers[0] else s
                target.start()
                try:
                    time.sleep(0.5)
                    start, held, after = idle_sessions(target, n)
                    note(s, "RSS with idle sessions", held)
                    note(s, "RSS after idle sessions closed", after)
                    note(s, "RSS kept after idle sessions", after - start)
                finally:
                    target.stop()
                print("  %s: %d sessions: RSS %.1f MiB with them, %.1f MiB after, %.1f MiB kept"
                      % (s.name, n, held, after, after - start), flush=True)
    finally:
        for s in servers + ([idle_engine] if idle_engine else []):
            s.cleanup()
        shutil.rmtree(work, ignore_errors=True)

    peers = [s.name for s in servers if not s.name.startswith("engine")]
    med = {name: {k: statistics.median(v) for k, v in rows.items()} for name, rows in results.items()}
    print("\nmedians over %d rounds (%d MiB file, %d idle sessions); load at end %s" %
          (opts.rounds, opts.size_mib, opts.idle, load()))
    print("| row | unit | better | engine | %s | engine/best peer | at least the best |" % " | ".join(peers))
    print("|---|---|---|---|%s---|---|" % ("---|" * len(peers)))
    for row, unit, better, variant in ROWS:
        if row not in med.get(variant, {}):
            continue
        eng = med[variant][row]
        vals = [med[p].get(PEER_ROW.get(row, row)) for p in peers]
        known = [v for v in vals if v is not None]
        cells = " | ".join("%.4g" % v if v is not None else "-" for v in vals)
        if not known:
            print("| %s | %s | %s | %.4g | %s | - | - |" % (row, unit, better, eng, cells))
            continue
        best = max(known) if better == "higher" else min(known)
        ratio = "%.2f" % (eng / best) if best > 0 else "-"
        ok = eng >= best if better == "higher" else eng <= best
        print("| %s | %s | %s | %.4g | %s | %s | %s |" % (row, unit, better, eng, cells, ratio, "yes" if ok else "no"))
    if "MODE Z CPU" in med.get("engine", {}):
        print("MODE Z download, engine CPU: %.2f s/GiB" % med["engine"]["MODE Z CPU"])
    for name, n in peer_sessions.items():
        if "idle" not in skip:
            print("%s: idle row with %d sessions" % (name, n))


if __name__ == "__main__":
    main()
