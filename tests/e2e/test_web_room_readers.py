"""Readers at a full web server: no download is cut because its client reads slowly.
Beside each of three crowds that fill the limit of 40 (an engine each, side by side): (a)
downloads that took 200 KiB and stand still, (b) downloads never read, (c) downloads read
as a trickle of 512 bytes a second, each reopened when the server closes it, and a GET
from another address every second, readers take their downloads at their pace: `curl
--limit-rate` 2k (more than 3 minutes), 5k, 20k and 50k and a steady reader (5,120 bytes
every 0.1 s), each alone on its address and four of each from one office address. Every
download arrives whole; the newcomers are refused while nothing is surely unused, and
beside the standing crowd get in once its downloads have moved no byte for the rest.
About 200 s."""
import shutil
import tempfile
import threading
import time
import unittest

from room_support import READ_SECONDS, READERS, TRANSFER_REST, Crowd, Newcomers, Reader, wait_until, write_reader_files
from test_web_slow_transfers import engine

LIMIT = 40
OFFICE = "127.0.0.9"
SOLO = {kind: "127.0.0.%d" % (11 + i) for i, kind in enumerate(READERS)}
CROWDS = {"standing": dict(take=200 * 1024), "unread": dict(take=0), "trickle": dict(take=64 * 1024, trickle=512)}


def readers_beside(crowd_kind):
    """One engine: the readers, then the crowd of `crowd_kind` (8 addresses, 3 downloads
    each: more than the places left), then the newcomers until the readers end:
    {"readers": {(kind, source, n): result}, "sums": {kind: (size, sha256)}, "newcomers":
    [(asked, status)], "crowd since": when the crowd's last download took its bytes,
    "crowd lost": the crowd's downloads the server closed or refused}."""
    web = engine(LIMIT)
    folder = tempfile.mkdtemp(prefix="readers-")
    try:
        home = web.folder("www")
        sums = write_reader_files(home)
        readers = [Reader(web.port, kind, SOLO[kind], folder) for kind in READERS]
        readers += [Reader(web.port, kind, OFFICE, folder) for kind in READERS for _ in range(4)]
        for r in readers:
            r.start()
        if not all(r.started.wait(60) for r in readers):
            raise AssertionError("a reader never began")
        crowd = Crowd(web.port, ["127.0.3.%d" % i for i in range(1, 9)], per_source=3, **CROWDS[crowd_kind])
        newcomers = Newcomers(web.port, "127.0.0.2")
        with crowd, newcomers:
            # The crowd has filled the limit once a newcomer is refused.
            wait_until(lambda: any(s == 503 for _, s in newcomers.results), 60)
            since = crowd.last_byte
            for r in readers:
                r.join(READ_SECONDS * 3)
        return {"readers": {(r.kind, r.source, i): r.result for i, r in enumerate(readers)}, "sums": sums,
                "newcomers": newcomers.results, "crowd since": since, "crowd lost": crowd.lost,
                "output": web.output()}
    finally:
        shutil.rmtree(folder, True)
        web.stop()


class ReadersAtAFullServer(unittest.TestCase):
    def test_no_reader_is_cut_beside_a_crowd_that_fills_the_limit(self):
        results = {}

        def run(kind):
            try:
                results[kind] = readers_beside(kind)
            except Exception as err:  # noqa: BLE001 - reported below
                results[kind] = err

        threads = [threading.Thread(target=run, args=(k,)) for k in CROWDS]
        for t in threads:
            t.start()
        for t in threads:
            t.join(READ_SECONDS * 4)
        for kind in CROWDS:
            with self.subTest(crowd=kind):
                r = results.get(kind)
                self.assertIsInstance(r, dict, r)
                cut = {key: got for key, got in r["readers"].items()
                       if got != (200,) + r["sums"][key[0]]}
                self.assertEqual(cut, {}, "readers cut (status, bytes, sha256): crowd lost %d\n%s" %
                                 (r["crowd lost"], r["output"][-3000:]))
                statuses = [s for _, s in r["newcomers"]]
                self.assertIn(503, statuses, "the crowd filled the limit")
                if kind == "standing":
                    # Its downloads stand still from its last byte on: room once past the rest.
                    first = next((at for at, s in r["newcomers"] if s == 200 and at > r["crowd since"]), None)
                    self.assertIsNotNone(first, statuses)
                    self.assertLess(first - r["crowd since"], TRANSFER_REST + 10, statuses)

if __name__ == "__main__":
    unittest.main()
