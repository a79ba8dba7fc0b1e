#!/usr/bin/env python3
"""The engine's web server on what is not a plain file, on loopback, peers in the same run
taking turns with the engine:

  L  listing page of a 10,000-file folder: built (the kept pages dropped before each
     request) and kept (served from the cache), ms per page; nginx autoindex for scale
  U  upload of 1 GiB through a multipart form (curl -F): MB/s (10^6 B/s), and the
     engine's resident memory growth while it runs (MiB)
  C  a trivial sh CGI script: spawn latency (one request at a time, new connection each,
     median ms) and requests/s (ab -c 16, no keep-alive), against lighttpd's mod_cgi

    bench/webserver/run_web_scripts_bench.py [--rounds 3] [--rows L,U,C]

Everything lives in /dev/shm (the upload's source and its target too). Prints every
round, the medians, the ratios engine / peer and the machine load before and after.
"""
import argparse
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from run_web_bench import free_port, raise_fd_limit, start, tree_rss_mib, uptime  # noqa: E402

FILES = 10000
SCRIPT = "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nhello\\n'\n"

LIGHTTPD_CONF = """
server.modules = ( "mod_cgi" )
server.document-root = "{root}"
server.bind = "127.0.0.1"
server.port = {port}
{user}
server.errorlog = "{logs}/lighttpd-error.log"
server.pid-file = "{logs}/lighttpd.pid"
server.max-connections = 4096
cgi.assign = ( ".cgi" => "" )
mimetype.assign = ( "" => "application/octet-stream" )
"""

NGINX_CONF = """
worker_processes 1;
{user}
pid {tmp}/nginx.pid;
error_log {tmp}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  server {{ listen 127.0.0.1:{port}; root {root}; location / {{ autoindex on; }} }}
}}
"""


def write_engine_config(conf, root, port):
    home = root + "/"
    up = home + "up/"
    cgi = home + "cgi-bin/"
    text = {
        "BrisvelServer.ini": "[ServerData]\nServerFirstRun=0\n[AdminServer]\nIP=127.0.0.1\nPort=%d\n"
                             "[FTP Servers]\nCount=0\n[HTTP Servers]\nCount=1\n0=Bench\n" % free_port(),
        "HTTP - Bench - BVS.ini":
            "[ServerData]\nUserSetHTTPServerIP=127.0.0.1\nWebServerPort=%d\nWebServerConnections65=4000\n"
            "RunWebServerNextTime=1\n[HTTPServerData-Bench]\nDomain Count=1\nDomain0=Default\n"
            "[HTTPServerData]\nHTTPLogMode=0\nFileLoggingEnabled=0\nScreenLoggingEnabled=0\n"
            "CGI/ISAPI Standard=0\nCGI Timeout=30\nCGIExecutable Path Count=1\nCGIExecutable Path 0=cgi*%s\n"
            "Compression Max Size=0\nPathsCount=2\nPathData0=--%s*Guest?|*\nPathData1=--%s*Guest?|*\n"
            "[%s]\nUserCount=1\nUser0=Guest*u\nGuest*u=--d--ilh\n[%s]\nUserCount=1\nUser0=Guest*u\nGuest*u=uddmril-\n"
            % (port, cgi, home, up, home, up),
        "HTTP - Bench - usersgroups.ini":
            "[Usernames]\nUserCount=1\nUser0=Guest\n[Groupnames]\nGroupCount=1\nGroup0=All Others\n"
            "[Guest]\nGroup=All Others\nPassword=\n[All Others]\nPassword=\n",
    }
    for name, body in text.items():
        with open(os.path.join(conf, name), "w") as f:
            f.write(body)


def get(port, path):
    """Seconds from connect to the whole answer; the body."""
    started = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(b"GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path.encode())
    got = b""
    while True:
        chunk = s.recv(1 << 20)
        if not chunk:
            break
        got += chunk
    s.close()
    elapsed = time.perf_counter() - started
    if not got.startswith(b"HTTP/1.1 200"):
        raise RuntimeError("%s: %r" % (path, got[:200]))
    return elapsed, got


def curl_seconds(port, path):
    """Seconds curl took for one GET (the page is large: a Python reader would time itself)."""
    r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{time_total}",
                        "http://127.0.0.1:%d%s" % (port, path)], capture_output=True, text=True, check=True)
    code, seconds = r.stdout.split()
    if code != "200":
        raise RuntimeError("%s: %s" % (path, code))
    return float(seconds)


def listing_row(port, nginx_port):
    built = []
    for _ in range(5):
        get(port, "/big/?command=rmdir&fileName=x")  # a file operation drops the kept pages
        built.append(curl_seconds(port, "/big/"))
    kept = [curl_seconds(port, "/big/") for _ in range(20)]
    nginx = [curl_seconds(nginx_port, "/big/") for _ in range(10)]
    return 1000 * statistics.median(built), 1000 * statistics.median(kept), 1000 * statistics.median(nginx)


def upload_row(pid, port, source, target_folder):
    base = tree_rss_mib(pid)
    peak = [base]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], tree_rss_mib(pid))
            time.sleep(0.05)
    t = threading.Thread(target=sample)
    t.start()
    try:
        r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{speed_upload} %{http_code}",
                            "-F", "upfile=@" + source, "http://127.0.0.1:%d/up/" % port],
                           capture_output=True, text=True, check=True)
    finally:
        done.set()
        t.join()
    speed, code = r.stdout.split()
    stored = os.path.join(target_folder, os.path.basename(source))
    if code != "200" or os.path.getsize(stored) != os.path.getsize(source):
        raise RuntimeError("upload failed: %s" % r.stdout)
    os.remove(stored)
    return float(speed) / 1e6, peak[0] - base


