"""Helpers for driving the engine's FTP servers through the administration protocol.

    eng = quiet_engine()                      # no FTP/web server of its own, loopback only
    a = Admin(eng)                            # root, empty password
    a.ok("ADD_NEW_FTP_SERVER", serverName="Alpha")        # asserts result true
    a.data("GET_FTP_STATUS", serverName="Alpha")          # -> {field: text}
    a.expect("WARNING_TYPE", "SET_FTP_OPTIONS", ...)      # -> the answer's data
    split_comma("a,\"b c\",,\"d\"\"\"")      -> ["a", "b c", "", 'd"']
    raw_request(body) -> bytes                 one POST as raw bytes (for floods and guesses)
    config_files(eng) -> {name: bytes}         the configuration folder's files (logs left out)
    class T(ConfigFolderCase): ...             self.cfg (a fresh folder), self.write(name, text),
                                               self.engine(port): started on it, stopped after
    read_answer(sock) -> bytes                 the raw HTTP answer, up to its closing tag
"""
import ftplib
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from bvengine import Engine, free_port  # noqa: E402,F401

# A configuration that has run before and holds no server: the engine starts nothing
# that would listen outside loopback.
QUIET_INI = ("[ServerData]\nServerFirstRun=0\n[FTP Servers]\nCount=0\n"
             "[HTTP Servers]\nCount=0\n")


def raw_request(body):
    return (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(body)) + body


def read_answer(sock):
    reply = b""
    while b"</message>" not in reply:
        chunk = sock.recv(4096)
        if not chunk:
            break
        reply += chunk
    return reply


def config_files(eng):
    out = {}
    for name in sorted(os.listdir(eng.config_dir)):
        p = os.path.join(eng.config_dir, name)
        if os.path.isfile(p) and not name.endswith(".log"):
            with open(p, "rb") as f:
                out[name] = f.read()
    return out


def quiet_engine(**kw):
    return Engine(ini=QUIET_INI, **kw)


def split_comma(text):
    """The engine's comma text: items split at unquoted ',' (and blanks), '"' quotes."""
    items, cur, i, n = [], None, 0, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            cur = cur or ""
            i += 1
            while i < n:
                if text[i] == '"':
                    if i + 1 < n and text[i + 1] == '"':
                        cur += '"'
                        i += 2
                        continue
                    i += 1
                    break
                cur += text[i]
                i += 1
            continue
        if c == ",":
            items.append(cur or "")
            cur = None
        elif c <= " ":
            if cur is not None:
                items.append(cur)
                cur = None
        else:
            cur = (cur or "") + c
        i += 1
    if cur is not None or text.endswith(","):
        items.append(cur or "")
    return items


def join_comma(items):
    out = []
    for it in items:
        if it == "" or any(c <= " " or c in '",' for c in it):
            out.append('"' + it.replace('"', '""') + '"')
        else:
            out.append(it)
    return ",".join(out)


class Admin:
    def __init__(self, eng, user="root", password=""):
        self.eng, self.user, self.password = eng, user, password
        self.conn = eng.connection()

    def call(self, rtype, **fields):
        try:
            return self.eng.call(rtype, fields, self.user, self.password, conn=self.conn)
        except (ConnectionError, OSError, Exception):
            # a dropped keep-alive connection (engine restarted): one fresh try
            self.conn.close()
            self.conn = self.eng.connection()
            return self.eng.call(rtype, fields, self.user, self.password, conn=self.conn)

    def expect(self, kind, rtype, **fields):
        got, data = self.call(rtype, **fields)
        if got != kind:
            raise AssertionError("%s answered %s %r, expected %s" % (rtype, got, data, kind))
        return data

    def data(self, rtype, **fields):
        return self.expect(rtype, rtype, **fields)

    def ok(self, rtype, **fields):
        d = self.data(rtype, **fields)
        if d.get("result") != "true":
            raise AssertionError("%s answered %r" % (rtype, d))
        return d

    def close(self):
        self.conn.close()


class EngineCase(unittest.TestCase):
    """Tests of one class against one quiet engine, with a scratch folder (cls.tmp) and the
    root administrator (cls.root). Administrators opened with cls.admin() are closed, the
    engine stopped and the folder removed after the class."""
    tmp_prefix = "engine-"

    @classmethod
    def open_engine(cls, **kw):
        cls.tmp = tempfile.mkdtemp(prefix=cls.tmp_prefix)
        cls.admins = []
        cls.eng = quiet_engine(**kw)
        cls.root = cls.admin()

    @classmethod
    def admin(cls, user="root", password=""):
        a = Admin(cls.eng, user, password)
        cls.admins.append(a)
        return a

    @classmethod
    def tearDownClass(cls):
        for a in cls.admins:
            a.close()
        cls.eng.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)


class ConfigFolderCase(unittest.TestCase):
    """Tests that write a configuration folder by hand and start engines on it."""

    def setUp(self):
        self.cfg = tempfile.mkdtemp(prefix="bv-config-")
        self.addCleanup(shutil.rmtree, self.cfg, True)

    def write(self, name, text):
        with open(os.path.join(self.cfg, name), "w") as f:
            f.write(text)

    def engine(self, port):
        """The engine on self.cfg, whose [AdminServer] names port; stopped after the test."""
        eng = Engine(config_dir=self.cfg, start=False)
        self.assertEqual(eng.port, port)
        self.addCleanup(eng.stop)
        return eng.start()


def add_delegated_admin(root, user, password, folders, ftp_servers="", web_domains="", ftp_users="0"):
    """Creates a delegated (not super) administrator with its folders and rights."""
    root.ok("ADD_ADMIN_USER", adminUsername=user, adminPassword=password)
    root.ok("SET_ADMIN_FOLDERS", adminUsername=user, adminFolders=join_comma(folders))
    root.ok("SET_ADMIN_SETTINGS", adminUsername=user, adminAssociatedFTPServers=ftp_servers,
            adminAssociatedWebDomains=web_domains, adminIsSuper="false", adminFTPUsersCount=ftp_users)


def wait_until(fn, timeout=10, step=0.05):
    deadline = time.time() + timeout
    while True:
        v = fn()
        if v or time.time() > deadline:
            return v
        time.sleep(step)


def ftp_login(port, user, password, timeout=10):
    f = ftplib.FTP()
    f.connect("127.0.0.1", port, timeout=timeout)
    f.login(user, password)
    return f
