#!/usr/bin/env python3
"""FTP server throughput against two peer servers on loopback, in the same run.

    bench/ftp/run_ftp_bench.py [--size-mib 1024] [--rounds 3] [--peers-dir build/peers]

Runs the engine program (one FTP server from a fresh configuration folder), vsftpd
(anonymous, as a password user needs a PAM file) and pure-ftpd (one virtual user
in a PureDB file, run from the unpacked package under --peers-dir) one after the
other for every round, all serving the same files on /dev/shm, and measures:

  RETR / STOR of one large file with curl (MB/s, 10^6 bytes/s)
  50 parallel sessions each downloading a 20 MiB file (aggregate MB/s; ftplib in forked clients)
  LIST of a 10,000-file folder, first and second request (ms)
  MODE Z download CPU per MB of the engine (peers have no MODE Z)

pure-ftpd conflicts with vsftpd as a package, so it is run unpacked: `scripts/bench-peers`
installs vsftpd and unpacks pure-ftpd under build/peers/pure-ftpd (it is skipped when missing). vsftpd comes from its installed package; a daemon the
package started is not used (every server here runs in the foreground on free ports).

Prints medians per server and the engine's figure as a ratio to each peer
(throughput: engine/peer, higher is better; times: peer/engine, higher is better).
"""
import argparse
import ftplib
import os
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
from ftpserver_support import Account, EngineFtp, free_port, rights, wait_port  # noqa: E402

PARALLEL = 50
PARALLEL_MIB = 20
LIST_FILES = 10000


def make_file(path, size):
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for _ in range(size >> 20):
            f.write(block)




class Server:
    name = ""
    user = ("anonymous", "guest")
    upload_dir = ""  # folder (as the client sees it) that takes uploads

    def url(self, path):
        u, p = self.user
        return "ftp://%s:%s@127.0.0.1:%d/%s" % (u, p, self.port, path)


class Engine(Server):
    name = "engine"
    user = ("bench", "bench")
    upload_dir = "up/"

    def __init__(self, root):
        self.e = EngineFtp()
        self.e.root = root
        acc = Account("bench", "bench", home=root + "/", folders=[(rights("gplcmdri"), root + "/")])
        self.e.write([acc], main_data=[("FileCacheEnabled", int(os.environ.get("BV_BENCH_FILE_CACHE", "1")))])
        self.port = self.e.port

    def start(self):
        self.e.start()
        self.pid = self.e.proc.pid

    def stop(self):
        self.e.stop()

    def cleanup(self):
        shutil.rmtree(self.e.cfg, ignore_errors=True)


