"""FTP and web servers of an engine short of descriptors, against the real engine: floods
that take the descriptors while logged-in users transfer, the listener that pauses and
comes back, and the replies that name the cause of what cannot be done for want of them."""
import ftplib
import io
import os
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from ftpserver_support import (SERVER, Account, EngineFtp, RawClient, SilentFlood, rights,  # noqa: E402
                               sanitizer_engine)
from test_ftp_hardening import home_user, port_arg  # noqa: E402
from webserver_support import Domain, EngineWeb, Folder  # noqa: E402


def banner_of(sock, timeout):
    sock.settimeout(timeout)
    try:
        return sock.recv(100)
    except OSError:
        return b""


class DescriptorExhaustionTest(unittest.TestCase):
    """120 connections to an engine allowed 100 descriptors, three times over: the
    listener pauses and comes back, the server keeps saying the truth, one log line."""

    ROUNDS = 3

    def exhaust(self, binary):
        e = EngineFtp()
        self.addCleanup(shutil.rmtree, e.cfg, True)
        e.write([home_user(e, "up", "pw")])
        e.start(wrap=("prlimit", "--nofile=100"), binary=binary)
        alive = 0
        try:
            for _ in range(self.ROUNDS):
                # From four addresses: one address alone may hold only a few connections
                # that have not logged in.
                flood = [socket.create_connection(("127.0.0.1", e.port), timeout=10,
                                                  source_address=("127.0.0.%d" % (1 + i % 4), 0))
                         for i in range(120)]
                time.sleep(0.5)
                for s in flood:
                    s.close()
                try:
                    fresh = socket.create_connection(("127.0.0.1", e.port), timeout=10)
                except OSError as x:
                    self.fail("%s (engine %s): %s" % (x, e.proc.poll(), e.output()))
                greeted = banner_of(fresh, 10).startswith(b"220")
                fresh.close()
                running = e.admin("GET_FTP_STATUS", {"serverName": "Main"})[1]["serverRunning"] == "true"
                alive += greeted and running
        finally:
            code = e.stop()
        log = e.output()
        self.assertEqual(alive, self.ROUNDS, log)
        self.assertEqual(code, 0, log)
        self.assertEqual(log.count("running out of file descriptors"), 1, log)
        self.assertNotIn("listener", log)
        self.assertNotIn("runtime error", log)

    def test_a_logged_in_user_keeps_downloading_while_a_flood_holds_the_rest(self):
        # The listener stops before the last descriptors: a passive listener, its data
        # connection and the file still find theirs (when the flood took them all, 19 of
        # these 20 downloads failed).
        if not shutil.which("prlimit"):
            self.skipTest("prlimit not installed")
        e = EngineFtp()
        self.addCleanup(shutil.rmtree, e.cfg, True)
        e.write([home_user(e, "up", "pw")])
        payload = os.urandom(100_000)
        with open(e.path("up", "f.bin"), "wb") as fh:
            fh.write(payload)
        e.start(wrap=("prlimit", "--nofile=100"))
        flood = []
        try:
            f = ftplib.FTP()
            f.connect("127.0.0.1", e.port, timeout=20)
            f.login("up", "pw")
            flood = [socket.create_connection(("127.0.0.1", e.port), timeout=10,
                                              source_address=("127.0.0.%d" % (2 + i % 4), 0))
                     for i in range(120)]
            time.sleep(0.5)
            got = []
            for _ in range(20):
                b = io.BytesIO()
                try:
                    f.retrbinary("RETR f.bin", b.write)
                    got.append(b.getvalue() == payload)
                except ftplib.all_errors as x:
                    got.append(str(x))
            f.quit()
        finally:
            for s in flood:
                s.close()
            code = e.stop()
        self.assertEqual(got, [True] * 20, e.output())
        self.assertEqual(code, 0, e.output())
        self.assertIn("running out of file descriptors", e.output())

    def test_logged_in_users_keep_transferring_while_a_flood_holds_the_rest(self):
        # Every session logged in has the descriptors of a transfer promised: the listener
        # leaves them free, so eight users side by side download, upload and list while a
        # flood takes whatever else there is (before, 30 to 75 of these 80 downloads went
        # through, the others refused as a missing right, a missing file or a PASV failure).
        if not shutil.which("prlimit"):
            self.skipTest("prlimit not installed")
        e = EngineFtp()
        self.addCleanup(shutil.rmtree, e.cfg, True)
        home = e.path("shared") + "/"
        os.makedirs(home)
        users = ["u%d" % i for i in range(8)]
        e.write([Account(u, "pw", home=home, folders=[(rights("gplcmdri"), home)]) for u in users])
        payload = {u: os.urandom(100_000) for u in users}  # a file each: each fills a cache entry
        for u in users:
            with open(home + u + ".bin", "wb") as fh:
                fh.write(payload[u])
        e.start(wrap=("prlimit", "--nofile=100"))
        sessions = {u: e.ftp(u, "pw") for u in users}
        flood = SilentFlood(e.port, ["127.0.0.%d" % (2 + i) for i in range(50)], 200).start()
        results = {u: [] for u in users}

        def work(user, f):
            for _ in range(10):
                b = io.BytesIO()
                try:
                    f.retrbinary("RETR %s.bin" % user, b.write)
                    results[user].append(b.getvalue() == payload[user])
                except ftplib.all_errors as x:
                    results[user].append(str(x))
            try:
                results[user].append(f.storbinary("STOR %s.up" % user, io.BytesIO(payload[user]))[:3])
                results[user].append(user + ".up" in f.nlst())
                f.quit()
            except ftplib.all_errors as x:
                results[user].append(str(x))

        try:
            deadline = time.time() + 60
            while "running out of file descriptors" not in e.output() and time.time() < deadline:
                time.sleep(0.1)
            self.assertIn("running out of file descriptors", e.output())
            threads = [threading.Thread(target=work, args=item) for item in sessions.items()]
            for t in threads:
                t.start()
            for t in threads:
                t.join(300)
        finally:
            flood.stop()
            code = e.stop()
        log = e.output()
        sys.stderr.write("downloads: %d of %d\n" % (sum(r[:10].count(True) for r in results.values()), 10 * len(users)))
        self.assertEqual(results, {u: [True] * 10 + ["226", True] for u in users}, log)
        for u in users:
            with open(home + u + ".up", "rb") as fh:
                self.assertEqual(fh.read(), payload[u], u)
        self.assertEqual(code, 0, log)

    def test_what_cannot_be_done_for_want_of_descriptors_says_so(self):
        # The engine left without a descriptor to open: each transfer is refused with a 4xx
        # reply that names the cause, a web document or folder with 503, never as a missing
        # file or a missing right (before: "598 No credit or permission.", "501 Permission
        # denied for STOR.", "451 No permission.", 404); with descriptors again, each works.
        if not shutil.which("prlimit"):
            self.skipTest("prlimit not installed")
        web = EngineWeb()
        self.addCleanup(shutil.rmtree, web.cfg, True)
        home = web.folder("www")
        for name in ("f.bin", "page.html"):
            with open(os.path.join(home, name), "wb") as fh:
                fh.write(b"x" * 1000)
        os.makedirs(os.path.join(home, "sub"))
        EngineFtp.write(web, [Account("u", "pw", home=home + "/", folders=[(rights("gplcmdri"), home + "/")])])
        ftp_port = web.port
        web.write(domains=[Domain("Default", home, paths=[Folder(home, {"Guest": "--d--il"}),
                                                          Folder(os.path.join(home, "sub"), {"Guest": "u-d--il"})])],
                  ftp_servers=[SERVER])
        web.start()
        before = sorted(os.listdir(home))
        ftp = RawClient(socket.create_connection(("127.0.0.1", ftp_port), timeout=15))
        ftp.reply()
        ftp.cmd("USER u")
        self.assertTrue(ftp.cmd("PASS pw").startswith("230"))
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        active = "PORT " + port_arg(listener.getsockname()[1])
        rows = [("PASV", None, "425 Cannot open data connection: Too many open files."),
                ("RETR f.bin", active, "451 Cannot RETR. Too many open files."),
                ("STOR new.bin", active, "451 Cannot STOR. Too many open files."),
                ("LIST", active, "451 Too many open files."),
                ("NLST", active, "451 Too many open files."),
                ("SIZE f.bin", None, "450 Too many open files.")]
        pages = ["/page.html", "/sub/"]
        webs = [web.http() for _ in pages + ["upload"]]
        for conn in webs:
            conn.connect()
        boundary = "bvboundary"
        upload = ('--%s\r\nContent-Disposition: form-data; name="upfile"; filename="up.txt"\r\n\r\nup\r\n--%s--\r\n'
                  % (boundary, boundary)).encode()
        # The engine's descriptor limit at 3 (0 to 2 are open for good): nothing can be opened.
        subprocess.run(["prlimit", "--pid", str(web.proc.pid), "--nofile=3:"], check=True)
        try:
            for command, before_it, expected in rows:
                with self.subTest(command=command):
                    if before_it:
                        self.assertTrue(ftp.cmd(before_it).startswith("200"))
                    self.assertEqual(ftp.cmd(command), expected)
            for conn, page in zip(webs, pages):
                with self.subTest(page=page):
                    conn.request("GET", page)
                    reply = conn.getresponse()
                    self.assertEqual((reply.status, b"short of resources" in reply.read()), (503, True))
            with self.subTest(page="upload"):
                webs[-1].request("POST", "/sub/", body=upload,
                                 headers={"Content-Type": "multipart/form-data; boundary=" + boundary})
                self.assertEqual(webs[-1].getresponse().status, 503)
        finally:
            subprocess.run(["prlimit", "--pid", str(web.proc.pid), "--nofile=1024:"], check=True)
        self.assertEqual(sorted(os.listdir(home)), before)
        self.assertEqual(os.listdir(os.path.join(home, "sub")), [])
        # The same with descriptors again, and a missing document is missing.
        self.assertTrue(ftp.cmd("PASV").startswith("227"))
        self.assertEqual(ftp.transfer("RETR f.bin"), ("226 File sent ok", b"x" * 1000))
        self.assertTrue(ftp.transfer("STOR new.bin", b"y")[0].startswith("226"))
        self.assertIn(b"f.bin", ftp.transfer("LIST")[1])
        self.assertEqual(ftp.cmd("SIZE f.bin"), "213 1000")
        ftp.close()
        self.assertEqual([web.get(p)[0] for p in pages + ["/missing.html"]], [200, 200, 404])
        conn = web.http()
        conn.request("POST", "/sub/", body=upload, headers={"Content-Type": "multipart/form-data; boundary=" + boundary})
        reply = conn.getresponse()
        self.assertEqual((reply.status, b"File Uploaded: up.txt" in reply.read()), (200, True))
        conn.close()
        self.assertEqual(os.listdir(os.path.join(home, "sub")), ["up.txt"])
        self.assertEqual(web.stop(), 0, web.output())

    def test_listener_survives_in_the_normal_build(self):
        if not shutil.which("prlimit"):
            self.skipTest("prlimit not installed")
        self.exhaust(None)

    def test_listener_survives_in_the_sanitizer_build(self):
        if not shutil.which("prlimit"):
            self.skipTest("prlimit not installed")
        binary = sanitizer_engine()
        if not binary:
            self.skipTest("no sanitizer build of the engine (scripts/test builds it)")
        self.exhaust(binary)


if __name__ == "__main__":
    unittest.main()
