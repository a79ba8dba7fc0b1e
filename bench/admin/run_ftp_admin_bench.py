#!/usr/bin/env python3
"""FTP administration round trips against the real engine.

    bench/admin/run_ftp_admin_bench.py [--build build] [--seconds 3] [--users 1000]

Rows:
  GET_FTP_STATUS        no save step (the status poll of the desktop program)
  GET_FTP_ACTIONS       declares `result`, so every poll runs the save step: the server's
                        settings and all of its accounts, with nothing changed
  SET_FTP_SPEED_OPTIONS one account changed, then the save step
each with one keep-alive connection (and GET_FTP_STATUS with 16), on an FTP server whose
account database holds --users users (one folder entry each), written as a fixture
before the engine starts. The server itself is not started: only the administration
path is measured.
"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

SERVER = "Bench"


from ftpserver_support import inverted  # noqa: E402

def write_fixture(cfg, users, folder):
    with open(os.path.join(cfg, "BrisvelServer.ini"), "a") as f:
        f.write("[ServerData]\nServerFirstRun=0\n[FTP Servers]\nCount=1\n0=%s\n[HTTP Servers]\nCount=0\n" % SERVER)
    with open(os.path.join(cfg, "FTP - %s - BVS.ini" % SERVER), "w") as f:
        f.write("[ServerData]\nPort=0\nUserSetServerIP=127.0.0.1\nStartServerOnNextRun=0\n")
    names = ["user%04d" % i for i in range(users)]
    out = [b"[Usernames]\nUserCount=%d\n" % users]
    out += [b"User%d=%s\n" % (i, n.encode()) for i, n in enumerate(names)]
    out.append(b"[Groupnames]\nGroupCount=1\nGroup0=All Others\n")
    for n in names:
        out.append(b"[%s]\nHome Directory=%s\nGroup=All Others\nPassword=%s\n" % (
            n.encode(), folder.encode(), inverted("pw-" + n)))
    out.append(b"[All Others]\nHome Directory=\nPassword=\n")
    with open(os.path.join(cfg, "FTP - %s - usersgroups.ini" % SERVER), "wb") as f:
        f.write(b"".join(out))
    for n in names:
        with open(os.path.join(cfg, "FTP - user - %s - %s.fcf" % (SERVER, n)), "wb") as f:
            f.write(b"g-lc---i" + folder.encode() + b"*\r\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    ap.add_argument("--seconds", type=float, default=3)
    ap.add_argument("--users", type=int, default=1000)
    args = ap.parse_args()
    os.environ["BV_BIN_DIR"] = os.path.join(args.build, "bin")
    from bvengine import Engine  # noqa: E402
    gen = os.path.join(args.build, "bench", "admin_roundtrips")
    eng = Engine(start=False)
    try:
        folder = os.path.join(eng.config_dir, "data") + "/"
        os.makedirs(folder)
        write_fixture(eng.config_dir, args.users, folder)
        eng.start()
        kind, data = eng.call("GET_FTP_USER_COUNT", {"serverName": SERVER})
        assert kind == "GET_FTP_USER_COUNT", (kind, data)
        srv = "<serverName>%s</serverName>" % SERVER
        speed = srv + "<userOrGroupName>user0001</userOrGroupName><downloadLimit>%s</downloadLimit>" \
                      "<uploadLimit>0</uploadLimit>"
        rows = [("GET_FTP_STATUS", 1, srv), ("GET_FTP_STATUS", 16, srv), ("GET_FTP_ACTIONS", 1, srv),
                ("SET_FTP_SPEED_OPTIONS", 1, speed % "1000")]
        print("users=%d" % args.users)
        for rtype, conns, body in rows:
            out = subprocess.run([gen, str(eng.port), str(conns), str(args.seconds), rtype, "root", "", body],
                                 capture_output=True, text=True)
            print(out.stdout.strip() or out.stderr.strip())
    finally:
        eng.__exit__(None, None, None)


if __name__ == "__main__":
    main()
