#!/usr/bin/env python3
"""The HTTP component's documents against nginx on loopback, in the same run: a 1 GiB
document fetched by curl (MB/s) and a 1 KiB document under wrk -t4 -c64 keep-alive
(req/s), the component's test server (tests/engine/net/http/http_test_server, 4
workers) and nginx (4 worker processes, sendfile) taking turns. Documents live on
/dev/shm.

    bench/httpcomp/run_httpcomp_bench.py [--bin-dir build/tests] [--rounds 3] [--wrk-seconds 10]

wrk sends "Connection: keep-alive": the component keeps an HTTP/1.1 connection open
only when the request asks for it. Prints each round, the medians, the ratios
component / nginx (of the medians, and the median of each round's ratio: the two servers
run back to back within a round, so that one is steadier on a loaded machine), and the
machine load before and after.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))

NGINX_CONF = """
worker_processes 4;
{user}
pid {tmp}/nginx.pid;
error_log {tmp}/error.log warn;
worker_rlimit_nofile 65536;
events {{ worker_connections 8192; }}
http {{
    types {{ application/octet-stream bin; }}
    default_type application/octet-stream;
    access_log off;
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    keepalive_timeout 65;
    keepalive_requests 1000000;
    client_body_temp_path {tmp}/client_body;
    proxy_temp_path {tmp}/proxy;
    fastcgi_temp_path {tmp}/fastcgi;
    uwsgi_temp_path {tmp}/uwsgi;
    scgi_temp_path {tmp}/scgi;
    server {{
        listen 127.0.0.1:{port} default_server backlog=4096;
        root {root};
        location / {{ }}
    }}
}}
"""


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, timeout=10):
    import socket
    end = time.time() + timeout
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on %d" % port)


def curl_mbps(url, size):
    r = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{size_download} %{time_total}", url],
                       capture_output=True, text=True, check=True)
    got, secs = r.stdout.split()
    if int(got) != size:
        raise RuntimeError("short download from %s: %s bytes" % (url, got))
    return size / float(secs) / 1e6


def wrk_rps(url, seconds):
    r = subprocess.run(["wrk", "-t4", "-c64", "-d%ds" % seconds, "-H", "Connection: keep-alive", url],
                       capture_output=True, text=True, check=True)
    m = re.search(r"Requests/sec:\s+([\d.]+)", r.stdout)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: .*", r.stdout)
    if not m:
        raise RuntimeError("cannot read wrk output:\n" + r.stdout)
    if errors:
        print("  wrk %s: %s" % (url, errors.group(0)))
    return float(m.group(1))


def stop_process(p, timeout):
    """Ends a server started by the bench: asked first, killed after timeout seconds."""
    p.terminate()
    try:
        p.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def uptime():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir", default=os.environ.get("BV_TEST_BIN_DIR", os.path.join(SOURCE, "build", "tests")))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--wrk-seconds", type=int, default=10)
    ap.add_argument("--size-mib", type=int, default=1024)
    opts = ap.parse_args()
    subprocess.run([os.path.join(SOURCE, "scripts", "bench-peers")], check=True)

    base = tempfile.mkdtemp(prefix="httpcomp-bench-", dir="/dev/shm")
    os.chmod(base, 0o755)
    root = os.path.join(base, "root")
    os.mkdir(root)
    big_size = opts.size_mib << 20
    with open(os.path.join(root, "big.bin"), "wb") as f:
        block = os.urandom(1 << 20)
        for _ in range(opts.size_mib):
            f.write(block)
    with open(os.path.join(root, "small.bin"), "wb") as f:
        f.write(os.urandom(1024))
    procs = []
    try:
        comp = subprocess.Popen([os.path.join(opts.bin_dir, "http_test_server"), "--root", root, "--workers", "4",
                                 "--nodelay"], stdout=subprocess.PIPE, text=True)
        procs.append(comp)
        comp_port = int(comp.stdout.readline().split()[1])
        nginx_port = free_port()
        conf = os.path.join(base, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(tmp=base, port=nginx_port, root=root,
                                      user="user www-data;" if os.geteuid() == 0 else ""))
        nginx = subprocess.Popen(["/usr/sbin/nginx", "-c", conf, "-g", "daemon off;"])
        procs.append(nginx)
        wait_listening(nginx_port)
        servers = {"component": "http://127.0.0.1:%d/" % comp_port, "nginx": "http://127.0.0.1:%d/" % nginx_port}
        load_before = uptime()
        for url in servers.values():  # warm-up: page cache, connections, first large write
            curl_mbps(url + "big.bin", big_size)
            wrk_rps(url + "small.bin", 2)
        mbps = {k: [] for k in servers}
        rps = {k: [] for k in servers}
        for rnd in range(opts.rounds):
            order = list(servers) if rnd % 2 == 0 else list(reversed(list(servers)))
            for name in order:
                mbps[name].append(curl_mbps(servers[name] + "big.bin", big_size))
            for name in order:
                rps[name].append(wrk_rps(servers[name] + "small.bin", opts.wrk_seconds))
            print("round %d: %s" % (rnd + 1, ", ".join("%s %.0f MB/s %.0f req/s" % (n, mbps[n][-1], rps[n][-1])
                                                        for n in servers)))
        load_after = uptime()
        print("\n%d MiB document, curl (MB/s = 10^6 bytes/s), medians of %d rounds:" % (opts.size_mib, opts.rounds))
        for name in servers:
            print("  %-10s %8.0f  (%s)" % (name, statistics.median(mbps[name]),
                                           ", ".join("%.0f" % v for v in mbps[name])))
        print("  ratio component / nginx: %.2f of the medians, %.2f median of the rounds' ratios"
              % (statistics.median(mbps["component"]) / statistics.median(mbps["nginx"]),
                 statistics.median(c / n for c, n in zip(mbps["component"], mbps["nginx"]))))
        print("1 KiB document, wrk -t4 -c64 -d%ds keep-alive (req/s):" % opts.wrk_seconds)
        for name in servers:
            print("  %-10s %8.0f  (%s)" % (name, statistics.median(rps[name]),
                                           ", ".join("%.0f" % v for v in rps[name])))
        print("  ratio component / nginx: %.2f of the medians, %.2f median of the rounds' ratios"
              % (statistics.median(rps["component"]) / statistics.median(rps["nginx"]),
                 statistics.median(c / n for c, n in zip(rps["component"], rps["nginx"]))))
        print("load before: %s\nload after:  %s" % (load_before, load_after))
        return 0
    finally:
        for p in procs:
            stop_process(p, 10)
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
