"""Uploads that fail say so and leave nothing behind, on the real web and FTP servers:
ten uploads sent side by side store at most the account's quota (web: its Content-Length
is taken from the quota when the upload starts, the unused part given back; FTP: every
block is taken from the quota before it is written); a failed web upload answers with
the status of its failure (403 no right, 413 over quota, 500 disk full) and keeps its
page; the hidden file of a web upload cut by a crash is removed at the next start; an
upload that replaces a file gives the replaced bytes back to the account charged for them,
so the usage stays the stored size (FTP re-uploads, smaller versions, restarts, appends,
uploads cut by the quota; web re-uploads and deletes), with the quota switch on and off."""
import base64
import ftplib
import os
import re
import select
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from bvengine import received  # noqa: E402
from ftpserver_support import Account as FtpAccount, EngineFtp, rights  # noqa: E402
from webserver_support import Account, Domain, EngineWeb, Folder  # noqa: E402

BOUNDARY = "b0undary"
QUOTA = 100_000
SIZE = 90_000
PARALLEL = 10


def upload_parts(name, content):
    """Head and tail of a multipart body around the file's content."""
    head = ("--%s\r\nContent-Disposition: form-data; name=\"upfile\"; filename=\"%s\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" % (BOUNDARY, name)).encode()
    return head, content, ("\r\n--%s--\r\n" % BOUNDARY).encode()


def request_head(path, length, auth=None):
    lines = ["POST %s HTTP/1.1" % path, "Host: x", "Content-Length: %d" % length,
             "Content-Type: multipart/form-data; boundary=" + BOUNDARY]
    if auth:
        lines.append("Authorization: Basic " + base64.b64encode(auth.encode()).decode())
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def read_answer(s):
    """(status, page) of one answer read until the server closes or the page ends."""
    got = b""
    for chunk in received(s):
        got += chunk
        if b"</HTML>" in got:
            break
    head = got.split(b"\r\n", 1)[0].decode("ascii", "replace")
    return (int(head.split()[1]) if len(head.split()) > 1 else 0), got.decode("utf-8", "replace")


