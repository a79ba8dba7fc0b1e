"""Runs the real engine program with one web server ("Main") from ini fixtures.

    web = EngineWeb()
    home = web.folder("www")                               # a folder under the test root
    web.write(domains=[Domain("Default", home, paths=[Folder(home, {"Guest": "--d--il"})])])
    web.start()                                            # waits until the web port answers
    conn = web.http()                                      # http.client connection
    ... web.stop()

A Domain lists its folders (the first is its home folder unless home= says otherwise),
its users and groups, and any domain setting by its ini key (settings={"HTTPLogMode": 2}).
"""
import html
import http.client
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from ftpserver_support import EngineFtp, engine_binary, free_port, ini_text, inverted

SERVER = "Main"


def threads_of(pid):
    """The number of threads process pid has now."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return 0


class Folder:
    def __init__(self, path, entries=None, auth=False):
        """entries: {account: rights letters in the stored order u d d m r i l} (7 letters);
        a group is written with a leading '@' ("@staff")."""
        self.path = path if path.endswith("/") else path + "/"
        self.entries = entries if entries is not None else {"Guest": "--d--il"}
        self.auth = auth


class Account:
    def __init__(self, name, password="", group="All Others", **values):
        self.name, self.password, self.group, self.values = name, password, group, values

    def section(self, is_group=False):
        v = self.values
        keys = []
        if not is_group:
            keys.append(("Group", self.group))
        keys += [("Password", inverted(self.password)),
                 ("UD Ratio", v.get("ratio", 0)),
                 ("Max Account Connections", v.get("max_account", 0)),
                 ("Max IP Connections", v.get("max_ip", 0)),
                 ("Idle Timeout", v.get("idle", 0)),
                 ("Upload Bytes", v.get("upload_bytes", 0)),
                 ("Download Bytes", v.get("download_bytes", 0)),
                 ("Usage Quota", v.get("usage", 0)),
                 ("Maximum Quota", v.get("max_quota", 0)),
                 ("Max Download Rate", v.get("max_download", 0)),
                 ("Max Upload Rate", v.get("max_upload", 0))]
        return (self.name, keys)


class Domain:
    def __init__(self, pattern, home, paths=None, users=(), groups=(), settings=None):
        self.pattern = pattern
        self.home = home if home.endswith("/") else home + "/"
        self.paths = paths if paths is not None else [Folder(home)]
        self.users = list(users)
        self.groups = list(groups)
        self.settings = settings or {}

    def section_name(self):
        return "HTTPServerData" if self.pattern == "Default" else "HTTPServerData-" + self.pattern

    def accounts_file(self):
        if self.pattern == "Default":
            return "HTTP - %s - usersgroups.ini" % SERVER
        return "HTTP - %s - %s - usersgroups.ini" % (SERVER, self.pattern.replace("*", "_"))

    def ini_sections(self):
        data = {"HTTPLogMode": 0, "FileLoggingEnabled": 0, "ScreenLoggingEnabled": 0,
                "Compression Max Size": 2, "DefaultPages": "index.html,index.htm"}
        data.update(self.settings)
        items = list(data.items())
        items.append(("PathsCount", len(self.paths)))
        folders = []
        for i, f in enumerate(self.paths):
            users = [n for n in f.entries if not n.startswith("@")]
            groups = [n[1:] for n in f.entries if n.startswith("@")]
            if f.auth:
                users = [u for u in reversed(users) if u != "Guest"]
            else:
                users = ["Guest"]
                groups = []
            names = lambda lst: "".join(n + "?|" for n in lst)
            items.append(("PathData%d" % i, ("a-" if f.auth else "--") + f.path + "*" + names(users) + "*" +
                          names(groups)))
            keys = [("UserCount", len(f.entries))]
            listed = []
            for j, (name, rights) in enumerate(f.entries.items()):
                key = (name[1:] + "*g") if name.startswith("@") else (name + "*u")
                keys.append(("User%d" % j, key))
                listed.append((key, rights + ("h" if f.path == self.home else "-")))
            folders.append((f.path, keys + listed))
        return [(self.section_name(), items)] + folders

    def accounts_text(self):
        users = list(self.users)
        if not any(u.name == "Guest" for u in users):
            users.insert(0, Account("Guest"))
        groups = list(self.groups)
        if not any(g.name == "All Others" for g in groups):
            groups.append(Account("All Others"))
        sections = [("Usernames", [("UserCount", len(users))] + [("User%d" % i, u.name) for i, u in enumerate(users)]),
                    ("Groupnames", [("GroupCount", len(groups))] +
                     [("Group%d" % i, g.name) for i, g in enumerate(groups)])]
        sections += [u.section() for u in users] + [g.section(True) for g in groups]
        return ini_text(sections)


class EngineWeb(EngineFtp):
    """The engine run on a configuration folder of its own (start, stop and output as for
    the FTP server's tests), serving the web server "Main"."""

    def folder(self, *parts):
        p = os.path.join(self.root, *parts)
        os.makedirs(p, exist_ok=True)
        return p

    def write(self, domains, connections=64, server_data=(), main_data=(), port=None, ftp_servers=()):
        """ftp_servers: FTP servers the main file lists too (their files written before,
        EngineFtp.write)."""
        self.port = port or free_port()
        self.admin_port = free_port()
        main = [("ServerData", [("ServerFirstRun", 0)] + list(main_data)),
                ("AdminServer", [("IP", "127.0.0.1"), ("Port", self.admin_port)]),
                ("FTP Servers", [("Count", len(ftp_servers))] + [(str(i), n) for i, n in enumerate(ftp_servers)]),
                ("HTTP Servers", [("Count", 1), ("0", SERVER)])]
        with open(os.path.join(self.cfg, "BrisvelServer.ini"), "wb") as f:
            f.write(ini_text(main))
        address = [] if any(k == "UserSetHTTPServerIP" for k, _ in server_data) else [("UserSetHTTPServerIP",
                                                                                       "127.0.0.1")]
        sections = [("ServerData", address + [("WebServerPort", self.port), ("WebServerConnections65", connections),
                                              ("RunWebServerNextTime", 1)] + list(server_data)),
                    ("HTTPServerData-" + SERVER,
                     [("Domain Count", len(domains))] + [("Domain%d" % i, d.pattern) for i, d in enumerate(domains)])]
        for d in domains:
            sections += d.ini_sections()
        # One [HTTPServerData] section: the Default domain's keys and the server's keys meet there.
        merged, order = {}, []
        for name, items in sections:
            if name not in merged:
                merged[name] = []
                order.append(name)
            merged[name] += items
        with open(os.path.join(self.cfg, "HTTP - %s - BVS.ini" % SERVER), "wb") as f:
            f.write(ini_text([(n, merged[n]) for n in order]))
        for d in domains:
            with open(os.path.join(self.cfg, d.accounts_file()), "wb") as f:
                f.write(d.accounts_text())

    def start(self, env=None, wrap=(), binary=None):
        """env: more environment variables of the engine process (test hooks); wrap: a
        command the engine runs under (("setpriv", ...)); binary: another build of the
        engine (the sanitizer one)."""
        self.errfile = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(list(wrap) + [binary or engine_binary(), "--config-dir", self.cfg],
                                     stdout=self.errfile, stderr=self.errfile,
                                     env=dict(os.environ, **(env or {})))
        deadline = time.time() + 20
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("engine ended: " + self.output())
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        output = self.output()
        self.stop()  # not left running for the rest of the suite
        raise RuntimeError("web port never answered: " + output)

    def http(self, timeout=15):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def get(self, path, headers=None, method="GET"):
        """(status, {lower-case header: value}, body) over a fresh connection."""
        c = self.http()
        try:
            c.request(method, path, headers=headers or {})
            r = c.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            c.close()

    def head_like_get(self, path, headers=None):
        """((status, header) of a GET, the same of a HEAD) for comparing; the Date field is
        checked present and set aside, since the clock may step a second between the two."""
        heads = []
        for method in ("GET", "HEAD"):
            status, h, _ = self.get(path, headers, method)
            assert "date" in h, (method, path, h)
            heads.append((status, dict(h, date=None)))
        return heads[0], heads[1]

    def raw(self, data, timeout=10):
        """Sends bytes on a new socket and reads until the server closes (or the time-out)."""
        s = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        try:
            s.sendall(data)
            out = b""
            while True:
                try:
                    chunk = s.recv(65536)
                except socket.timeout:
                    break
                if not chunk:
                    break
                out += chunk
            return out
        finally:
            s.close()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)


