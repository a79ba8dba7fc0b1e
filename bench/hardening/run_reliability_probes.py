#!/usr/bin/env python3
"""Reliability probes of the real engine under hostile clients, with figures (the protocol
tests check the same behaviours quickly; these run them at full size and in real time).

    bench/hardening/run_reliability_probes.py [--only NAME ...] [--seconds 20]

  silent      512 connections that never log in (from 16 addresses) fill the FTP server's
              default limit: how long until a new client is served again (the login
              time-out is 60 s)
  flood       600 connections from 127.0.0.1 that never log in, each reopened as soon as it
              is closed, for --seconds: logins from 127.0.0.2 (one a second) that succeed,
              the log lines the flood wrote, and the engine's RSS and threads meanwhile
  guessing    wrong FTP passwords answered per second: one connection alone, then 50 in
              parallel from the same address (anti-hammering on)
  adminguess  the same against the administration endpoint
  adminflood  an administrator's CHECK_CONNECTION while 1,000 requests are half-sent:
              median and worst answer time of 5 requests
  descriptors 120 connections to an engine allowed 100 descriptors, 3 rounds: rounds
              after which the listener still serves (normal build, and the sanitizer
              build when build-asan/bin/BrisvelServerEngine exists)
Figures go to standard output with the machine's load (uptime). --engine runs another
build of the engine program (for figures before and after a change).
"""
import argparse
import ftplib
import os
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from admin_support import quiet_engine, raw_request, read_answer  # noqa: E402
from bvengine import admin_request  # noqa: E402
from ftpserver_support import Account, EngineFtp, SilentFlood, rights  # noqa: E402

ENGINE = None  # --engine


def ftp_engine(server_data=()):
    e = EngineFtp()
    home = e.path("bob") + "/"
    os.makedirs(home)
    e.write([Account("bob", "right", home=home, folders=[(rights("gplcmdri"), home)])], server_data=server_data)
    return e


def start(e, **kw):
    e.start(binary=kw.pop("binary", None) or ENGINE, **kw)


def from_address(i, count):
    """One of `count` loopback client addresses, for the i-th connection."""
    return ("127.0.1.%d" % (1 + i % count), 0)


def finish(e):
    e.stop()
    shutil.rmtree(e.cfg, ignore_errors=True)


def greeting(port, timeout=5):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.settimeout(timeout)
    try:
        return s.recv(200)
    finally:
        s.close()