def post_upload(port, path, body, auth=None):
    """(status, page) of one upload: the head first, the body only when no answer came for
    it alone (a refusal at the start is read before the server closes)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    try:
        s.sendall(request_head(path, len(body), auth))
        if not select.select([s], [], [], 2)[0]:
            try:
                s.sendall(body)
            except OSError:
                pass  # answered and closed before the whole body was taken
        return read_answer(s)
    finally:
        s.close()


def usage_quota(cfg, accounts_file, name):
    with open(os.path.join(cfg, accounts_file), "rb") as f:
        text = f.read().decode("latin-1")
    return int(dict(re.findall(r"\[(\w+)\][^\[]*?Usage Quota=(\d+)", text))[name])


class WebUploads(unittest.TestCase):
    def setUp(self):
        self.web = web = EngineWeb()
        home = web.folder("www")
        self.users = web.folder("www", "users")
        self.none = web.folder("www", "none")
        self.small = web.folder("www", "small")
        self.mounted = False
        web.write(domains=[Domain("Default", home, paths=[
            Folder(home, {"Guest": "--d--il"}),
            Folder(self.users, {"anna": "uddmril"}, auth=True),
            Folder(self.none, {"Guest": "--d--il"}),
            Folder(self.small, {"Guest": "uddmril"})],
            users=[Account("anna", "pw", max_quota=QUOTA)])])

    def tearDown(self):
        if self.web.proc:
            self.web.stop()
        if self.mounted:
            subprocess.run(["umount", self.small], check=False)

    def stored(self, folder):
        return {n: os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder)}

    def test_parallel_uploads_store_at_most_the_quota(self):
        self.web.start()
        socks = []
        for i in range(PARALLEL):
            head, content, tail = upload_parts("f%d.bin" % i, os.urandom(SIZE))
            s = socket.create_connection(("127.0.0.1", self.web.port), timeout=30)
            body = head + content + tail
            s.sendall(request_head("/users/", len(body), "anna:pw") + body[:SIZE // 2])
            socks.append((s, body))
        # Every upload is under way before any ends; those refused at their start have
        # their answer already.
        answers = []
        deadline = time.time() + 20
        while socks and time.time() < deadline and len(answers) < PARALLEL - 1:
            ready, _, _ = select.select([s for s, _ in socks], [], [], 0.5)
            for s in ready:
                answers.append(read_answer(s))
                s.close()
            socks = [(s, b) for s, b in socks if s not in ready]
        for s, body in socks:
            s.sendall(body[SIZE // 2:])
        for s, _ in socks:
            answers.append(read_answer(s))
            s.close()
        stored = self.stored(self.users)
        self.assertLessEqual(sum(stored.values()), QUOTA, stored)
        self.assertEqual(len(stored), 1, stored)
        statuses = sorted(a[0] for a in answers)
        self.assertEqual(statuses, [200] + [413] * (PARALLEL - 1))
        for status, page in answers:
            if status == 413:
                self.assertIn("You do not have enough quota remaining to upload a file to this folder.", page)
        # What was held for the refused and the stored uploads went back: the usage is the stored size.
        self.assertEqual(self.web.stop(), 0)
        self.assertEqual(usage_quota(self.web.cfg, "HTTP - Main - usersgroups.ini", "anna"), SIZE)

    def test_failures_answer_their_status(self):
        try:
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", self.small], check=True,
                           capture_output=True)
            self.mounted = True
        except (OSError, subprocess.CalledProcessError):
            pass
        self.web.start()
        table = [  # (folder, account, file size, status, the page's message)
            ("/none/", None, 10, 403, "You do not have permission to upload a file to this folder."),
            ("/users/", "anna:pw", QUOTA + 10, 413,
             "You do not have enough quota remaining to upload a file to this folder."),
        ]
        if self.mounted:
            table.append(("/small/", None, 200_000, 500, "File Upload Error: 28"))
        for folder, auth, size, status, message in table:
            with self.subTest(folder=folder):
                head, content, tail = upload_parts("x.bin", b"x" * size)
                got, page = post_upload(self.web.port, folder, head + content + tail, auth)
                self.assertEqual(got, status)
                self.assertIn(message, page)
                self.assertIn("</HTML>", page)
        self.assertEqual(self.stored(self.none), {})
        self.assertEqual(self.stored(self.users), {})
        if self.mounted:
            self.assertEqual(self.stored(self.small), {})
        else:
            self.skipTest("disk full not tried: no tmpfs can be mounted here")

    def test_hidden_file_of_a_crash_goes_at_the_next_start(self):
        self.web.start()
        head, content, tail = upload_parts("big.bin", os.urandom(2_000_000))
        body = head + content + tail
        s = socket.create_connection(("127.0.0.1", self.web.port), timeout=30)
        s.sendall(request_head("/small/", len(body)) + body[:1_000_000])
        hidden = lambda: [n for n in os.listdir(self.small) if n.startswith(".bvupload-")]
        deadline = time.time() + 20
        while time.time() < deadline and not hidden():
            time.sleep(0.05)
        self.assertEqual(len(hidden()), 1)
        self.web.proc.send_signal(signal.SIGKILL)
        self.web.proc.wait()
        self.web.proc = None
        s.close()
        self.assertEqual(len(hidden()), 1)  # what the crash left
        self.web.start()
        self.assertEqual(hidden(), [])
        self.assertIn("hidden file(s) of interrupted web uploads", self.web.output())


def ftp_engine(quota_switch=0, max_quota=QUOTA):
    """A started engine whose account bob has every right on its home; and that home."""
    e = EngineFtp()
    home = e.path("bob")
    os.makedirs(home)
    e.write([FtpAccount("bob", "pw", home=home + "/", folders=[(rights("gplcmdri"), home + "/")],
                        max_quota=max_quota)], server_data=[("quotaChoice", quota_switch)])
    e.start()
    return e, home


def stor_side_by_side(e, names, send):
    """bob's STORs of the names, each on its own connection; send(data) of all of them
    starts at once. Their final replies."""
    sessions = []
    for name in names:
        r = e.raw_login("bob", "pw")
        data = r.pasv(timeout=30)
        reply = r.cmd("STOR " + name)
        assert reply.startswith("150"), reply
        sessions.append((r, data))
    start = threading.Barrier(len(sessions))

    def run(data):
        start.wait()
        try:
            send(data)
        except OSError:
            pass  # the server cut it
        data.close()

    threads = [threading.Thread(target=run, args=(d,)) for _, d in sessions]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    finals = [r.reply() for r, _ in sessions]
    for r, _ in sessions:
        r.close()
    return finals


class FtpUploads(unittest.TestCase):
    def setUp(self):
        self.e, self.home = ftp_engine()

    def tearDown(self):
        self.e.stop()

    def test_parallel_uploads_store_at_most_the_quota(self):
        # All ten send at once.
        finals = stor_side_by_side(self.e, ["f%d.bin" % i for i in range(PARALLEL)],
                                   lambda data: data.sendall(b"z" * SIZE))
        stored = sum(os.path.getsize(os.path.join(self.home, n)) for n in os.listdir(self.home))
        self.assertLessEqual(stored, QUOTA, finals)
        self.assertTrue(any(f.startswith("426") for f in finals), finals)
        self.e.stop()
        self.assertEqual(usage_quota(self.e.cfg, "FTP - Main - usersgroups.ini", "bob"), stored)


def stored_size(folder):
    return sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))


class FtpReplacedFiles(unittest.TestCase):
    """After every step the account's usage is what its files hold."""
    STEPS = [  # (command, name, bytes sent, restart offset, reply code)
        ("STOR", "a.bin", 40_000, 0, "226"),
        ("STOR", "a.bin", 40_000, 0, "226"),
        ("STOR", "a.bin", 40_000, 0, "226"),     # the same file three times: 40 000 used
        ("STOR", "b.bin", 30_000, 0, "226"),
        ("STOR", "b.bin", 10_000, 0, "226"),     # a smaller version
        ("STOR", "b.bin", 8_000, 4_000, "226"),  # restart: 6 000 bytes overwritten, 2 000 more
        ("STOR", "b.bin", 1_000, 2_000, "226"),  # restart inside the file: it keeps its size
        ("APPE", "b.bin", 5_000, 0, "226"),
        ("STOR", "a.bin", 90_000, 0, "426"),     # cut by the quota: what it wrote counts
        ("STOR", "b.bin", 10, 0, "520"),         # no room left: refused, the old file kept
        ("DELE", "a.bin", 0, 0, "250"),
        ("DELE", "b.bin", 0, 0, "250"),
    ]

    def run_steps(self, quota_switch):
        e, home = ftp_engine(quota_switch)
        try:
            f = e.ftp("bob", "pw")
            for command, name, size, rest, code in self.STEPS:
                with self.subTest(quota=quota_switch, step=(command, name, size, rest)):
                    self.assertEqual(self.step(f, command, name, size, rest), code)
                    usage = e.admin("GET_FTP_PERMISSION_VALUES",
                                    {"serverName": "Main", "userOrGroupName": "bob"})[1]["usageQuota"]
                    self.assertEqual(int(usage), stored_size(home), sorted(os.listdir(home)))
            f.quit()
        finally:
            e.stop()

    @staticmethod
    def step(f, command, name, size, rest):
        try:
            if command == "DELE":
                return f.delete(name)[:3]
            data = f.transfercmd("%s %s" % (command, name), rest or None)
        except ftplib.Error as ex:
            return str(ex)[:3]
        try:
            data.sendall(b"u" * size)
        except OSError:
            pass  # the server cut it
        data.close()
        try:
            return f.voidresp()[:3]
        except ftplib.Error as ex:
            return str(ex)[:3]

    def test_usage_is_the_stored_size_with_quotas_on(self):
        self.run_steps(1)

    def test_usage_is_the_stored_size_with_quotas_off(self):
        self.run_steps(0)

    def test_uploads_of_one_name_side_by_side(self):
        """Each overwrites the others' bytes: only what the file holds stays charged (give
        or take a block two of them wrote past the end at the same moment)."""
        e, home = ftp_engine(1, max_quota=10 * QUOTA)
        try:
            def send(data):
                for _ in range(10):
                    data.sendall(b"s" * (SIZE // 10))
                    time.sleep(0.01)

            finals = stor_side_by_side(e, ["same.bin"] * PARALLEL, send)
            self.assertEqual([f[:3] for f in finals], ["226"] * PARALLEL)
            usage = int(e.admin("GET_FTP_PERMISSION_VALUES",
                                {"serverName": "Main", "userOrGroupName": "bob"})[1]["usageQuota"])
            self.assertEqual(stored_size(home), SIZE)
            self.assertTrue(SIZE <= usage < 2 * SIZE, usage)
        finally:
            e.stop()


class WebReplacedFiles(unittest.TestCase):
    """The web twin: a file replaced through the upload form or deleted through the file
    manager no longer counts for its account."""

    def run_steps(self, quota_switch):
        web = EngineWeb()
        home = web.folder("www")
        users = web.folder("www", "users")
        web.write(domains=[Domain("Default", home, paths=[
            Folder(home, {"Guest": "--d--il"}), Folder(users, {"anna": "uddmril"}, auth=True)],
            users=[Account("anna", "pw", max_quota=QUOTA)], settings={"quotaChoice": quota_switch})])
        web.start()
        stored_name = "a@anna.bin" if quota_switch else "a.bin"
        try:
            for size in (40_000, 40_000, 40_000, 10_000):
                with self.subTest(quota=quota_switch, size=size):
                    head, content, tail = upload_parts("a.bin", b"w" * size)
                    status, page = post_upload(web.port, "/users/", head + content + tail, "anna:pw")
                    self.assertEqual(status, 200, page)
                    self.assertEqual(self.usage(web), stored_size(users))
            page = web.get("/users/?command=delete&fileName=" + stored_name,
                           headers={"Authorization": "Basic " + base64.b64encode(b"anna:pw").decode()})[2]
            self.assertIn(b"deleted.", page)
            self.assertEqual((self.usage(web), os.listdir(users)), (0, []))
        finally:
            web.stop()

    @staticmethod
    def usage(web):
        values = web.admin("GET_HTTP_PERMISSION_VALUES", {"serverName": "Main", "domainName": "Default",
                                                          "userOrGroupName": "anna"})[1]
        return int(values["usageQuota"])

    def test_usage_is_the_stored_size_with_quotas_on(self):
        self.run_steps(1)

    def test_usage_is_the_stored_size_with_quotas_off(self):
        self.run_steps(0)


if __name__ == "__main__":
    unittest.main()
