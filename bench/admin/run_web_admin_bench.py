#!/usr/bin/env python3
"""Web administration round trips against the real engine.

    bench/admin/run_web_admin_bench.py [--build build] [--seconds 3] [--users 1000] [--rounds 3]

Rows (each round runs all of them, and the FTP twins of the first and last, in turn):
  GET_HTTP_STATUS        no save step (the status poll of the desktop program), with one
                         keep-alive connection and with 16
  GET_HTTP_ACTIONS       declares `result`, so every poll runs the save step: the server's
                         settings and every domain's accounts, with nothing changed
  SET_HTTP_SPEED_OPTIONS one web account changed, then the save step
  GET_FTP_STATUS, SET_FTP_SPEED_OPTIONS  the same on an FTP server with as many users
The web server "Main" runs (on loopback) with one domain whose account file holds --users
users, each admitted to a protected folder; it is written as a fixture before the engine
starts. Prints each row's median requests per second over the rounds, the latency
percentiles of the median round, and the machine's load (`uptime`): figures move with
what else the machine runs.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

from ftpserver_support import Account as FtpAccount  # noqa: E402
from ftpserver_support import ini_text  # noqa: E402
from webserver_support import Account, Domain, EngineWeb, Folder  # noqa: E402

FTP = "Twin"


def write_fixture(web, users):
    home = web.folder("www")
    private = web.folder("www", "private")
    accounts = [Account("user%04d" % i, "pw%d" % i) for i in range(users)]
    entries = {"Guest": "--d--il"}
    entries.update({a.name: "--d--il" for a in accounts})
    web.write(domains=[Domain("Default", home, users=accounts,
                              paths=[Folder(home), Folder(private, entries, auth=True)])])
    # an FTP server with as many users, stopped: the twin rows
    main = os.path.join(web.cfg, "BrisvelServer.ini")
    with open(main, "rb") as f:
        text = f.read()
    text, n = re.subn(rb"\[FTP Servers\]\r?\nCount=0", b"[FTP Servers]\r\nCount=1\r\n0=" + FTP.encode(), text)
    assert n == 1, text
    with open(main, "wb") as f:
        f.write(text)
    ftp_users = [FtpAccount("user%04d" % i, "pw%d" % i, home=home) for i in range(users)]
    names = [("Usernames", [("UserCount", users)] + [("User%d" % i, u.name) for i, u in enumerate(ftp_users)]),
             ("Groupnames", [("GroupCount", 1), ("Group0", "All Others")])]
    with open(os.path.join(web.cfg, "FTP - %s - BVS.ini" % FTP), "wb") as f:
        f.write(ini_text([("ServerData", [("Port", 0), ("UserSetServerIP", "127.0.0.1"),
                                          ("StartServerOnNextRun", 0)])]))
    with open(os.path.join(web.cfg, "FTP - %s - usersgroups.ini" % FTP), "wb") as f:
        f.write(ini_text(names + [u.section() for u in ftp_users] +
                         [FtpAccount("All Others", is_group=True).section()]))


def run_row(gen, port, conns, seconds, rtype, body):
    out = subprocess.run([gen, str(port), str(conns), str(seconds), rtype, "root", "", body],
                         capture_output=True, text=True)
    text = out.stdout.strip() or out.stderr.strip()
    m = re.search(r"rps=([\d.]+)", text)
    return (float(m.group(1)) if m else 0.0), text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    ap.add_argument("--seconds", type=float, default=3)
    ap.add_argument("--users", type=int, default=1000)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    os.environ["BV_BIN_DIR"] = os.path.join(args.build, "bin")
    gen = os.path.join(args.build, "bench", "admin_roundtrips")
    web = EngineWeb()
    try:
        write_fixture(web, args.users)
        web.start()
        web_srv = "<serverName>Main</serverName>"
        web_speed = web_srv + "<domainName>Default</domainName><userOrGroupName>user0001</userOrGroupName>" \
                              "<downloadLimit>1000</downloadLimit><uploadLimit>0</uploadLimit>"
        ftp_srv = "<serverName>%s</serverName>" % FTP
        ftp_speed = ftp_srv + "<userOrGroupName>user0001</userOrGroupName><downloadLimit>1000</downloadLimit>" \
                              "<uploadLimit>0</uploadLimit>"
        rows = [("GET_HTTP_STATUS", 1, web_srv), ("GET_HTTP_STATUS", 16, web_srv), ("GET_HTTP_ACTIONS", 1, web_srv),
                ("SET_HTTP_SPEED_OPTIONS", 1, web_speed), ("GET_FTP_STATUS", 1, ftp_srv),
                ("SET_FTP_SPEED_OPTIONS", 1, ftp_speed)]
        results = {i: [] for i in range(len(rows))}
        for _ in range(args.rounds):
            for i, (rtype, conns, body) in enumerate(rows):
                results[i].append(run_row(gen, web.admin_port, conns, args.seconds, rtype, body))
        print("users=%d rounds=%d seconds=%g" % (args.users, args.rounds, args.seconds))
        for i, (rtype, conns, _) in enumerate(rows):
            rates = sorted(results[i], key=lambda r: r[0])
            median = rates[len(rates) // 2]
            print("%-24s conns=%-2d median %.0f req/s (%s)   [%s]" % (
                rtype, conns, statistics.median(r[0] for r in rates),
                ", ".join("%.0f" % r[0] for r in results[i]), median[1]))
        print("uptime:", subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    finally:
        web.stop()
        shutil.rmtree(web.cfg, ignore_errors=True)


if __name__ == "__main__":
    main()