def probe_silent(args):
    resource.setrlimit(resource.RLIMIT_NOFILE, (4096, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
    e = ftp_engine()
    start(e)
    try:
        silent = [socket.create_connection(("127.0.0.1", e.port), timeout=10, source_address=from_address(i, 16))
                  for i in range(512)]
        for s in silent:
            s.recv(200)
        locked = greeting(e.port)
        started = time.time()
        while time.time() - started < 90:
            if greeting(e.port).startswith(b"220"):
                break
            time.sleep(1)
        served_after = time.time() - started
        closed = 0
        for s in silent:
            s.settimeout(1)
            try:
                data = s.recv(200)
                closed += data.startswith(b"421") or data == b""
            except OSError:
                pass
            s.close()
        print("silent: 512 silent sockets; a new client got %r, then was served again after %.1f s; "
              "%d of 512 silent sockets closed with 421" % (locked[:3], served_after, closed))
    finally:
        finish(e)


def probe_flood(args):
    e = ftp_engine([("LogMode", 1), ("FileLoggingEnabled", 1)])
    log = os.path.join(e.cfg, "flood.log")
    with open(os.path.join(e.cfg, "FTP - Main - BVS.ini"), "a") as fh:
        fh.write("LogFilePath=%s\n" % log)
    start(e)
    flood = SilentFlood(e.port, "127.0.0.1", 600)
    ok, tried, worst, rss, threads = 0, 0, 0.0, 0, 0
    try:
        flood.start()
        stop = time.time() + args.seconds
        while time.time() < stop:
            began = time.time()
            tried += 1
            try:
                f = ftplib.FTP()
                f.connect("127.0.0.1", e.port, timeout=15, source_address=("127.0.0.2", 0))
                f.login("bob", "right")
                f.quit()
                ok += 1
            except ftplib.all_errors:
                pass
            worst = max(worst, time.time() - began)
            with open("/proc/%d/status" % e.proc.pid) as fh:
                status = dict(l.split(":", 1) for l in fh if ":" in l)
            rss = max(rss, int(status["VmRSS"].split()[0]) // 1024)
            threads = max(threads, int(status["Threads"]))
            time.sleep(max(0.0, 1.0 - (time.time() - began)))
        flood.stop()
        time.sleep(8)  # a flood's last line comes with a tick after it
    finally:
        flood.stop()
        e.stop()
        lines = []
        if os.path.exists(log):
            with open(log, encoding="utf-8", errors="replace") as fh:
                lines = [l for l in fh.read().splitlines() if "127.0.0.1" in l and "127.0.0.2" not in l]
        shutil.rmtree(e.cfg, ignore_errors=True)
    print("flood: %d of %d logins from 127.0.0.2 succeeded (slowest %.2f s) while 600 silent connections from "
          "127.0.0.1 were reopened %d times (replies %s); %d log line(s) about 127.0.0.1; engine RSS at most "
          "%d MiB, %d threads" % (ok, tried, worst, flood.opened, dict(flood.replies), len(lines), rss, threads))
    for l in [l for l in lines if l.startswith("! 127.0.0.1 ")][:4]:
        print("  " + l)


def count_answers(send_one, parallel, seconds):
    """Answers per second of `parallel` threads each running send_one() in a loop."""
    stop = time.time() + seconds
    counts = [0] * parallel

    def worker(i):
        while time.time() < stop:
            if send_one(stop):
                counts[i] += 1

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(parallel)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(counts) / seconds


def report_rates(what, guess, seconds):
    one = count_answers(guess, 1, seconds)
    many = count_answers(guess, 50, seconds)
    print("guessing (%s): %.2f wrong passwords answered/s on one connection, %.2f/s on 50 parallel "
          "connections (ratio %.2f)" % (what, one, many, many / one if one else float("nan")))


def probe_guessing(args):
    e = ftp_engine([("AntiHammeringEnabled", 1)])
    start(e)

    def guess(stop):
        r = e.raw()
        try:
            r.sock.settimeout(max(0.1, stop - time.time() + 5))
            r.reply()
            while time.time() < stop:
                r.cmd("USER bob")
                r.send("PASS wrong")
                first = r.line()
                final = first if first.startswith("530 ") else r.line()
                if final.startswith("530 ") and time.time() <= stop:
                    return True
            return False
        except OSError:
            return False
        finally:
            r.close()

    try:
        report_rates("FTP", guess, args.seconds)
    finally:
        finish(e)


def probe_adminguess(args):
    eng = quiet_engine()
    request = raw_request(admin_request("CHECK_CONNECTION", user="root", password="guess"))

    def guess(stop):
        try:
            s = socket.create_connection(("127.0.0.1", eng.port), timeout=60)
            s.sendall(request)
            reply = read_answer(s)
            s.close()
            return b"</message>" in reply and time.time() <= stop
        except OSError:
            return False

    try:
        report_rates("administration", guess, args.seconds)
    finally:
        eng.stop()


def probe_adminflood(args):
    resource.setrlimit(resource.RLIMIT_NOFILE, (4096, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
    eng = quiet_engine()
    half = b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 400\r\n\r\n<?xml version="
    flood = []
    try:
        for _ in range(1000):
            s = socket.create_connection(("127.0.0.1", eng.port), timeout=10)
            s.sendall(half)
            flood.append(s)
        times = []
        for _ in range(5):
            started = time.time()
            kind, _ = eng.call("CHECK_CONNECTION")
            times.append(time.time() - started)
            assert kind == "CHECK_CONNECTION"
        print("adminflood: with 1,000 half-sent requests open, CHECK_CONNECTION answered in %.1f ms median, "
              "%.1f ms worst of 5" % (statistics.median(times) * 1000, max(times) * 1000))
    finally:
        for s in flood:
            s.close()
        eng.stop()


def probe_descriptors(args):
    builds = [("normal", None)]
    asan = os.path.join(ROOT, "build-asan", "bin", "BrisvelServerEngine")
    if os.access(asan, os.X_OK):
        builds.append(("sanitizer", asan))
    for name, binary in builds:
        e = ftp_engine()
        start(e, wrap=("prlimit", "--nofile=100"), binary=binary)
        alive = 0
        try:
            for _ in range(3):
                flood = [socket.create_connection(("127.0.0.1", e.port), timeout=10, source_address=from_address(i, 4))
                         for i in range(120)]
                time.sleep(0.5)
                for s in flood:
                    s.close()
                served = greeting(e.port, 10).startswith(b"220")
                running = e.admin("GET_FTP_STATUS", {"serverName": "Main"})[1]["serverRunning"] == "true"
                alive += served and running
        finally:
            code = e.stop()
            log = e.output()
            shutil.rmtree(e.cfg, ignore_errors=True)
        print("descriptors (%s build): listener alive after %d of 3 rounds; exit code %s; %d log line(s) "
              "about running out" % (name, alive, code, log.count("running out of file descriptors")))


PROBES = {"silent": probe_silent, "flood": probe_flood, "guessing": probe_guessing, "adminguess": probe_adminguess,
          "adminflood": probe_adminflood, "descriptors": probe_descriptors}


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--only", nargs="*", choices=sorted(PROBES))
    p.add_argument("--seconds", type=float, default=20)
    p.add_argument("--engine", help="the engine program to run (default: this tree's build)")
    args = p.parse_args()
    global ENGINE
    ENGINE = args.engine
    print("load:", subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    for name in args.only or list(PROBES):
        PROBES[name](args)


if __name__ == "__main__":
    main()
