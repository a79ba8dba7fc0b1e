"""Limits of the real web server: the connection limit (503 before any worker), the
request limits of an account and an address (503 page), the download rate, the
upload/download ratio, the IP rule (closed without an answer, logged 403), and an
orderly stop with 200 keep-alive connections open."""
import base64
import os
import socket
import time
import unittest

from webserver_support import Account, Domain, EngineWeb, Folder, w3c_rows


class WebLimits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.web = web = EngineWeb()
        home = cls.home = web.folder("www")
        with open(os.path.join(home, "big.bin"), "wb") as f:
            f.write(os.urandom(300000))
        for n in (99, 150):
            with open(os.path.join(home, "f%d.bin" % n), "wb") as f:
                f.write(b"r" * n)
        users = [Account("Guest", max_ip=1, max_download=150000),
                 Account("saver", "pw", ratio=1, upload_bytes=100)]
        web.write(domains=[Domain("Default", home, users=users,
                                  paths=[Folder(home, {"Guest": "--d--il", "saver": "--d--il"})])],
                  connections=250)
        web.start()

    @classmethod
    def tearDownClass(cls):
        assert cls.web.stop() == 0, cls.web.output()

    def test_request_limit_and_rate(self):
        a = socket.create_connection(("127.0.0.1", self.web.port), timeout=10)
        started = time.time()
        a.sendall(b"GET /big.bin HTTP/1.0\r\n\r\n")
        a.recv(100)  # the paced answer is under way: one request of Guest from this address runs
        status, h, body = self.web.get("/f99.bin")
        self.assertEqual(status, 503)
        self.assertEqual(len(body), 513)
        self.assertIn(b"503 Not Allowed Now", body)
        got = 100
        while True:
            chunk = a.recv(65536)
            if not chunk:
                break
            got += len(chunk)
        a.close()
        elapsed = time.time() - started
        self.assertGreater(got, 300000)
        self.assertGreater(elapsed, 1.2)  # 300 kB at 150 kB/s
        self.assertLess(elapsed, 6)
        self.assertEqual(self.web.get("/f99.bin")[0], 200)  # the count was given back

    def test_ratio_credit(self):
        auth = {"Authorization": "Basic " + base64.b64encode(b"saver:pw").decode()}
        status, h, _ = self.web.get("/f150.bin", auth)
        self.assertEqual((status, h.get("location")), (302, "http://127.0.0.1:%d/" % self.web.port))
        self.assertEqual(self.web.get("/f99.bin", auth)[0], 200)

    def test_stop_with_200_keep_alive_connections(self):
        web = EngineWeb()
        home = web.folder("www")
        with open(os.path.join(home, "x.bin"), "wb") as f:
            f.write(os.urandom(1 << 20))
        web.write(domains=[Domain("Default", home)], connections=300)
        web.start()
        socks = []
        try:
            for i in range(200):
                s = socket.create_connection(("127.0.0.1", web.port), timeout=10)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.sendall(b"GET /x.bin HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n")
                socks.append(s)
            time.sleep(0.5)
            started = time.time()
            self.assertEqual(web.stop(), 0, web.output())
            self.assertLess(time.time() - started, 10)
        finally:
            for s in socks:
                s.close()


class WebAddressRule(unittest.TestCase):
    def test_refused_address_is_closed_and_logged(self):
        web = EngineWeb()
        home = web.folder("www")
        with open(os.path.join(home, "x.txt"), "wb") as f:
            f.write(b"x")
        log = os.path.join(web.cfg, "w3c.log")
        settings = {"IPListMode": 1, "IPListCount": 1, "IPListData0": "127.000.000.001",
                    "HTTPLogMode": 2, "FileLoggingEnabled": 1, "HTTPLogFileELFF": log}
        web.write(domains=[Domain("Default", home, settings=settings)])
        web.start()
        try:
            self.assertEqual(web.raw(b"GET /x.txt HTTP/1.0\r\n\r\n"), b"")
        finally:
            self.assertEqual(web.stop(), 0)
        rows = w3c_rows(log)
        self.assertEqual([(r["cs-method"], r["sc-status"]) for r in rows], [("-", "403")])


if __name__ == "__main__":
    unittest.main()
