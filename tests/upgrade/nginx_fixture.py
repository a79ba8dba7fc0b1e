#!/usr/bin/env python3
"""Runs nginx on a free loopback port for the HTTP client tests.

Usage: nginx_fixture.py ROOT. Serves ROOT; /secret/ needs user "user" with
password "pw" (realm "nginxzone"); /moved answers 301 to /files/a.bin.
Prints "PORT <n>" once nginx answers, and stops nginx on SIGTERM or when the
parent goes away (300 s at most).
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

CONFIG = """
daemon off;
master_process off;
worker_processes 1;
pid {tmp}/nginx.pid;
error_log {tmp}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {tmp}/body;
  proxy_temp_path {tmp}/proxy;
  fastcgi_temp_path {tmp}/fastcgi;
  uwsgi_temp_path {tmp}/uwsgi;
  scgi_temp_path {tmp}/scgi;
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{port};
    root {root};
    location /secret/ {{
      auth_basic "nginxzone";
      auth_basic_user_file {tmp}/htpasswd;
    }}
    location = /moved {{ return 301 /files/a.bin; }}
  }}
}}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def main():
    root = os.path.abspath(sys.argv[1])
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    tmp = tempfile.mkdtemp(prefix="bv-nginx-")
    with open(os.path.join(tmp, "htpasswd"), "w") as f:
        f.write("user:{PLAIN}pw\n")
    proc = None
    parent = os.getppid()

    def stop(*_):
        if proc and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(tmp, ignore_errors=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    for _ in range(20):
        port = free_port()
        conf = os.path.join(tmp, "nginx.conf")
        with open(conf, "w") as f:
            f.write(CONFIG.format(tmp=tmp, port=port, root=root))
        proc = subprocess.Popen([nginx, "-c", conf, "-p", tmp], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if proc.poll() is not None or answers(port):
                break
            time.sleep(0.02)
        if proc.poll() is None and answers(port):
            break
        proc = None
    if proc is None:
        print("FAILED", flush=True)
        stop()
    print("PORT %d PID %d" % (port, os.getpid()), flush=True)
    deadline = time.time() + 300
    while time.time() < deadline and os.getppid() == parent and proc.poll() is None:
        time.sleep(0.2)
    stop()


if __name__ == "__main__":
    main()
