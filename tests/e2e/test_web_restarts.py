"""Starts and restarts of the real engine's web server: a port taken by another program
is said on standard error ("not started: cannot listen ...") and the server counts as
stopped (its RESTART answers false) until the port is free again; an engine restarted
right after serving keep-alive clients that are still connected finds its web server
and its endpoint listening again."""
import http.client
import os
import socket
import unittest

from ftpcomp_support import wait_for
from webserver_support import SERVER, Domain, EngineWeb


def admin(web, rtype, **fields):
    return web.admin(rtype, fields)


class WebRestarts(unittest.TestCase):
    def make(self):
        web = EngineWeb()
        home = web.folder("www")
        with open(os.path.join(home, "a.txt"), "wb") as f:
            f.write(b"served")
        web.write(domains=[Domain("Default", home)])
        self.addCleanup(web.stop)  # an engine left by a failed check stops too
        return web

    def test_port_taken_is_said_and_the_server_counts_as_stopped(self):
        web = self.make()
        blocker = socket.socket()
        blocker.bind(("127.0.0.1", web.port))
        blocker.listen(1)
        try:
            web.start()  # the port answers: the blocker's
            line = 'web server "%s" not started: cannot listen on 127.0.0.1:%d' % (SERVER, web.port)
            self.assertTrue(wait_for(lambda: line in web.output()), web.output())
            self.assertTrue(wait_for(lambda: admin(web, "HTTP_SERVER_ACTIVE", serverName=SERVER)[0] is not None))
            self.assertEqual(admin(web, "HTTP_SERVER_ACTIVE", serverName=SERVER)[1].get("result"), "false")
            self.assertEqual(admin(web, "RESTART_HTTP_SERVER", serverName=SERVER)[1].get("result"), "false")
            self.assertEqual(web.output().count(line), 2, web.output())
            self.assertEqual(admin(web, "GET_HTTP_STATUS", serverName=SERVER)[1].get("serverRunning"), "false")
        finally:
            blocker.close()
        try:
            self.assertEqual(admin(web, "RESTART_HTTP_SERVER", serverName=SERVER)[1].get("result"), "true")
            self.assertEqual(web.get("/a.txt")[2], b"served")
        finally:
            self.assertEqual(web.stop(), 0, web.output())

    def test_restart_right_after_keep_alive_clients(self):
        web = self.make()
        web.start()
        clients = []
        try:
            for i in range(40):
                c = http.client.HTTPConnection("127.0.0.1", web.port, timeout=10)
                c.request("GET", "/a.txt", headers={"Connection": "Keep-Alive" if i % 2 else "close"})
                self.assertEqual(c.getresponse().read(), b"served")
                clients.append(c)
            # The keep-alive clients stay connected while the engine stops, and the server
            # closed the others first: the server's ends of both linger on the port.
            self.assertEqual(web.stop(), 0, web.output())
            web.start()  # a new run, with an output of its own
            self.assertEqual(web.get("/a.txt")[2], b"served")
            self.assertEqual(admin(web, "HTTP_SERVER_ACTIVE", serverName=SERVER)[1].get("result"), "true")
            self.assertNotIn("not started", web.output())
        finally:
            for c in clients:
                c.close()
            self.assertEqual(web.stop(), 0, web.output())


if __name__ == "__main__":
    unittest.main()
