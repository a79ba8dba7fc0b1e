#!/usr/bin/env python3
"""HTTPS through the TLS form of the HTTP server component (the test-only HTTP
server with --cert/--key, documents sent by the component) beside nginx with the same certificate, key and worker count, in the same
run, alternating. Files live on /dev/shm.

    bench/tls/run_tls_bench.py [--bin-dir build/tests] [--size-mib 1024] [--rounds 3]
                               [--workers 4] [--seconds 8]

Rows: one GET of a large file with curl (MB/s); 1 KiB GETs with wrk on kept-alive
connections (requests/s); new connections each doing a handshake and one 1 KiB
GET with wrk (handshakes/s); openssl s_time new sessions (connections/s, a
single client). Prints every round, the medians, the ratio ours / nginx and the
machine load.
"""
import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")

NGINX_CONF = """worker_processes {workers};
error_log {dir}/error.log;
pid {dir}/nginx.pid;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path {dir}/t1; proxy_temp_path {dir}/t2; fastcgi_temp_path {dir}/t3;
  uwsgi_temp_path {dir}/t4; scgi_temp_path {dir}/t5;
  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    ssl_protocols TLSv1.2 TLSv1.3;
    root {root};
  }}
}}
"""


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_listening(port, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on %d" % port)


def make_file(path, size):
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for _ in range(max(1, size >> 20)):
            f.write(block[: min(size, 1 << 20)])


def curl_speed(port, ca, path):
    r = subprocess.run(["curl", "-sS", "--cacert", ca, "--resolve", "localhost:%d:127.0.0.1" % port,
                        "-o", "/dev/null", "-w", "%{speed_download} %{size_download}",
                        "https://localhost:%d%s" % (port, path)], capture_output=True, text=True, check=True)
    speed, size = r.stdout.split()
    return float(speed) / 1e6, int(size)


def wrk(port, seconds, connection):
    r = subprocess.run(["wrk", "-t4", "-c64", "-d%ds" % seconds, "-H", "Connection: " + connection,
                        "https://127.0.0.1:%d/k1" % port], capture_output=True, text=True, check=True)
    m = re.search(r"Requests/sec:\s+([0-9.]+)", r.stdout)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)", r.stdout)
    if errors:
        print("    wrk reported: %s" % errors.group(0))
    return float(m.group(1))


def s_time(port, seconds):
    r = subprocess.run(["openssl", "s_time", "-connect", "127.0.0.1:%d" % port, "-new", "-time", str(seconds)],
                       capture_output=True, text=True)
    m = re.search(r"(\d+) connections in ([0-9.]+)s", r.stdout)
    return int(m.group(1)) / float(m.group(2)) if m else 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir", default=os.environ.get("BV_TEST_BIN_DIR", os.path.join(ROOT, "build", "tests")))
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--seconds", type=int, default=8)
    opts = ap.parse_args()
    subprocess.run([os.path.join(ROOT, "scripts", "bench-peers")], check=True, stdout=subprocess.DEVNULL)
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"

    base = tempfile.mkdtemp(prefix="tls-bench-", dir="/dev/shm")
    procs = []
    try:
        certs, root, ngx = os.path.join(base, "certs"), os.path.join(base, "root"), os.path.join(base, "nginx")
        os.chmod(base, 0o755)  # nginx's workers drop privileges and must read the files
        os.makedirs(root)
        os.makedirs(ngx)
        subprocess.run([os.path.join(ROOT, "tests", "engine", "net", "tls", "make_test_certs.sh"), certs], check=True)
        cert, key, ca = (os.path.join(certs, n) for n in ("server.pem", "server.key", "ca.pem"))
        make_file(os.path.join(root, "big"), opts.size_mib << 20)
        with open(os.path.join(root, "k1"), "wb") as f:
            f.write(os.urandom(1024))

        ours = subprocess.Popen([os.path.join(opts.bin_dir, "http_test_server"), "--root", root, "--cert", cert,
                                 "--key", key, "--workers", str(opts.workers)], stdout=subprocess.PIPE, text=True)
        procs.append(ours)
        ours_port = int(ours.stdout.readline().split()[1])
        ngx_port = free_port()
        conf = os.path.join(ngx, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(workers=opts.workers, dir=ngx, port=ngx_port, cert=cert, key=key, root=root))
        peer = subprocess.Popen([nginx, "-p", ngx + "/", "-e", os.path.join(ngx, "error.log"), "-c", conf,
                                 "-g", "daemon off;"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(peer)
        wait_listening(ngx_port)
        servers = (("ours", ours_port), ("nginx", ngx_port))
        for _, port in servers:  # warm-up, and both send the file whole
            _, size = curl_speed(port, ca, "/big")
            if size != opts.size_mib << 20:
                raise RuntimeError("short download from port %d: %d" % (port, size))

        rows = {"GET %d MiB (MB/s)" % opts.size_mib: lambda p: curl_speed(p, ca, "/big")[0],
                "1 KiB GETs, keep-alive (req/s)": lambda p: wrk(p, opts.seconds, "keep-alive"),
                "handshake + 1 KiB GET (conn/s)": lambda p: wrk(p, opts.seconds, "close"),
                "s_time new sessions (conn/s)": lambda p: s_time(p, max(2, opts.seconds // 2))}
        results = {(row, name): [] for row in rows for name, _ in servers}
        for rnd in range(opts.rounds):
            for row, fn in rows.items():
                for name, port in (servers if rnd % 2 == 0 else servers[::-1]):
                    v = fn(port)
                    results[(row, name)].append(v)
                    print("round %d  %-32s %-6s %10.1f" % (rnd + 1, row, name, v), flush=True)
        print("\nmedians (%d rounds, %d workers each, TLS 1.3)" % (opts.rounds, opts.workers))
        print("%-34s %12s %12s %8s" % ("", "ours", "nginx", "ratio"))
        for row in rows:
            a = statistics.median(results[(row, "ours")])
            b = statistics.median(results[(row, "nginx")])
            print("%-34s %12.1f %12.1f %8.2f" % (row, a, b, a / b if b else 0.0))
        print("load:", subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    finally:
        for p in procs:
            if p.poll() is None:
                p.send_signal(signal.SIGQUIT if p is not procs[0] else signal.SIGTERM)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
