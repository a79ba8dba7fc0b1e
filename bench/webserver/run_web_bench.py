#!/usr/bin/env python3
"""The engine's web server against nginx and lighttpd on loopback, in the same run, each
configured alike (static files from /dev/shm, an access-log line per request, no
connection limit below the load), the three started afresh and taking turns in every round:

  g  wrk -t4 -c64 -d10s, 1 KiB document, keep-alive             req/s
  h  wrk -t4 -c64 -d10s, 1 KiB document, "Connection: close"    req/s
  j  ab -k -c 256 -n 200000, 1 KiB document                     req/s
  i  curl GET of a 1 GiB document (median of 3 a round)         MB/s (10^6 B/s)
  m  resident memory of the server's processes with 1000 idle
     keep-alive connections                                     MiB

    bench/webserver/run_web_bench.py [--rounds 5] [--wrk-seconds 10] [--rows g,h,j,i,m]

The keep-alive rows send "Connection: keep-alive" (wrk -H, ab -k) to all three: the
engine keeps a connection open only when the request asks for it by name. Prints every
round, the medians, the ratios engine / peer (of the medians, and the median of the
rounds' ratios) and the machine load before and after.
"""
import argparse
import os
import re
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, "..", "httpcomp"))
from run_httpcomp_bench import NGINX_CONF, curl_mbps, free_port, stop_process, uptime, wait_listening  # noqa: E402

LIGHTTPD_CONF = """
server.modules = ( "mod_accesslog" )
server.document-root = "{root}"
server.bind = "127.0.0.1"
server.port = {port}
{user}
server.errorlog = "{logs}/error.log"
server.pid-file = "{tmp}/lighttpd.pid"
server.max-fds = 16384
server.max-connections = 8192
server.max-keep-alive-requests = 65535
server.max-keep-alive-idle = 65
server.listen-backlog = 4096
accesslog.filename = "{logs}/access.log"
mimetype.assign = ( ".bin" => "application/octet-stream", "" => "application/octet-stream" )
"""

IDLE_CONNECTIONS = 1000


def raise_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 65536)), hard))


def write_engine_config(conf, root, logs, port):
    home = root if root.endswith("/") else root + "/"
    files = {
        "BrisvelServer.ini": "[ServerData]\nServerFirstRun=0\n[AdminServer]\nIP=127.0.0.1\nPort=%d\n"
                             "[FTP Servers]\nCount=0\n[HTTP Servers]\nCount=1\n0=Bench\n" % free_port(),
        "HTTP - Bench - BVS.ini":
            "[ServerData]\nUserSetHTTPServerIP=127.0.0.1\nWebServerPort=%d\nWebServerConnections65=4000\n"
            "RunWebServerNextTime=1\n[HTTPServerData-Bench]\nDomain Count=1\nDomain0=Default\n"
            "[HTTPServerData]\nHTTPLogMode=2\nFileLoggingEnabled=1\nHTTPLogFileELFF=%s/access.log\n"
            "PathsCount=1\nPathData0=--%s*Guest?|*\n[%s]\nUserCount=1\nUser0=Guest*u\nGuest*u=--d--ilh\n"
            % (port, logs, home, home),
        "HTTP - Bench - usersgroups.ini":
            "[Usernames]\nUserCount=1\nUser0=Guest\n[Groupnames]\nGroupCount=1\nGroup0=All Others\n"
            "[Guest]\nGroup=All Others\nPassword=\n[All Others]\nPassword=\n",
    }
    for name, text in files.items():
        with open(os.path.join(conf, name), "w") as f:
            f.write(text)


def start(argv, port):
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=raise_fd_limit)
    wait_listening(port, 20)
    return p


def tree_rss_mib(pid):
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        try:
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    total = 0
    for p in pids:
        try:
            with open("/proc/%d/status" % p) as f:
                total += int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
        except (OSError, AttributeError):
            pass
    return total / 1024.0


def wrk_rps(url, seconds, close):
    extra = ["-H", "Connection: close"] if close else ["-H", "Connection: keep-alive"]
    r = subprocess.run(["wrk", "-t4", "-c64", "-d%ds" % seconds, "--timeout", "5s"] + extra + [url],
                       capture_output=True, text=True, check=True)
    m = re.search(r"Requests/sec:\s+([\d.]+)", r.stdout)
    if not m:
        raise RuntimeError("cannot read wrk output:\n" + r.stdout)
    bad = re.search(r"Non-2xx or 3xx responses: \d+|Socket errors: [^\n]*", r.stdout)
    if bad:
        print("    wrk %s: %s" % (url, bad.group(0)))
    return float(m.group(1))


def ab_rps(url):
    r = subprocess.run(["ab", "-q", "-k", "-c", "256", "-n", "200000", url], capture_output=True, text=True)
    m = re.search(r"Requests per second:\s+([\d.]+)", r.stdout)
    if not m:
        raise RuntimeError("cannot read ab output:\n" + r.stdout + r.stderr)
    failed = re.search(r"Failed requests:\s+(\d+)", r.stdout)
    if failed and failed.group(1) != "0":
        print("    ab %s: %s failed" % (url, failed.group(1)))
    return float(m.group(1))


