#!/usr/bin/env python3
"""Administration round trips per second against the real engine, with keep-alive on one
connection and on 16.

    bench/admin/run_admin_bench.py [--build build] [--seconds 5]

CHECK_CONNECTION runs the save step (the main configuration file is rewritten and synced
on every request); GET_CACHE_OPTIONS is dispatched without a save (answered "Command Not
Defined" until its handler exists), so the two rows show the cost of the save step.
"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    ap.add_argument("--seconds", type=float, default=5)
    args = ap.parse_args()
    os.environ["BV_BIN_DIR"] = os.path.join(args.build, "bin")
    from bvengine import Engine  # noqa: E402
    gen = os.path.join(args.build, "bench", "admin_roundtrips")
    with Engine() as eng:
        for rtype in ("CHECK_CONNECTION", "GET_CACHE_OPTIONS"):
            for conns in (1, 16):
                out = subprocess.run([gen, str(eng.port), str(conns), str(args.seconds), rtype],
                                     capture_output=True, text=True)
                print(out.stdout.strip() or out.stderr.strip())


if __name__ == "__main__":
    main()
