"""A burst of clients against the real web server: connections opened all at once are
spread over the server's threads, and every one of them is answered, keep-alive and
Connection: close alike, with the whole document, twice on each kept connection."""
import os
import socket
import unittest

from test_web_shared_workers import read_answer
from webserver_support import Domain, EngineWeb, Folder

BODY = bytes(range(256)) * 4  # 1 KiB


class BurstOfConnections(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.web = web = EngineWeb()
        home = web.folder("www")
        with open(os.path.join(home, "one.bin"), "wb") as f:
            f.write(BODY)
        web.write(domains=[Domain("Default", home, paths=[Folder(home, {"Guest": "--d--il"})])], connections=400)
        web.start()

    @classmethod
    def tearDownClass(cls):
        assert cls.web.stop() == 0, cls.web.output()

    def burst(self, count, connection):
        socks = [socket.create_connection(("127.0.0.1", self.web.port), timeout=30) for _ in range(count)]
        try:
            request = ("GET /one.bin HTTP/1.1\r\nHost: x\r\nConnection: %s\r\n\r\n" % connection).encode()
            rounds = 2 if connection == "Keep-Alive" else 1
            for _ in range(rounds):
                for s in socks:
                    s.sendall(request)
                for i, s in enumerate(socks):
                    status, _, body = read_answer(s)
                    self.assertEqual((i, status, body), (i, 200, BODY))
        finally:
            for s in socks:
                s.close()

    def test_every_connection_of_a_burst_is_answered(self):
        for connection in ("Keep-Alive", "close"):
            with self.subTest(connection=connection):
                self.burst(200, connection)


if __name__ == "__main__":
    unittest.main()
