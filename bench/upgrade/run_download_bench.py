#!/usr/bin/env python3
"""100 MB download over loopback: ZozHTTP beside the curl command line.

Serves a 100 MB file from nginx (tests/upgrade/nginx_fixture.py) on tmpfs and
downloads it alternately with bench_zoz_download and curl, to a file on tmpfs
and into memory (curl: to /dev/null). Reports medians of the transfer time each
program measures itself (process start-up left out), MB/s, the ratio to curl
and each process's peak resident memory.

Usage: run_download_bench.py [BUILD_DIR] [ROUNDS]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile


HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SIZE = 100 * 1024 * 1024


def run(cmd):
    """Transfer seconds as the program reports them, and its peak resident KiB.

    Peak memory comes from /usr/bin/time: a child forked from this Python process
    would report Python's own peak (the high-water mark survives exec)."""
    proc = subprocess.run(["/usr/bin/time", "-f", "maxrss=%M"] + cmd, capture_output=True, text=True)
    if proc.returncode != 0:
        raise SystemExit("failed: %s (%s %s)" % (" ".join(cmd), proc.stdout, proc.stderr))
    fields = dict(w.split("=", 1) for w in (proc.stdout + " " + proc.stderr).split() if "=" in w)
    return float(fields["seconds"]), int(fields["maxrss"])


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 11
    prog = os.path.join(build, "bench", "bench_zoz_download")
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = tempfile.mkdtemp(prefix="bv-dl-bench-", dir=base)
    try:
        www = os.path.join(work, "www")
        os.makedirs(www)
        with open(os.path.join(www, "big.bin"), "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(SIZE // len(block)):
                f.write(block)
        fixture = subprocess.Popen([sys.executable, os.path.join(SOURCE, "tests/upgrade/nginx_fixture.py"), www],
                                   stdout=subprocess.PIPE, text=True)
        line = fixture.stdout.readline().split()
        if not line or line[0] != "PORT":
            raise SystemExit("nginx did not start")
        url = "http://127.0.0.1:%s/big.bin" % line[1]
        out = os.path.join(work, "out.bin")
        cases = {
            "zoz->file": [prog, url, out],
            "curl->file": ["curl", "-s", "-w", "seconds=%{time_total}", "-o", out, url],
            "zoz->memory": [prog, url, "-"],
            "curl->null": ["curl", "-s", "-w", "seconds=%{time_total}", "-o", "/dev/null", url],
        }
        run(cases["curl->file"])  # unmeasured warm-up (page cache, tmpfs)
        results = {k: [] for k in cases}
        for _ in range(rounds):
            for name, cmd in cases.items():
                results[name].append(run(cmd))
                if name.endswith("file"):
                    if os.path.getsize(out) != SIZE:
                        raise SystemExit("%s wrote %d bytes" % (name, os.path.getsize(out)))
                    os.unlink(out)
        print("100 MB over loopback from nginx, %d rounds, medians" % rounds)
        print("%-12s %9s %9s %12s" % ("case", "seconds", "MB/s", "peak RSS"))
        med = {}
        for name, rows in results.items():
            secs = statistics.median(r[0] for r in rows)
            rss = max(r[1] for r in rows)
            med[name] = secs
            print("%-12s %9.3f %9.0f %9.1f MB" % (name, secs, SIZE / secs / 1e6, rss / 1024))
        print("ratio zoz/curl time, to file:   %.2f" % (med["zoz->file"] / med["curl->file"]))
        print("ratio zoz/curl time, no file:   %.2f" % (med["zoz->memory"] / med["curl->null"]))
        fixture.terminate()
        fixture.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
