"""Room at the connection limit of the real web server from downloads that stand still.
16 addresses each hold a download of a limit of 16 that took 200 KiB and stands still,
reopening whatever the server closes: a GET from another address every second is
refused while the downloads are within their rest, gets in within the rest and 10 s of
the crowd's last byte, and 8 of the next 10 get in too. An office behind one address
holds all 8 places of a limit of 8 with downloads that stand still: its own GET gets in
within the rest and 10 s of their last byte. Both engines side by side: about 140 s."""
import threading
import time
import unittest

from room_support import TRANSFER_REST, Crowd, Newcomers, wait_until
from test_web_slow_transfers import engine


def stalled_crowd(limit, sources, per_source, newcomer):
    """A crowd of downloads that took 200 KiB and stand still fills `limit` places, then
    GETs from `newcomer` every second: (the crowd's first and last byte, the newcomers'
    (asked, status), the engine's output)."""
    web = engine(limit)
    try:
        crowd = Crowd(web.port, sources, 200 * 1024, per_source=per_source)
        with crowd:
            if not wait_until(lambda: len(crowd.held) == limit, 60):
                raise AssertionError("the crowd holds %d places" % len(crowd.held))
            since, stood = crowd.last_byte, crowd.first_byte()
            with Newcomers(web.port, newcomer) as newcomers:
                first = lambda: newcomers.first_in(since)  # noqa: E731
                wait_until(lambda: first() is not None and len(newcomers.statuses_after(first(), 10)) == 10,
                           TRANSFER_REST + 40)
        return stood, since, newcomers.results, web.output()
    finally:
        web.stop()


class RoomFromDownloadsThatStandStill(unittest.TestCase):
    def test_downloads_standing_still_make_room_once_past_their_rest(self):
        runs = {"crowd": lambda: stalled_crowd(16, ["127.0.3.%d" % i for i in range(1, 17)], 1, "127.0.0.2"),
                "office": lambda: stalled_crowd(8, ["127.0.4.1"], 8, "127.0.4.1")}
        results = {}

        def run(key):
            try:
                results[key] = runs[key]()
            except Exception as err:  # noqa: BLE001 - reported below
                results[key] = err

        threads = [threading.Thread(target=run, args=(k,)) for k in runs]
        for t in threads:
            t.start()
        for t in threads:
            t.join(TRANSFER_REST + 120)
        for key in runs:
            with self.subTest(newcomer=key):
                r = results.get(key)
                self.assertIsInstance(r, tuple, r)
                stood, since, asked, output = r
                statuses = [(round(at - since, 1), s) for at, s in asked]
                first = next((at for at, s in asked if s == 200), None)
                self.assertIsNotNone(first, statuses)
                self.assertLess(first - since, TRANSFER_REST + 10, statuses)
                # Within their rest the downloads are in use: the newcomers are refused.
                early = [s for at, s in asked if at - stood < TRANSFER_REST - 5]
                self.assertTrue(early and set(early) == {503}, statuses)
                if key == "crowd":
                    later = [s for at, s in asked if at > first][:10]
                    self.assertGreaterEqual(later.count(200), 8, statuses)
                self.assertIn("whose client had moved no byte for %d s" % TRANSFER_REST, output)


if __name__ == "__main__":
    unittest.main()