UPLOAD_BOUNDARY = "b0undary"


def page_message(page):
    """The message a listing page answers with."""
    m = re.search(r"<BR>([^<\r]*)\r\n", page)
    return html.unescape(m.group(1)) if m else page[:200]


def upload_through_form(web, folder, name, content):
    """(status, message) of one upload of `content` as `name` through the listing page's form."""
    body = ("--%s\r\nContent-Disposition: form-data; name=\"upfile\"; filename=\"%s\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" % (UPLOAD_BOUNDARY, name)).encode() + content
    body += ("\r\n--%s--\r\n" % UPLOAD_BOUNDARY).encode()
    c = web.http(timeout=30)
    try:
        c.request("POST", folder, body=body, headers={"Content-Type": "multipart/form-data; boundary=" + UPLOAD_BOUNDARY})
        r = c.getresponse()
        return r.status, page_message(r.read().decode("utf-8", "replace"))
    finally:
        c.close()


# A library that says when a process loads it: its constructor appends the path it was
# loaded from to a file named at build time. Nothing else is needed for a load to show.
LOAD_MARKER_SOURCE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

__attribute__((constructor)) static void loaded(void) {
  Dl_info info;
  if (!dladdr((void*)loaded, &info) || !info.dli_fname) return;
  int fd = open(LOADS, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  write(fd, info.dli_fname, strlen(info.dli_fname));
  write(fd, "\n", 1);
  close(fd);
}
"""


class LoadMarker:
    """The marker library built with the system compiler into folder (the test is skipped
    without one): .library its bytes, .loads() the paths processes loaded it from."""

    def __init__(self, folder):
        compiler = shutil.which("cc") or shutil.which("gcc")
        if not compiler:
            raise unittest.SkipTest("no C compiler")
        self.log = os.path.join(folder, "loads.txt")
        source, out = os.path.join(folder, "marker.c"), os.path.join(folder, "marker.so")
        with open(source, "w") as f:
            f.write(LOAD_MARKER_SOURCE)
        subprocess.run([compiler, "-shared", "-fPIC", "-o", out, source, '-DLOADS="%s"' % self.log], check=True)
        with open(out, "rb") as f:
            self.library = f.read()

    def loads(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()


def w3c_rows(path):
    """The data lines of a W3C extended log as {field: value}, by the #Fields lines."""
    rows, fields = [], []
    with open(path, "rb") as f:
        for line in f.read().decode().split("\r\n"):
            if line.startswith("#Fields: "):
                fields = line[9:].split()
            elif line and not line.startswith("#"):
                rows.append(dict(zip(fields, line.split(" "))))
    return rows
