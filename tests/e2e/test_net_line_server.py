"""The socket suite's listeners end to end: a test-only line server on the
single-threaded listener and on the multi-threaded listener with 8 workers,
driven over loopback with plain Python sockets."""

import os
import select
import shutil
import socket
import subprocess
import threading
import time
import unittest

BIN = os.path.join(os.environ.get("BV_TEST_BIN_DIR", "build/tests"), "net_line_server")


class LineServer:
    """Starts net_line_server, collects its event lines, stops it on close()."""

    def __init__(self, *args, prefix=()):
        self.proc = subprocess.Popen(list(prefix) + [BIN] + [str(a) for a in args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.events = []
        self.cond = threading.Condition()
        first = self.proc.stdout.readline().split()
        if len(first) != 2 or first[0] != "PORT":
            raise RuntimeError("server did not start: %r %s" % (first, self.proc.stderr.read()))
        self.port = int(first[1])
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.events.append(line.rstrip("\n"))
                self.cond.notify_all()

    def wait_for(self, pred, timeout=20):
        end = time.time() + timeout
        with self.cond:
            while not pred(self.events):
                left = end - time.time()
                if left <= 0:
                    return False
                self.cond.wait(left)
            return True

    def lines(self, word):
        with self.cond:
            return [e.split() for e in self.events if e.startswith(word + " ")]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(5)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode


def connect(port, timeout=10):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    return s, s.makefile("rb")


def shut(s, f):
    """Closes the connection for real (a makefile object keeps the socket open)."""
    f.close()
    s.close()


def read_line(f):
    return f.readline().decode("latin-1")


class ListenerCases:
    """Cases shared by both listeners; subclasses give the server arguments."""
    ARGS = ()

    def start(self, *extra, prefix=()):
        srv = LineServer(*(tuple(self.ARGS) + extra), prefix=prefix)
        self.addCleanup(srv.stop)
        return srv

    def test_banner_and_too_busy_banner(self):
        srv = self.start("--max-clients", 2, "--banner", "Hello there")
        a, fa = connect(srv.port)
        b, fb = connect(srv.port)
        self.assertEqual(read_line(fa), "Hello there\r\n")
        self.assertEqual(read_line(fb), "Hello there\r\n")
        c, fc = connect(srv.port)
        self.assertEqual(read_line(fc), "Sorry, too many clients\r\n")
        self.assertEqual(fc.read(), b"")  # then an orderly close, no reset
        shut(c, fc)
        a.sendall(b"ping\r\n")
        self.assertEqual(read_line(fa), "ECHO ping\r\n")  # the others are unaffected
        shut(a, fa)
        shut(b, fb)

    def test_terminator_split_and_two_lines_in_one_read(self):
        srv = self.start()
        s, f = connect(srv.port)
        read_line(f)
        s.sendall(b"AB\r")
        time.sleep(0.05)
        s.sendall(b"\nCD\r\nEF\r\n")
        self.assertEqual(read_line(f), "ECHO AB\r\n")
        self.assertEqual(read_line(f), "ECHO CD\r\n")
        self.assertEqual(read_line(f), "ECHO EF\r\n")
        s.sendall(b"QUIT\r\n")
        self.assertEqual(read_line(f), "BYE\r\n")
        self.assertEqual(f.read(), b"")
        shut(s, f)

    def test_over_long_line_is_dropped_with_its_tail(self):
        srv = self.start()
        s, f = connect(srv.port)
        read_line(f)
        s.sendall(b"A" * 70000 + b"TAIL\r\nafter\r\n")
        self.assertEqual(read_line(f), "ECHO after\r\n")
        self.assertTrue(srv.wait_for(lambda ev: any(e.startswith("LIMIT ") for e in ev)))
        limit = srv.lines("LIMIT")
        self.assertEqual(len(limit), 1)
        self.assertGreater(int(limit[0][2]), 65536)
        shut(s, f)

    def test_reset_gives_exactly_one_close_event(self):
        srv = self.start()
        s, f = connect(srv.port)
        read_line(f)
        s.sendall(b"NAME\r\n")
        name = read_line(f).split()[1]
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        shut(s, f)
        self.assertTrue(srv.wait_for(lambda ev: ("FREED " + name + " 1") in ev))
        time.sleep(0.2)
        closed = [e for e in srv.lines("CLOSED") if e[1] == name]
        self.assertEqual(closed, [["CLOSED", name, "10054"]])
        disc = [e for e in srv.lines("DISCONNECT") if e[1] == name]
        self.assertEqual(disc, [["DISCONNECT", name, "10054", "1"]])

    def test_stop_with_live_clients_is_orderly(self):
        srv = self.start()
        socks = [connect(srv.port) for _ in range(5)]
        for s, f in socks:
            read_line(f)
        self.assertEqual(srv.stop(), 0)
        stopped = srv.lines("STOPPED")
        self.assertEqual(len(stopped), 1, srv.events)
        fields = dict(kv.split("=") for kv in stopped[0][1:])
        self.assertEqual(fields["created"], "5")
        self.assertEqual(fields["freed"], "5")
        self.assertEqual(fields.get("left", "0"), "0")
        for s, f in socks:
            self.assertEqual(f.read(), b"")  # closed by the server
            shut(s, f)

    def test_listener_survives_running_out_of_descriptors(self):
        if not shutil.which("prlimit"):
            self.skipTest("prlimit not installed")
        srv = self.start("--backlog", 256, prefix=("prlimit", "--nofile=64"))

        def banners(socks, timeout):
            """Sockets among socks that received the full banner within timeout."""
            want = b"Welcome to TcpSrv\r\n"
            data = {s: b"" for s in socks}
            end = time.time() + timeout
            pending = list(socks)
            while pending and time.time() < end:
                ready, _, _ = select.select(pending, [], [], max(0, end - time.time()))
                for s in ready:
                    chunk = s.recv(64)
                    data[s] += chunk
                    if not chunk or len(data[s]) >= len(want):
                        pending.remove(s)
            return [s for s in socks if data[s] == want]

        # Far more connections than descriptors: the later ones wait in the backlog.
        held = [socket.create_connection(("127.0.0.1", srv.port), timeout=10) for _ in range(90)]
        self.addCleanup(lambda: [s.close() for s in held])
        served = banners(held, 2)
        self.assertGreater(len(served), 10)
        self.assertLess(len(served), 90)
        # The listener stops while a few descriptors are left for the rest of the process.
        self.assertTrue(srv.wait_for(lambda ev: any("descriptors left" in e for e in ev)))
        waiting = [s for s in held if s not in served]
        # As descriptors free up, the waiting connections are accepted and served,
        # as many at a time as there are descriptors.
        for _ in range(5):
            for s in served:
                s.close()
            if not waiting:
                break
            served = banners(waiting, 15)
            self.assertTrue(served, "no waiting connection was served")
            waiting = [s for s in waiting if s not in served]
        self.assertEqual(waiting, [])
        fresh = socket.create_connection(("127.0.0.1", srv.port), timeout=10)
        self.assertEqual(len(banners([fresh], 10)), 1)
        fresh.close()


class SingleThreadListenerTest(ListenerCases, unittest.TestCase):
    ARGS = ()


class MultiThreadListenerTest(ListenerCases, unittest.TestCase):
    ARGS = ("--mt", 8)

    def test_200_concurrent_clients_over_8_workers(self):
        srv = self.start()
        clients = []
        for _ in range(200):
            clients.append(connect(srv.port))
        names = set()
        for s, f in clients:
            self.assertEqual(read_line(f), "Welcome to TcpSrv\r\n")
            s.sendall(b"NAME\r\n")
            names.add(read_line(f).split()[1])
        self.assertEqual(len(names), 200)  # unique names
        for s, f in clients:
            shut(s, f)
        self.assertTrue(srv.wait_for(lambda ev: sum(e.startswith("FREED ") for e in ev) == 200))
        freed = srv.lines("FREED")
        self.assertEqual({e[1] for e in freed}, names)
        self.assertTrue(all(e[2] == "1" for e in freed))  # each freed on its own worker
        disc = srv.lines("DISCONNECT")
        self.assertEqual(len(disc), 200)
        self.assertTrue(all(e[3] == "1" for e in disc))  # disconnect event on the worker

    def test_too_busy_under_concurrency(self):
        srv = self.start("--max-clients", 10)
        clients = [connect(srv.port) for _ in range(30)]
        banners = [read_line(f) for s, f in clients]
        # Workers list new clients concurrently and a refused client counts until
        # it is freed: at most 10 are served, every other one gets the too-busy banner.
        served = banners.count("Welcome to TcpSrv\r\n")
        self.assertLessEqual(served, 10)
        self.assertGreaterEqual(served, 1)
        self.assertEqual(served + banners.count("Sorry, too many clients\r\n"), 30)
        for s, f in clients:
            shut(s, f)


if __name__ == "__main__":
    unittest.main()