class Vsftpd(Server):
    name = "vsftpd"
    upload_dir = "up/"

    def __init__(self, root, work):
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
                "max_clients=200", "max_per_ip=200", "xferlog_enable=NO", "dirlist_enable=YES",
                "ls_recurse_enable=NO", "anon_max_rate=0", ""]))

    def start(self):
        self.proc = subprocess.Popen(["/usr/sbin/vsftpd", self.conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.pid = self.proc.pid
        wait_port(self.port, self.proc)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)


class PureFtpd(Server):
    name = "pure-ftpd"
    user = ("bench", "bench")
    upload_dir = "up/"

    def __init__(self, root, work, peers):
        self.port = free_port()
        self.bin = os.path.join(peers, "pure-ftpd", "usr", "sbin", "pure-ftpd")
        pw = os.path.join(peers, "pure-ftpd", "usr", "bin", "pure-pw")
        self.db = os.path.join(work, "pureftpd.pdb")
        passwd = os.path.join(work, "pureftpd.passwd")
        # A sha512-crypt hash keeps logins comparable (the default hash is far slower).
        import crypt  # noqa: deprecated but present in 3.11
        h = crypt.crypt("bench", crypt.mksalt(crypt.METHOD_SHA512))
        with open(passwd, "w") as f:
            f.write("bench:%s:102:105::%s/./::::::::::::\n" % (h, root))
        subprocess.run([pw, "mkdb", self.db, "-f", passwd], check=True)
        self.lo = 51000 + (self.port % 50) * 200

    def start(self):
        self.proc = subprocess.Popen([self.bin, "-l", "puredb:" + self.db, "-S", "127.0.0.1,%d" % self.port,
                                      "-p", "%d:%d" % (self.lo, self.lo + 150), "-A", "-E", "-c", "200",
                                      "-C", "200"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.proc.pid
        wait_port(self.port, self.proc)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)


def curl(args):
    start = time.perf_counter()
    r = subprocess.run(["curl", "-sS", "--fail"] + args, capture_output=True)
    if r.returncode != 0:
        raise RuntimeError("curl failed: %s" % r.stderr.decode())
    return time.perf_counter() - start


def parallel_download(server, name, count):
    """count forked ftplib clients, each logged in first, then all downloading `name`
    at once; aggregate MB/s over the window from the first RETR to the last byte
    (logins are outside the window: they have their own bench)."""
    r_fds = []
    go = time.monotonic() + 5.0  # every client has logged in by then
    pids = []
    for _ in range(count):
        rd, wr = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(rd)
            code = 1
            try:
                f = ftplib.FTP()
                f.connect("127.0.0.1", server.port, timeout=120)
                f.login(*server.user)
                n = [0]
                while time.monotonic() < go:
                    time.sleep(0.001)
                t0 = time.monotonic()
                f.retrbinary("RETR " + name, lambda b: n.__setitem__(0, n[0] + len(b)), blocksize=1 << 20)
                t1 = time.monotonic()
                f.quit()
                os.write(wr, ("%d %.6f %.6f" % (n[0], t0, t1)).encode())
                code = 0
            except Exception as ex:  # noqa: BLE001 - reported by the parent as incomplete
                sys.stderr.write("%s client: %r\n" % (server.name, ex))
            finally:
                os._exit(code)
        os.close(wr)
        pids.append(pid)
        r_fds.append(rd)
    total, starts, ends = 0, [], []
    for pid, rd in zip(pids, r_fds):
        os.waitpid(pid, 0)
        data = os.read(rd, 128).split()
        os.close(rd)
        if len(data) == 3:
            total += int(data[0])
            starts.append(float(data[1]))
            ends.append(float(data[2]))
    elapsed = max(ends) - min(starts) if ends else 1
    if total != count * (PARALLEL_MIB << 20):
        print("warning: %s: %d of %d parallel downloads complete" % (server.name, len(ends), count))
    return total / elapsed / 1e6


def list_times(server, folder):
    f = ftplib.FTP()
    f.connect("127.0.0.1", server.port, timeout=60)
    f.login(*server.user)
    out = []
    for _ in range(2):
        lines = []
        t = time.perf_counter()
        f.retrlines("LIST " + folder, lines.append)
        out.append((time.perf_counter() - t) * 1000)
        if len(lines) < LIST_FILES:
            raise RuntimeError("%s: LIST gave %d lines" % (server.name, len(lines)))
    f.quit()
    return out


def cpu_seconds(pid):
    total = 0.0
    tick = os.sysconf("SC_CLK_TCK")
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    total += (int(fields[11]) + int(fields[12])) / tick
    return total


def mode_z_cpu(server, name, size):
    """Engine CPU seconds per MB of file sent in MODE Z (compressible text)."""
    f = ftplib.FTP()
    f.connect("127.0.0.1", server.port, timeout=120)
    f.login(*server.user)
    f.voidcmd("TYPE I")
    f.voidcmd("MODE Z")
    before = cpu_seconds(server.pid)
    d = zlib.decompressobj()
    n = [0]
    f.retrbinary("RETR " + name, lambda b: n.__setitem__(0, n[0] + len(d.decompress(b))), blocksize=1 << 20)
    used = cpu_seconds(server.pid) - before
    f.voidcmd("MODE S")
    f.quit()
    if n[0] != size:
        raise RuntimeError("MODE Z download gave %d bytes" % n[0])
    return used / (size / 1e6) * 1000  # ms per MB


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--peers-dir", default=os.environ.get("BV_PEERS_DIR", os.path.join(HERE, "..", "..", "build", "peers")))
    ap.add_argument("--skip", default="", help="comma-separated: retr,stor,parallel,list,modez")
    opts = ap.parse_args()
    skip = set(filter(None, opts.skip.split(",")))
    size = opts.size_mib << 20
    work = tempfile.mkdtemp(prefix="ftp-bench-", dir="/dev/shm")
    root = os.path.join(work, "root")
    client = os.path.join(work, "client")
    for d in (root, client, os.path.join(root, "up"), os.path.join(root, "many")):
        os.makedirs(d)
    os.chmod(work, 0o755)
    shutil.chown(os.path.join(root, "up"), "ftp", "ftp")
    os.chmod(root, 0o755)
    src = os.path.join(client, "src.bin")
    make_file(src, size)
    shutil.copyfile(src, os.path.join(root, "big.bin"))
    make_file(os.path.join(root, "p20.bin"), PARALLEL_MIB << 20)
    with open(os.path.join(root, "text.bin"), "wb") as f:
        line = b"".join(b"%08d the quick brown fox jumps over the lazy dog\n" % i for i in range(20000))
        while f.tell() < (64 << 20):
            f.write(line)
        zsize = f.tell()
    for i in range(LIST_FILES):
        with open(os.path.join(root, "many", "file%05d.txt" % i), "wb") as f:
            f.write(b"x" * (i % 100))
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            os.chmod(os.path.join(dirpath, n), 0o777 if n in ("up",) else (0o755 if n in dirnames else 0o644))

    servers = [Engine(root), Vsftpd(root, work)]
    if os.path.exists(os.path.join(opts.peers_dir, "pure-ftpd", "usr", "sbin", "pure-ftpd")):
        servers.append(PureFtpd(root, work, opts.peers_dir))
    else:
        print("pure-ftpd not unpacked under %s: skipped" % opts.peers_dir)
    results = {s.name: {} for s in servers}

    def note(s, key, value):
        results[s.name].setdefault(key, []).append(value)

    try:
        # One unmeasured upload: the first large write into tmpfs is slow.
        first = servers[0]
        first.start()
        curl(["-T", src, first.url(first.upload_dir + "warm.bin")])
        first.stop()
        os.unlink(os.path.join(root, "up", "warm.bin"))
        for rnd in range(opts.rounds):
            for s in servers:
                s.start()
                try:
                    if "retr" not in skip:
                        out = os.path.join(client, "down.bin")
                        t = curl(["-o", out, s.url("big.bin")])
                        note(s, "RETR MB/s", size / t / 1e6)
                        os.unlink(out)
                    if "stor" not in skip:
                        t = curl(["-T", src, s.url(s.upload_dir + "stor-%d.bin" % rnd)])
                        note(s, "STOR MB/s", size / t / 1e6)
                        os.unlink(os.path.join(root, "up", "stor-%d.bin" % rnd))
                    if "parallel" not in skip:
                        note(s, "50x20MiB MB/s", parallel_download(s, "p20.bin", PARALLEL))
                    if "list" not in skip:
                        a, b = list_times(s, "many")
                        note(s, "LIST 10k first ms", a)
                        note(s, "LIST 10k second ms", b)
                    if "modez" not in skip and s.name == "engine":
                        note(s, "MODE Z CPU ms/MB", mode_z_cpu(s, "text.bin", zsize))
                finally:
                    s.stop()
                print("round %d %s: %s" % (rnd + 1, s.name,
                      ", ".join("%s %.1f" % (k, v[-1]) for k, v in results[s.name].items())), flush=True)
    finally:
        servers[0].cleanup()
        shutil.rmtree(work, ignore_errors=True)

    print("\nmedians over %d rounds (%d MiB file):" % (opts.rounds, opts.size_mib))
    keys = list(results["engine"].keys())
    for k in keys:
        row = ["%-20s" % k]
        eng = statistics.median(results["engine"][k])
        for s in servers:
            if k in results[s.name]:
                row.append("%s %.1f" % (s.name, statistics.median(results[s.name][k])))
        for s in servers[1:]:
            if k in results[s.name]:
                peer = statistics.median(results[s.name][k])
                ratio = peer / eng if k.endswith("ms") else eng / peer
                row.append("engine/%s x%.2f" % (s.name, ratio))
        print("  ".join(row))


if __name__ == "__main__":
    main()
