"""Read time-outs of the real web server: a head that stops half-way and a head that
trickles in byte by byte are both closed once the head time-out has passed, while the
server goes on serving; an idle keep-alive connection of an account without an idle
time-out stays open."""
import os
import socket
import threading
import time
import unittest

from webserver_support import Domain, EngineWeb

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


if __name__ == "__main__":
    unittest.main()
