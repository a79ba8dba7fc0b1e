"""Read time-outs of the real web server: a head that stops half-way and a head that
trickles in byte by byte are both closed once the head time-out has passed, while the
server goes on serving; an idle keep-alive connection of an account without an idle
time-out stays open. An answer the client stops taking is idle: it is closed after the
account's idle time-out, while one the client takes slowly goes on."""
import os
import socket
import threading
import time
import unittest

from webserver_support import Account, Domain, EngineWeb

HEAD_TIMEOUT = 10  # seconds, and the server's sweep runs every 3 s


def closed_after(s, limit):
    """Seconds until the peer closed, or None when it did not within limit."""
    start = time.time()
    s.settimeout(0.5)
    while time.time() - start < limit:
        try:
            if s.recv(4096) == b"":
                return time.time() - start
        except socket.timeout:
            continue
        except ConnectionResetError:
            return time.time() - start
    return None


class WebTimeouts(unittest.TestCase):
    def test_slow_heads_are_closed(self):
        web = EngineWeb()
        home = web.folder("www")
        with open(os.path.join(home, "a.txt"), "wb") as f:
            f.write(b"a")
        web.write(domains=[Domain("Default", home)])
        web.start()
        try:
            half = socket.create_connection(("127.0.0.1", web.port))
            half.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\n")
            drip = socket.create_connection(("127.0.0.1", web.port))
            idle = socket.create_connection(("127.0.0.1", web.port))
            idle.sendall(b"GET /a.txt HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n")
            self.assertIn(b"200 OK", idle.recv(4096))
            stop = threading.Event()

            def trickle():
                for b in b"GET /a.txt HTTP/1.1\r\nHost: h\r\nX-Slow: " + b"y" * 100:
                    if stop.is_set():
                        return
                    try:
                        drip.send(bytes([b]))
                    except OSError:
                        return
                    time.sleep(0.5)

            t = threading.Thread(target=trickle)
            t.start()
            self.assertEqual(web.get("/a.txt")[2], b"a")  # served meanwhile
            results = {}
            waiters = [threading.Thread(target=lambda n=n, s=s: results.__setitem__(n, closed_after(s, 20)))
                       for n, s in (("half", half), ("drip", drip))]
            for w in waiters:
                w.start()
            for w in waiters:
                w.join()
            stop.set()
            t.join()
            for name in ("half", "drip"):
                self.assertIsNotNone(results[name], name)
                self.assertLess(results[name], HEAD_TIMEOUT + 6, name)
            # The kept-alive connection (Guest's idle time-out is 0) is still there.
            idle.sendall(b"GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n")
            self.assertIn(b"200 OK", idle.recv(4096))
            for s in (half, drip, idle):
                s.close()
        finally:
            self.assertEqual(web.stop(), 0)

    def test_an_answer_the_client_stops_taking_is_idle(self):
        web = EngineWeb()
        home = web.folder("www")
        size = 64 << 20
        with open(os.path.join(home, "large.bin"), "wb") as f:
            f.truncate(size)
        web.write(domains=[Domain("Default", home, users=[Account("Guest", idle=2)])])
        web.start()
        request = b"GET /large.bin HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n"

        def opened():
            s = socket.socket()
            s.connect(("127.0.0.1", web.port))
            s.sendall(request)
            return s

        try:
            stalled, slow = opened(), opened()
            # The slow reader takes 16 KiB every 0.1 s (far less than fills the server's
            # socket buffer between two sweeps) for four idle time-outs and more.
            slow_got = 0
            until = time.time() + 10
            while time.time() < until:
                slow.settimeout(5)
                chunk = slow.recv(16384)
                self.assertTrue(chunk, "the slow reader was closed after %d bytes" % slow_got)
                slow_got += len(chunk)
                time.sleep(0.1)
            # Whatever the server had queued before a close would still arrive: taken at
            # full speed now, the answer must go on well past that.
            slow.settimeout(10)
            while slow_got < size // 2:
                chunk = slow.recv(1 << 20)
                self.assertTrue(chunk, "the slow reader was closed after %d bytes" % slow_got)
                slow_got += len(chunk)
            # The other took nothing for as long: what is left for it ends before the file.
            stalled.settimeout(10)
            stalled_got = 0
            while True:
                chunk = stalled.recv(1 << 20)
                if not chunk:
                    break
                stalled_got += len(chunk)
            self.assertLess(stalled_got, size // 2)
            for s in (stalled, slow):
                s.close()
        finally:
            self.assertEqual(web.stop(), 0)


if __name__ == "__main__":
    unittest.main()
