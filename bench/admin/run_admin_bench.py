#!/usr/bin/env python3
"""Administration round trips per second against the real engine, with keep-alive on one
connection and on 16, then the time of a 1 MiB request: end to end through the engine
(send, parse, answer) and on the service thread alone (admin_parse_bench).

    bench/admin/run_admin_bench.py [--build build] [--seconds 5] [--big 40]

CHECK_CONNECTION runs the save step (the main configuration file is rewritten and synced
on every request); GET_CACHE_OPTIONS is dispatched without a save (answered "Command Not
Defined" until its handler exists), so the two rows show the cost of the save step.
"""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))


def big_request(password=""):
    """A CHECK_CONNECTION of 1 MiB: its data element carries ~1 MiB of elements the
    reader walks past."""
    data = b"<x>y</x>" * ((1048576 - 400) // 8)
    body = (b'<?xml version="1.0"?>\r\n<message><type>request</type><adminlogindata>'
            b"<username>root</username><password>" + password.encode() + b"</password>"
            b"</adminlogindata><requestType>CHECK_CONNECTION</requestType><data>" + data +
            b"</data></message>\r\n")
    assert len(body) <= 1048576
    return (b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n"
            b"Content-Length: %d\r\n\r\n" % len(body)) + body


def read_answer(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        data += sock.recv(65536)
    head, rest = data.split(b"\r\n\r\n", 1)
    length = int(head.split(b"Content-Length: ")[1].split(b"\r\n")[0])
    while len(rest) < length:
        rest += sock.recv(65536)
    return rest


def big_round_trips(port, count):
    req = big_request()
    times = []
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for _ in range(count):
            t0 = time.perf_counter()
            s.sendall(req)
            answer = read_answer(s)
            times.append((time.perf_counter() - t0) * 1000)
            assert b"<result>true</result>" in answer, answer
    times.sort()
    print("1MiB CHECK_CONNECTION end-to-end requests=%d median=%.2fms p90=%.2fms"
          % (count, statistics.median(times), times[int(0.9 * (len(times) - 1))]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    ap.add_argument("--seconds", type=float, default=5)
    ap.add_argument("--big", type=int, default=40, help="number of 1 MiB requests")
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
        big_round_trips(eng.port, args.big)
    parse = os.path.join(args.build, "bench", "admin_parse_bench")
    if os.path.exists(parse):
        out = subprocess.run([parse, "--benchmark_min_time=0.5"], capture_output=True, text=True)
        print(out.stdout.strip())


if __name__ == "__main__":
    main()