def cgi_row(port):
    latency = statistics.median(get(port, "/cgi-bin/t.cgi")[0] for _ in range(200)) * 1000
    r = subprocess.run(["ab", "-q", "-c", "16", "-n", "3000", "http://127.0.0.1:%d/cgi-bin/t.cgi" % port],
                       capture_output=True, text=True)
    m = re.search(r"Requests per second:\s+([\d.]+)", r.stdout)
    failed = re.search(r"Failed requests:\s+(\d+)", r.stdout)
    if not m or (failed and failed.group(1) != "0"):
        raise RuntimeError("ab: " + r.stdout[-800:] + r.stderr[-400:])
    return latency, float(m.group(1))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", default=os.path.join(SOURCE, "build", "bin", "BrisvelServerEngine"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--rows", default="L,U,C")
    opts = ap.parse_args()
    rows = opts.rows.split(",")
    subprocess.run([os.path.join(SOURCE, "scripts", "bench-peers")], check=True)
    raise_fd_limit()
    print("load before:", uptime())

    base = tempfile.mkdtemp(prefix="web-scripts-bench-", dir="/dev/shm")
    os.chmod(base, 0o755)
    root = os.path.join(base, "root")
    for d in ("big", "up", "cgi-bin"):
        os.makedirs(os.path.join(root, d))
    for i in range(FILES):
        with open(os.path.join(root, "big", "file-%05d.txt" % i), "wb") as f:
            f.write(b"x" * (i % 5000))
    script = os.path.join(root, "cgi-bin", "t.cgi")
    with open(script, "w") as f:
        f.write(SCRIPT)
    os.chmod(script, 0o755)
    source = os.path.join(base, "upload-1g.bin")
    if "U" in rows:
        with open(source, "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(1024):
                f.write(block)
    os.chmod(os.path.join(root, "up"), 0o777)
    procs = {}
    results = {k: [] for k in ("L", "U", "C")}
    try:
        root_user = os.geteuid() == 0
        ports = {n: free_port() for n in ("engine", "lighttpd", "nginx")}
        conf = os.path.join(base, "engine-conf")
        os.mkdir(conf)
        write_engine_config(conf, root, ports["engine"])
        procs["engine"] = start([opts.engine, "--config-dir", conf], ports["engine"])
        user = 'server.username = "www-data"\nserver.groupname = "www-data"' if root_user else ""
        logs = os.path.join(base, "logs")  # written by lighttpd after it gave up root
        os.mkdir(logs)
        os.chmod(logs, 0o777)
        lconf = os.path.join(base, "lighttpd.conf")
        with open(lconf, "w") as f:
            f.write(LIGHTTPD_CONF.format(logs=logs, port=ports["lighttpd"], root=root, user=user))
        procs["lighttpd"] = start(["/usr/sbin/lighttpd", "-D", "-f", lconf, "-m", "/usr/lib/lighttpd"],
                                  ports["lighttpd"])
        nconf = os.path.join(base, "nginx.conf")
        with open(nconf, "w") as f:
            f.write(NGINX_CONF.format(tmp=base, port=ports["nginx"], root=root,
                                      user="user www-data;" if root_user else ""))
        procs["nginx"] = start(["/usr/sbin/nginx", "-c", nconf, "-g", "daemon off;"], ports["nginx"])
        for rnd in range(opts.rounds):
            if "L" in rows:
                r = listing_row(ports["engine"], ports["nginx"])
                results["L"].append(r)
                print("round %d L built %.1f ms, kept %.1f ms, nginx autoindex %.1f ms" % ((rnd + 1,) + r))
            if "U" in rows:
                r = upload_row(procs["engine"].pid, ports["engine"], source, os.path.join(root, "up"))
                results["U"].append(r)
                print("round %d U %.0f MB/s, memory growth %.1f MiB" % ((rnd + 1,) + r))
            if "C" in rows:
                e = cgi_row(ports["engine"])
                lt = cgi_row(ports["lighttpd"])
                results["C"].append(e + lt)
                print("round %d C engine %.2f ms %.0f req/s | lighttpd mod_cgi %.2f ms %.0f req/s" % ((rnd + 1,) + e + lt))
        print("medians:")
        if results["L"]:
            built, kept, nginx = (statistics.median(x[i] for x in results["L"]) for i in range(3))
            print("  L built %.1f ms, kept %.1f ms (nginx autoindex %.1f ms; built/nginx %.2f)"
                  % (built, kept, nginx, built / nginx))
        if results["U"]:
            print("  U %.0f MB/s, memory growth %.1f MiB" % tuple(statistics.median(x[i] for x in results["U"])
                                                                 for i in range(2)))
        if results["C"]:
            el, er, ll, lr = (statistics.median(x[i] for x in results["C"]) for i in range(4))
            print("  C engine %.2f ms %.0f req/s, lighttpd %.2f ms %.0f req/s; latency ratio %.2f, req/s ratio %.2f"
                  % (el, er, ll, lr, el / ll, er / lr))
    finally:
        for p in procs.values():
            p.terminate()
        for p in procs.values():
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(base, ignore_errors=True)
        print("load after:", uptime())


if __name__ == "__main__":
    main()