def idle_memory(pid, port):
    raise_fd_limit()
    socks = []
    req = b"GET /small.bin HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n"
    try:
        for _ in range(IDLE_CONNECTIONS):
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            s.sendall(req)
            socks.append(s)
        for s in socks:
            got = b""
            while b"\r\n\r\n" not in got or len(got.split(b"\r\n\r\n", 1)[1]) < 1024:
                chunk = s.recv(4096)
                if not chunk:
                    raise RuntimeError("connection closed while idle")
                got += chunk
        time.sleep(1)
        return tree_rss_mib(pid)
    finally:
        for s in socks:
            s.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", default=os.path.join(SOURCE, "build", "bin", "BrisvelServerEngine"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--wrk-seconds", type=int, default=10)
    ap.add_argument("--rows", default="g,h,j,i,m")
    opts = ap.parse_args()
    rows = opts.rows.split(",")
    subprocess.run([os.path.join(SOURCE, "scripts", "bench-peers")], check=True)
    raise_fd_limit()

    base = tempfile.mkdtemp(prefix="web-bench-", dir="/dev/shm")
    os.chmod(base, 0o755)
    root = os.path.join(base, "root")
    logs = {n: os.path.join(base, "logs-" + n) for n in ("engine", "nginx", "lighttpd")}
    os.mkdir(root)
    for d in logs.values():
        os.mkdir(d)
        os.chmod(d, 0o777)
    with open(os.path.join(root, "big.bin"), "wb") as f:
        block = os.urandom(1 << 20)
        for _ in range(1024):
            f.write(block)
    with open(os.path.join(root, "small.bin"), "wb") as f:
        f.write(os.urandom(1024))
    procs = {}
    root_user = os.geteuid() == 0
    ports = {n: free_port() for n in ("engine", "nginx", "lighttpd")}
    conf = os.path.join(base, "engine-conf")
    os.mkdir(conf)
    write_engine_config(conf, root, logs["engine"], ports["engine"])
    nconf = os.path.join(base, "nginx.conf")
    with open(nconf, "w") as f:
        f.write(NGINX_CONF.format(tmp=base, port=ports["nginx"], root=root,
                                  user="user www-data;" if root_user else "")
                .replace("worker_processes 4;", "worker_processes auto;")
                .replace("access_log off;", "access_log %s/access.log combined buffer=256k flush=1s;"
                         % logs["nginx"]))
    lconf = os.path.join(base, "lighttpd.conf")
    with open(lconf, "w") as f:
        f.write(LIGHTTPD_CONF.format(tmp=base, port=ports["lighttpd"], root=root, logs=logs["lighttpd"],
                                     user='server.username = "www-data"\nserver.groupname = "www-data"'
                                     if root_user else ""))
    argv = {"engine": [opts.engine, "--config-dir", conf],
            "nginx": ["/usr/sbin/nginx", "-c", nconf, "-g", "daemon off;"],
            "lighttpd": ["/usr/sbin/lighttpd", "-D", "-f", lconf]}
    names = list(argv)
    url = {n: "http://127.0.0.1:%d/" % ports[n] for n in names}

    def start_all():
        # Every round starts the servers afresh: where the scheduler puts a server's
        # serving thread (and so how fast one long download goes on these shared
        # machines) is then drawn again each round instead of once for the whole run.
        for n in names:
            procs[n] = start(argv[n], ports[n])
        for n in names:  # warm-up: page cache, caches, first large write
            curl_mbps(url[n] + "big.bin", 1 << 30)
            wrk_rps(url[n] + "small.bin", 2, False)

    def stop_all():
        for n in list(procs):
            stop_process(procs.pop(n), 20)

    try:
        load_before = uptime()
        measures = {
            "g": ("wrk -t4 -c64 1 KiB keep-alive (req/s)", lambda n: wrk_rps(url[n] + "small.bin", opts.wrk_seconds, False)),
            "h": ("wrk -t4 -c64 1 KiB Connection: close (req/s)",
                  lambda n: wrk_rps(url[n] + "small.bin", opts.wrk_seconds, True)),
            "j": ("ab -k -c256 -n200000 1 KiB (req/s)", lambda n: ab_rps(url[n] + "small.bin")),
            "i": ("GET 1 GiB with curl (MB/s)",
                  lambda n: statistics.median(curl_mbps(url[n] + "big.bin", 1 << 30) for _ in range(3))),
            "m": ("RSS with %d idle keep-alive connections (MiB)" % IDLE_CONNECTIONS,
                  lambda n: idle_memory(procs[n].pid, ports[n])),
        }
        results = {r: {n: [] for n in names} for r in rows}
        for rnd in range(opts.rounds):
            order = names[rnd % len(names):] + names[:rnd % len(names)]
            start_all()
            for r in rows:
                for n in order:
                    results[r][n].append(measures[r][1](n))
                print("round %d %s: %s" % (rnd + 1, r, ", ".join("%s %.1f" % (n, results[r][n][-1]) for n in names)),
                      flush=True)
            stop_all()
        load_after = uptime()
        print("\nmedians of %d rounds; ratio = engine / peer (of the medians | median of the rounds' ratios)"
              % opts.rounds)
        print("%-4s %-48s %10s %10s %10s   %-15s %-15s" % ("row", "", "engine", "nginx", "lighttpd", "vs nginx",
                                                         "vs lighttpd"))
        for r in rows:
            med = {n: statistics.median(results[r][n]) for n in names}
            ratio = {p: (med["engine"] / med[p], statistics.median(e / q for e, q in zip(results[r]["engine"],
                                                                                        results[r][p])))
                     for p in ("nginx", "lighttpd")}
            print("%-4s %-48s %10.1f %10.1f %10.1f   %5.2f | %5.2f    %5.2f | %5.2f" % (
                r, measures[r][0], med["engine"], med["nginx"], med["lighttpd"], ratio["nginx"][0],
                ratio["nginx"][1], ratio["lighttpd"][0], ratio["lighttpd"][1]))
        print("(for the memory row lower is better: a ratio below 1 is ahead)")
        print("load before: %s\nload after:  %s" % (load_before, load_after))
        return 0
    finally:
        stop_all()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
