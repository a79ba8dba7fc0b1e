"""Room at the connection limit of the real FTP server from transfers that stand still.
16 sessions from 16 addresses, logged in with one shared account, hold a limit of 16:
one has sent 64 KiB of an upload and sends nothing more, the others each began a passive
RETR of a large file and never read its data connection. Logins from another address,
each kept, come every second: refused while the transfers are within their rest ("421
Too many users connected."), then one gets in within the rest and 10 s of the crowd's
last byte, and 8 of the next 10 too. A session closed for room has its transfer end with
an error reply (the upload is never reported stored), then "421 No data moved for too
long: ...", and its data connection is closed. About 140 s."""
import os
import shutil
import socket
import threading
import time
import unittest

from ftpserver_support import Account, EngineFtp, RawClient, rights
from room_support import TRANSFER_REST

LIMIT = 16
STALLED_REPLY = "421 No data moved for too long: the session makes room for another."


def session(port, source):
    """A control connection from `source` logged in as guest."""
    c = RawClient(socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0)))
    assert c.reply().startswith("220")
    c.cmd("USER guest")
    reply = c.cmd("PASS guest")
    if not reply.startswith("230"):
        c.close()
        raise ConnectionRefusedError(reply)
    return c


def replies_until_closed(c, timeout=30):
    """The replies a control connection gets until the server closes it (or none comes
    for `timeout` seconds): (replies, closed)."""
    out = []
    c.sock.settimeout(timeout)
    try:
        while True:
            out.append(c.reply())
    except EOFError:
        return out, True
    except socket.timeout:
        return out, False
    except OSError:
        return out, True


class RoomFromTransfersThatStandStill(unittest.TestCase):
    def test_transfers_standing_still_make_room_once_past_their_rest(self):
        e = EngineFtp()
        self.addCleanup(shutil.rmtree, e.cfg, True)
        home = e.path("guest") + "/"
        os.makedirs(home)
        with open(os.path.join(home, "large.bin"), "wb") as f:
            f.truncate(256 << 20)
        e.write([Account("guest", "guest", home=home, folders=[(rights("gpl"), home)])],
                server_data=[("MaximumNumberOfConnections65", LIMIT)])
        e.start()
        self.addCleanup(e.stop)
        crowd, data = [], []
        try:
            # The upload that stands still first: its last byte is the crowd's first.
            up = session(e.port, "127.0.6.1")
            d = up.pasv()
            self.assertTrue(up.cmd("STOR half.bin").startswith("150"))
            d.sendall(os.urandom(64 << 10))
            stood = time.monotonic()
            crowd.append(up)
            data.append(d)
            for i in range(2, LIMIT + 1):
                c = session(e.port, "127.0.6.%d" % i)
                d = c.pasv()
                d.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
                self.assertTrue(c.cmd("RETR large.bin").startswith("150"))
                crowd.append(c)
                data.append(d)
            since = time.monotonic()  # the last RETR's first window comes at once
            logins, held = [], []

            def newcomers():
                while len([s for _, s in logins if s]) < 11 and time.monotonic() - since < TRANSFER_REST + 40:
                    asked = time.monotonic()
                    try:
                        held.append(session(e.port, "127.0.0.30"))
                        logins.append((asked, True))
                    except (ConnectionRefusedError, EOFError, OSError, AssertionError):
                        logins.append((asked, False))
                    time.sleep(max(0.0, asked + 1 - time.monotonic()))

            t = threading.Thread(target=newcomers)
            t.start()
            t.join(TRANSFER_REST + 60)
            tried = [(round(at - since, 1), ok) for at, ok in logins]
            first = next((at for at, ok in logins if ok), None)
            self.assertIsNotNone(first, tried)
            self.assertLess(first - since, TRANSFER_REST + 10, tried)
            early = [ok for at, ok in logins if at - stood < TRANSFER_REST - 5]
            self.assertTrue(early and not any(early), tried)
            later = [ok for at, ok in logins if at > first][:10]
            self.assertGreaterEqual(later.count(True), 8, tried)
            # The upload's session: its transfer ends unstored, then the 421.
            replies, closed = replies_until_closed(crowd[0])
            self.assertEqual(([r[:3] for r in replies], closed), (["426", "421"], True), replies)
            self.assertEqual(replies[1], STALLED_REPLY)
            # The downloads' sessions closed for room: the same, their data connections cut.
            gone = 0
            for c, d in zip(crowd[1:], data[1:]):
                replies, closed = replies_until_closed(c, 0.5)
                if not closed:
                    continue
                gone += 1
                self.assertEqual([r[:3] for r in replies], ["426", "421"], replies)
                self.assertEqual(replies[1], STALLED_REPLY)
                d.settimeout(30)
                try:
                    while d.recv(1 << 20):
                        pass
                except OSError:
                    pass  # reset: the data connection was cut
            self.assertGreaterEqual(gone, 5, "the downloads' sessions closed for room")
            for c in held:
                c.close()
        finally:
            for s in data:
                s.close()
            for c in crowd:
                c.close()
        self.assertIn("whose client had moved no byte for %d s" % TRANSFER_REST, e.output())


if __name__ == "__main__":
    unittest.main()
