"""FTP downloads through the engine's shared file cache, against the real engine: hits
served from memory, a file changed behind the server seen once the entry is checked
again, the size limit and the eviction modes, the speed limit, MODE Z and restart
offsets on hits and misses, concurrent readers, and the file cache switched off."""
import os
import shutil
import sys
import threading
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import split_comma  # noqa: E402
from ftpcomp_support import cache_memory_files  # noqa: E402
from ftpserver_support import EngineFtp  # noqa: E402
from test_ftp_transfers import Raw, sha, user  # noqa: E402

LIMIT = 1 << 20  # the cache's size limit in these tests: 1 MiB
# An entry is checked against the disk again once 4 seconds have passed since its last check.
CHECKED_AFTER = 4.0
RECHECK_AFTER = CHECKED_AFTER + 0.5


def file_entries(e):
    """{file name: hit count} of the file entries the cache holds (administration view)."""
    kind, data = e.admin("GET_CACHE_DATA")
    assert kind == "GET_CACHE_DATA", (kind, data)
    out = {}
    for row in split_comma(data.get("cacheData", "")):
        key, _size, hits, is_folder = split_comma(row)
        if is_folder == "false":
            out[os.path.basename(key)] = int(hits)
    return out


def write(path, data):
    with open(path, "wb") as g:
        g.write(data)


class FileCacheTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        e = cls.e = EngineFtp()
        cls.bob = user(e, "bob", "secret")
        cls.slow = user(e, "slow", "s", down=400_000)
        e.write([cls.bob, cls.slow], main_data=[("FileCacheEnabled", 1), ("FileCacheMode", 1),
                                                 ("CacheSize", LIMIT >> 20)])
        e.start()

    @classmethod
    def tearDownClass(cls):
        cls.e.stop()
        shutil.rmtree(cls.e.cfg, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.e.admin("CLEAR_CACHE")[1].get("result"), "true")
        self.assertEqual(file_entries(self.e), {})

    def retr(self, name, who=("bob", "secret"), command=None):
        r = Raw(self.e, *who)
        r.cmd("TYPE I")
        first, final, data = r.download(command or "RETR " + name)
        r.close()
        self.assertEqual((first[:3], final), ("150", "226 File sent ok"), name)
        return data

    def test_second_download_is_served_from_memory_until_the_entry_is_checked_again(self):
        path = self.e.path("bob", "page.bin")
        old, new = os.urandom(200_000), os.urandom(200_000)
        write(path, old)
        # The entry is filled (and so last checked) between these two moments.
        filling = time.monotonic()
        self.assertEqual(sha(self.retr("page.bin")), sha(old))  # miss: filled while sent
        filled = time.monotonic()
        self.assertEqual(file_entries(self.e), {"page.bin": 0})
        self.assertEqual(sha(self.retr("page.bin")), sha(old))  # hit
        self.assertEqual(file_entries(self.e), {"page.bin": 1})
        # Changed behind the server's back: the entry is not checked again yet, so the
        # next download still comes from memory (the disk holds other bytes now).
        write(path, new)
        got = sha(self.retr("page.bin"))
        if time.monotonic() - filling >= CHECKED_AFTER:
            self.skipTest("the machine is too slow: the entry's check fell due before the change was asked for")
        self.assertEqual(got, sha(old))
        self.assertEqual(file_entries(self.e), {"page.bin": 2})
        # Once the check is due the change is seen: the new bytes are sent and cached.
        time.sleep(max(0.0, filled + RECHECK_AFTER - time.monotonic()))
        self.assertEqual(sha(self.retr("page.bin")), sha(new))
        self.assertEqual(file_entries(self.e), {"page.bin": 0})
        self.assertEqual(sha(self.retr("page.bin")), sha(new))
        self.assertEqual(file_entries(self.e), {"page.bin": 1})
        # A change made through the server drops the entry at once.
        r = Raw(self.e, "bob", "secret")
        self.assertEqual(r.upload("STOR page.bin", old)[1], "226 File received ok")
        r.close()
        self.assertEqual(sha(self.retr("page.bin")), sha(old))
        self.assertEqual(file_entries(self.e), {"page.bin": 0})

    def test_hits_and_misses_are_byte_exact_with_speed_limit_mode_z_and_rest(self):
        modez = lambda data: zlib.decompress(data)  # noqa: E731
        plain = lambda data: data  # noqa: E731
        # (account, file size, MODE Z, restart offset of the first download)
        cases = [(("bob", "secret"), 300_001, False, 0),
                 (("slow", "s"), 256 * 1024 + 7, False, 0),
                 (("bob", "secret"), 16 * 8192, True, 0),
                 (("bob", "secret"), 100_003, True, 0),
                 (("slow", "s"), 70_000, True, 0),
                 (("bob", "secret"), 300_001, False, 1000)]
        for i, (who, size, z, rest) in enumerate(cases):
            with self.subTest(case=i):
                name = "exact%d.bin" % i
                payload = os.urandom(size // 2) + b"q" * (size - size // 2)
                write(self.e.path(who[0], name), payload)
                r = Raw(self.e, *who)
                r.cmd("TYPE I")
                if z:
                    self.assertEqual(r.cmd("MODE Z"), "200 MODE Ok")
                decode = modez if z else plain
                got = []
                if rest:
                    # A resumed miss fills only the end: the next download fills the rest.
                    self.assertTrue(r.cmd("REST %d" % rest).startswith("350"))
                    first, final, data = r.download("RETR " + name)
                    self.assertEqual(sha(decode(data)), sha(payload[rest:]))
                for _ in range(3):
                    first, final, data = r.download("RETR " + name)
                    self.assertEqual(final, "226 File sent ok")
                    got.append(sha(decode(data)))
                if rest:  # and a resumed hit
                    self.assertTrue(r.cmd("REST %d" % rest).startswith("350"))
                    got.append(sha(decode(r.download("RETR " + name)[2])))
                r.close()
                self.assertEqual(got, [sha(payload)] * 3 + ([sha(payload[rest:])] if rest else []))
                # One miss, then hits.
                self.assertEqual(file_entries(self.e)[name], 3 if rest else 2)

    def test_size_limit_and_eviction_mode(self):
        # A file above the limit is never cached; it is still sent exactly.
        big = os.urandom(LIMIT + 1)
        write(self.e.path("bob", "big.bin"), big)
        for _ in range(2):
            self.assertEqual(sha(self.retr("big.bin")), sha(big))
        self.assertEqual(file_entries(self.e), {})
        sizes = {"x": 100_000, "y": 500_000, "z": 500_000}  # all three do not fit
        for name, size in sizes.items():
            write(self.e.path("bob", name), os.urandom(size))
        # (mode, downloads, what stays): 0 fewest hits, 1 oldest access, 2 smallest, 3 largest go first.
        cases = [(1, "xyz", {"y", "z"}), (3, "xyz", {"x", "z"}), (0, "xyz", {"x", "z"}),
                 (1, "xyxz", {"x", "z"}), (2, "xyxz", {"y", "z"}), (0, "yxyz", {"y", "z"})]
        try:
            for mode, order, stays in cases:
                with self.subTest(mode=mode, order=order):
                    kind, data = self.e.admin("SET_CACHE_OPTIONS", {
                        "directoryCacheEnabled": "true", "fileCacheEnabled": "true",
                        "cacheMode": mode, "cacheSize": LIMIT >> 20})
                    self.assertEqual(data.get("result"), "true", (kind, data))
                    self.e.admin("CLEAR_CACHE")
                    for name in order:
                        with open(self.e.path("bob", name), "rb") as g:
                            self.assertEqual(sha(self.retr(name)), sha(g.read()))
                    self.assertEqual(set(file_entries(self.e)), stays)
        finally:
            self.e.admin("SET_CACHE_OPTIONS", {"directoryCacheEnabled": "true", "fileCacheEnabled": "true",
                                               "cacheMode": 1, "cacheSize": LIMIT >> 20})

    def test_concurrent_downloads_of_one_file(self):
        payload = os.urandom(600_000)
        write(self.e.path("bob", "shared.bin"), payload)
        results = []

        def fetch():
            try:
                results.append(sha(self.retr("shared.bin")))
            except Exception as exc:  # reported below
                results.append(repr(exc))

        for _ in range(2):  # first round: misses side by side; second: hits
            threads = [threading.Thread(target=fetch) for _ in range(4)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(60)
        self.assertEqual(results, [sha(payload)] * 8)
        self.assertEqual(sha(self.retr("shared.bin")), sha(payload))
        self.assertGreaterEqual(file_entries(self.e)["shared.bin"], 1)


class LaggingReaderTest(unittest.TestCase):
    """Downloads larger than the socket takes at once, to a reader that lags: a fill, a
    hit and a file too large for the cache (read from the disk) each stop whenever the
    socket is full and go on from the first byte not taken."""

    def test_lagging_reader_gets_every_byte_of_fills_hits_and_disk_reads(self):
        e = EngineFtp()
        bob = user(e, "bob", "secret")
        e.write([bob], main_data=[("FileCacheEnabled", 1), ("FileCacheMode", 1), ("CacheSize", 16)])
        e.start()
        try:
            fits, big = os.urandom(12 << 20), os.urandom(24 << 20)
            write(e.path("bob", "fits.bin"), fits)
            write(e.path("bob", "big.bin"), big)
            r = Raw(e, "bob", "secret")
            r.cmd("TYPE I")
            for name, payload, hits in (("fits.bin", fits, 0), ("fits.bin", fits, 1), ("big.bin", big, 1)):
                d = r.pasv()
                self.assertTrue(r.cmd("RETR " + name).startswith("150"))
                chunks = []
                for i in range(40):  # lag at first, so the socket fills again and again
                    chunks.append(d.recv(65536))
                    time.sleep(0.01)
                while True:
                    b = d.recv(1 << 20)
                    if not b:
                        break
                    chunks.append(b)
                d.close()
                self.assertEqual(r.r.reply(), "226 File sent ok")
                self.assertEqual(sha(b"".join(chunks)), sha(payload), name)
                self.assertEqual(file_entries(e), {"fits.bin": hits})  # big.bin is never kept
            r.close()
        finally:
            e.stop()
            shutil.rmtree(e.cfg, ignore_errors=True)


class DescriptorLimitTest(unittest.TestCase):
    """Cache entries held in memory files take descriptors: under a low descriptor limit
    the entries past a quarter of it live on the heap, every download stays byte-exact
    from disk, fill and hit alike, and sessions still connect."""

    def test_many_entries_under_a_low_descriptor_limit(self):
        e = EngineFtp()
        bob = user(e, "bob", "secret")
        e.write([bob], main_data=[("FileCacheEnabled", 1), ("FileCacheMode", 1), ("CacheSize", 64)])
        e.start(wrap=("prlimit", "--nofile=256:256"))
        try:
            names = ["f%02d.bin" % i for i in range(80)]  # 80 entries of 70 kB: 64 fit in memory files
            payloads = {n: os.urandom(70_000) for n in names}
            for n in names:
                write(e.path("bob", n), payloads[n])
            sessions = [Raw(e, "bob", "secret") for _ in range(8)]
            for r in sessions:
                r.cmd("TYPE I")
            for rounds in (0, 1):  # fills, then hits
                for i, n in enumerate(names):
                    got = sessions[i % len(sessions)].download("RETR " + n)[2]
                    self.assertEqual(sha(got), sha(payloads[n]), (rounds, n))
            self.assertEqual(file_entries(e), {n: 1 for n in names})
            for r in sessions:
                r.close()
            self.assertEqual(cache_memory_files(e.proc.pid), 64)
        finally:
            e.stop()
            shutil.rmtree(e.cfg, ignore_errors=True)


class FileCacheOffTest(unittest.TestCase):
    """With the file cache switched off every download reads the disk and nothing is kept."""

    def test_downloads_read_the_disk(self):
        e = EngineFtp()
        bob = user(e, "bob", "secret")
        e.write([bob], main_data=[("FileCacheEnabled", 0)])
        e.start()
        try:
            path = e.path("bob", "page.bin")
            for z in (False, True):
                old, new = os.urandom(200_000), os.urandom(200_000)
                write(path, old)
                r = Raw(e, "bob", "secret")
                r.cmd("TYPE I")
                if z:
                    r.cmd("MODE Z")
                decode = zlib.decompress if z else (lambda d: d)
                self.assertEqual(sha(decode(r.download("RETR page.bin")[2])), sha(old))
                write(path, new)
                self.assertEqual(sha(decode(r.download("RETR page.bin")[2])), sha(new))
                r.close()
            self.assertEqual(file_entries(e), {})
        finally:
            e.stop()
            shutil.rmtree(e.cfg, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
