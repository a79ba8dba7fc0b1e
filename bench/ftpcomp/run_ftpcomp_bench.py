#!/usr/bin/env python3
"""RETR and STOR of a 1 GiB file over loopback through the FTP component's
default handlers (the test-only server), with curl, beside a plain socket copy
of the same file in the same run. Files live on /dev/shm.

    bench/ftpcomp/run_ftpcomp_bench.py [--bin-dir build/tests] [--size-mib 1024] [--rounds 3]

Prints MB/s (10^6 bytes per second) per round, the medians, and each FTP
figure as a ratio of the plain copy.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def make_file(path, size):
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for _ in range(size >> 20):
            f.write(block)


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            b = f.read(1 << 22)
            if not b:
                return h.hexdigest()
            h.update(b)


def plain_copy(tool, src, dst):
    """One TCP connection on loopback: sendfile on one side, recv into a file on the other."""
    r = subprocess.run([tool, src, dst], capture_output=True, text=True, check=True)
    return float(r.stdout.strip())


def curl(args):
    start = time.perf_counter()
    r = subprocess.run(["curl", "-sS"] + args, capture_output=True)
    elapsed = time.perf_counter() - start
    if r.returncode != 0:
        raise RuntimeError("curl failed: %s" % r.stderr.decode())
    return elapsed


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir", default=os.environ.get("BV_TEST_BIN_DIR",
                                                        os.path.join(here, "..", "..", "build", "tests")))
    ap.add_argument("--bench-dir", default=None, help="folder of ftpcomp_plain_copy (default: BIN_DIR/../bench)")
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--rounds", type=int, default=3)
    opts = ap.parse_args()
    size = opts.size_mib << 20
    tool = os.path.join(opts.bench_dir or os.path.join(opts.bin_dir, "..", "bench"), "ftpcomp_plain_copy")
    base = tempfile.mkdtemp(prefix="ftpcomp-bench-", dir="/dev/shm")
    root = os.path.join(base, "root")
    client = os.path.join(base, "client")
    os.mkdir(root)
    os.mkdir(client)
    server = None
    try:
        src = os.path.join(client, "src.bin")
        make_file(src, size)
        shutil.copyfile(src, os.path.join(root, "big.bin"))
        server = subprocess.Popen([os.path.join(opts.bin_dir, "ftp_test_server"), "--root", root,
                                   "--port", "0", "--workers", "2"],
                                  stdout=subprocess.PIPE, text=True)
        port = int(server.stdout.readline().split()[1])
        url = "ftp://bench:bench@127.0.0.1:%d/" % port
        curl(["-T", src, url + "warmup.bin"])  # first large write into tmpfs is slow
        os.unlink(os.path.join(root, "warmup.bin"))
        figures = {"plain socket copy": [], "FTP RETR (curl)": [], "FTP STOR (curl)": []}
        for rnd in range(opts.rounds):
            t = plain_copy(tool, src, os.path.join(client, "plain.bin"))
            figures["plain socket copy"].append(size / t / 1e6)
            os.unlink(os.path.join(client, "plain.bin"))
            t = curl(["-o", os.path.join(client, "retr.bin"), url + "big.bin"])
            figures["FTP RETR (curl)"].append(size / t / 1e6)
            if rnd + 1 < opts.rounds:
                os.unlink(os.path.join(client, "retr.bin"))
            t = curl(["-T", src, url + "stor.bin"])
            figures["FTP STOR (curl)"].append(size / t / 1e6)
        ok = (sha256_file(src) == sha256_file(os.path.join(client, "retr.bin"))
              == sha256_file(os.path.join(root, "stor.bin")))
        plain = statistics.median(figures["plain socket copy"])
        print("file: %d MiB on /dev/shm, %d rounds, sha256 after RETR/STOR %s"
              % (opts.size_mib, opts.rounds, "equal" if ok else "DIFFERENT"))
        for name, vals in figures.items():
            med = statistics.median(vals)
            print("%-20s median %8.0f MB/s  (%s)  ratio to plain %.2f"
                  % (name, med, ", ".join("%.0f" % v for v in vals), med / plain))
        return 0 if ok else 1
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
