#!/usr/bin/env python3
"""The cost of running an extension library: one engine serves the same 6-byte answer
("hello" and a line end) three ways, and wrk (-t4 -c64) loads each in turn, every round:

  static     /hello.txt, a file (from /dev/shm)
  extension  /isapi/hello.so, a trivial extension built here against BvIsapi.h
             (header through HSE_REQ_SEND_RESPONSE_HEADER, saying "Connection: close" as
             the server tells extensions; body through WriteClient)
  cgi        /cgi-bin/hello.cgi, a shell script (left out, and said so, when the server
             answers it with anything but the 6 bytes: no CGI runner in this build)

Every request sends "Connection: close": an extension's answer always ends its
connection, so the file and the script are measured the same way. The access log is on.

    bench/webserver/run_extension_bench.py [--rounds 3] [--wrk-seconds 10]

Prints every round, the medians, the ratios extension / static and extension / cgi (of
the medians, and the median of the rounds' ratios) and the machine load before and after.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, "..", "httpcomp"))
from run_httpcomp_bench import free_port, stop_process, uptime  # noqa: E402
from run_web_bench import raise_fd_limit, start, write_engine_config, wrk_rps  # noqa: E402

HELLO = b"hello\n"

EXTENSION = r"""
#include <string.h>
#include "BvIsapi.h"
__attribute__((visibility("default"))) BOOL GetExtensionVersion(HSE_VERSION_INFO* info) {
  info->dwExtensionVersion = 0x00010000;
  strcpy(info->lpszExtensionDesc, "hello");
  return TRUE;
}
__attribute__((visibility("default"))) DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  static char status[] = "200 OK";
  static char headers[] = "Content-Type: text/plain\r\nContent-Length: 6\r\nConnection: close\r\n\r\n";
  char body[] = "hello\n";
  DWORD n = 6;
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, status, NULL, (LPDWORD)(void*)headers);
  return ecb->WriteClient(ecb->ConnID, body, &n, 0) ? HSE_STATUS_SUCCESS : HSE_STATUS_ERROR;
}
"""

CGI = "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nhello\\n'\n"


def write_config(conf, home, logs, port):
    """The web bench's engine settings, with an extension folder and a CGI folder."""
    write_engine_config(conf, home, logs, port)
    scripts = ("CGI/ISAPI Standard=0\nISAPIExecutable Path Count=1\nISAPIExecutable Path 0=so*%s\n"
               "CGIExecutable Path Count=1\nCGIExecutable Path 0=cgi*%s\n"
               % (os.path.join(home, "isapi/"), os.path.join(home, "cgi-bin/")))
    path = os.path.join(conf, "HTTP - Bench - BVS.ini")
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text.replace("[HTTPServerData]\n", "[HTTPServerData]\n" + scripts, 1))


def answers_hello(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as r:
            return r.status == 200 and r.read() == HELLO
    except Exception:
        return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", default=os.path.join(SOURCE, "build", "bin", "BrisvelServerEngine"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--wrk-seconds", type=int, default=10)
    opts = ap.parse_args()
    subprocess.run([os.path.join(SOURCE, "scripts", "bench-peers")], check=True)
    raise_fd_limit()

    base = tempfile.mkdtemp(prefix="ext-bench-", dir="/dev/shm")
    home = os.path.join(base, "www")
    logs = os.path.join(base, "logs")
    conf = os.path.join(base, "conf")
    for d in (home, os.path.join(home, "isapi"), os.path.join(home, "cgi-bin"), logs, conf):
        os.makedirs(d)
    with open(os.path.join(home, "hello.txt"), "wb") as f:
        f.write(HELLO)
    source = os.path.join(base, "hello.c")
    with open(source, "w") as f:
        f.write(EXTENSION)
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-fvisibility=hidden", "-I",
                    os.path.join(SOURCE, "engine", "web", "isapi"), "-o", os.path.join(home, "isapi", "hello.so"),
                    source], check=True)
    script = os.path.join(home, "cgi-bin", "hello.cgi")
    with open(script, "w") as f:
        f.write(CGI)
    os.chmod(script, 0o755)
    port = free_port()
    write_config(conf, home, logs, port)
    proc = start([opts.engine, "--config-dir", conf], port)
    try:
        base_url = "http://127.0.0.1:%d" % port
        url = {"static": base_url + "/hello.txt", "extension": base_url + "/isapi/hello.so",
               "cgi": base_url + "/cgi-bin/hello.cgi"}
        names = [n for n in url if answers_hello(url[n])]
        for n in url:
            if n not in names:
                print("%s: %s does not answer the 6 bytes in this build; left out" % (n, url[n]))
        if "extension" not in names:
            raise RuntimeError("the extension does not answer")
        load_before = uptime()
        for n in names:
            wrk_rps(url[n], 2, True)  # warm-up
        results = {n: [] for n in names}
        for rnd in range(opts.rounds):
            order = names[rnd % len(names):] + names[:rnd % len(names)]
            for n in order:
                results[n].append(wrk_rps(url[n], opts.wrk_seconds, True))
            print("round %d: %s" % (rnd + 1, ", ".join("%s %.0f" % (n, results[n][-1]) for n in names)), flush=True)
        load_after = uptime()
        med = {n: statistics.median(results[n]) for n in names}
        print("\nwrk -t4 -c64, Connection: close; requests/s, medians of %d rounds" % opts.rounds)
        for n in names:
            print("  %-10s %10.0f" % (n, med[n]))
        for peer in names:
            if peer == "extension":
                continue
            rounds = statistics.median(e / p for e, p in zip(results["extension"], results[peer]))
            print("  extension / %-8s %5.2f (of the medians) | %5.2f (median of the rounds)"
                  % (peer, med["extension"] / med[peer], rounds))
        print("load before: %s\nload after:  %s" % (load_before, load_after))
        return 0
    finally:
        stop_process(proc, 30)
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
