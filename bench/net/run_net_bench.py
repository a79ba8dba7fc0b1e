#!/usr/bin/env python3
"""Socket suite benchmarks: runs net_bench (bulk transfer, plain socket pair beside
the TBuffer/OnDataSent path, with their ratio; accept -> hand-off -> banner
connections per second), then counts the system calls per MiB of one transfer of
each kind under strace: the sending thread's own calls and all threads together
(the receiver is the same plain loop in both).

Usage: run_net_bench.py [BUILD_DIR] [MIB]
"""
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
CALL = re.compile(r"^(\d+)\s+([a-z_0-9]+)\(")


def count_calls(prog, kind, mib, chunk):
    """(sender calls, all calls, per-call counts of the sender) for one transfer."""
    with tempfile.TemporaryDirectory(prefix="bv-net-strace-") as tmp:
        out = os.path.join(tmp, "trace")
        subprocess.run(["strace", "-f", "-qq", "-o", out, prog, "--one=" + kind,
                        "--mib=%d" % mib, "--chunk=%d" % chunk],
                       check=True, stdout=subprocess.DEVNULL)
        per_tid = collections.defaultdict(collections.Counter)
        with open(out, errors="replace") as f:
            for line in f:
                m = CALL.match(line)
                if m:
                    per_tid[m.group(1)][m.group(2)] += 1
    sends = ("send", "sendto", "sendmsg", "write", "writev")
    sender = max(per_tid.values(), key=lambda c: sum(c[s] for s in sends))
    return sum(sender.values()), sum(sum(c.values()) for c in per_tid.values()), sender


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build")
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    prog = os.path.join(build, "bench", "net_bench")
    subprocess.run([prog], check=True)
    if not shutil.which("strace"):
        print("\nstrace not installed: no system call counts")
        return
    chunk = 64 << 10
    print("\nsystem calls per MiB, one %d MiB transfer in %d-byte chunks (strace -f):" % (mib, chunk))
    figures = {}
    for kind in ("plain", "tbuffer"):
        sender, total, calls = count_calls(prog, kind, mib, chunk)
        figures[kind] = sender / mib
        top = ", ".join("%s %d" % kv for kv in calls.most_common(4))
        print("  %-8s sender %7.1f/MiB   all threads %7.1f/MiB   (sender: %s)"
              % (kind, sender / mib, total / mib, top))
    print("  sender calls TBuffer/plain = %.2f" % (figures["tbuffer"] / figures["plain"]))


if __name__ == "__main__":
    main()
