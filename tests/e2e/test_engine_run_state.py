"""What runs is what starts again: the engine stores whether each server runs from the
moment it starts (its first run included), so a start after an abrupt end (kill -9, a
crash) runs the servers that ran, as a start after an orderly stop does. A warning that
says what the next start does reads it from what is stored.

The folder is made read-only with chmod; run as root, the engine is started under setpriv
without CAP_DAC_OVERRIDE, which would let it write there all the same."""
import os
import re
import shutil
import socket
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import wait_until  # noqa: E402
from bvengine import Engine, free_port  # noqa: E402
from ftpserver_support import without_capabilities  # noqa: E402

D = {"serverName": "Default"}


def listens(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        return True
    except OSError:
        return False


class RunState(unittest.TestCase):
    def engine(self, server_data, wrap=None, ask=True):
        """An engine on a new folder whose main file holds server_data in [ServerData] (and
        the ports of the FTP and web servers "Default"); started, stopped after the test.
        Both servers run: asked through the endpoint as the desktop program does (which
        saves), or, without ask, seen by clients only."""
        cfg = tempfile.mkdtemp(prefix="bv-run-state-")
        self.addCleanup(shutil.rmtree, cfg, True)
        self.ftp_port, self.web_port = free_port(), free_port()
        with open(os.path.join(cfg, "BrisvelServer.ini"), "w") as f:
            f.write("[ServerData]\nPort=%d\nWebServerPort=%d\n%s" % (self.ftp_port, self.web_port, server_data))
        eng = Engine(config_dir=cfg, admin_port=free_port(), start=False, wrap=wrap)
        self.addCleanup(eng.stop)
        eng.start()
        if ask:
            self.assertEqual(self.running(eng), (True, True))
        else:
            self.assertTrue(wait_until(lambda: listens(self.ftp_port) and listens(self.web_port)))
        return eng

    def first_run(self, wrap=None, ask=True):
        """A folder that has never run: only the ports are set, and the FTP and web servers
        "Default" start on their own."""
        return self.engine("", wrap, ask)

    def running(self, eng):
        """(FTP, web): what the endpoint answers, and that a client gets through."""
        ftp = eng.call("FTP_SERVER_ACTIVE", D)[1]["result"] == "true"
        web = eng.call("HTTP_SERVER_ACTIVE", D)[1]["result"] == "true"
        self.assertEqual((listens(self.ftp_port), listens(self.web_port)), (ftp, web))
        return ftp, web

    @staticmethod
    def kill_and_start(eng):
        eng.proc.kill()
        eng.wait_exit()
        eng.start()

    def test_an_abrupt_end_brings_back_what_ran(self):
        add_user = ("ADD_NEW_FTP_USER", dict(D, userName="carol", password="pw", groupName=""))
        configured = ("ServerFirstRun=0\nUserSetServerIP=127.0.0.1\nStartServerOnNextRun=1\n"
                      "UserSetHTTPServerIP=127.0.0.1\nRunWebServerNextTime=1\n")
        # ([ServerData] of the folder ("": a first run), what the administrator does before the
        # engine is killed, (FTP, web) after the next start)
        rows = [
            ("", [add_user], (True, True)),
            ("", [("HTTP_SERVER_ACTIVE", D)], (True, True)),  # the desktop program's poll saves too
            ("", [("STOP_HTTP_SERVER", D)], (True, False)),
            ("", [("STOP_FTP_SERVER", D), add_user], (False, True)),
            ("", [("STOP_FTP_SERVER", D), ("RESTART_FTP_SERVER", D), add_user], (True, True)),
            (configured, [add_user], (True, True)),
            (configured, [("STOP_HTTP_SERVER", D), add_user], (True, False)),
        ]
        for server_data, requests, expected in rows:
            with self.subTest(first_run=not server_data, requests=[r[0] for r in requests]):
                eng = self.engine(server_data)
                for request_type, data in requests:
                    self.assertEqual(eng.call(request_type, data)[1]["result"], "true", request_type)
                self.kill_and_start(eng)
                self.assertEqual(self.running(eng), expected)
                # And once more: what came back is what is stored.
                self.kill_and_start(eng)
                self.assertEqual(self.running(eng), expected)
                self.assertEqual(eng.stop(), 0)

    def test_a_start_that_fails_leaves_the_server_stored_to_run(self):
        """A server stored to run whose port another program holds when the engine starts:
        it does not start, and the engine says the next start tries it again; what is stored
        stays what the administrator asked, so once the port is free the next start runs
        it, after kill -9 and after an orderly stop alike."""
        configured = ("ServerFirstRun=0\nUserSetServerIP=127.0.0.1\nStartServerOnNextRun=1\n"
                      "UserSetHTTPServerIP=127.0.0.1\nRunWebServerNextTime=1\n")
        # (server whose port is held, its stored run key, the other server's)
        kinds = [("FTP", "StartServerOnNextRun", "RunWebServerNextTime"),
                 ("web", "RunWebServerNextTime", "StartServerOnNextRun")]
        for kind, key, other in kinds:
            for end in ("kill -9", "orderly stop"):
                with self.subTest(kind=kind, end=end):
                    cfg = tempfile.mkdtemp(prefix="bv-run-state-")
                    self.addCleanup(shutil.rmtree, cfg, True)
                    self.ftp_port, self.web_port = free_port(), free_port()
                    main = os.path.join(cfg, "BrisvelServer.ini")
                    with open(main, "w") as f:
                        f.write("[ServerData]\nPort=%d\nWebServerPort=%d\n%s" % (self.ftp_port, self.web_port,
                                                                                 configured))
                    holder = socket.socket()
                    self.addCleanup(holder.close)
                    holder.bind(("127.0.0.1", self.ftp_port if kind == "FTP" else self.web_port))
                    holder.listen(1)
                    eng = Engine(config_dir=cfg, admin_port=free_port(), start=False)
                    self.addCleanup(eng.stop)
                    eng.start()
                    said = '%s server "Default" did not start: it stays stored to run, and the next start of ' \
                           'the engine tries it again' % kind
                    self.assertTrue(wait_until(lambda: said in eng.log()), eng.log())
                    answers = [eng.call(t, D)[1]["result"] for t in ("FTP_SERVER_ACTIVE", "HTTP_SERVER_ACTIVE")]
                    self.assertEqual(answers, ["false", "true"] if kind == "FTP" else ["true", "false"])
                    self.assertTrue(listens(self.web_port if kind == "FTP" else self.ftp_port))

                    def stored():
                        with open(main) as f:
                            text = f.read()
                        return [re.search(r"^%s=(\d)" % k, text, re.M).group(1) for k in (key, other)]
                    self.assertEqual(stored(), ["1", "1"])
                    if end == "kill -9":
                        eng.proc.kill()
                        eng.wait_exit()
                    else:
                        self.assertEqual(eng.stop(), 0)
                    self.assertEqual(stored(), ["1", "1"])
                    holder.close()
                    eng.start()
                    self.assertEqual(self.running(eng), (True, True))
                    self.assertEqual(eng.log().count(said), 1)
                    self.assertEqual(eng.stop(), 0)
                    self.assertEqual(stored(), ["1", "1"])

    def test_a_warning_that_the_run_state_cannot_be_stored_says_what_the_next_start_does(self):
        wrap = without_capabilities("dac_override")
        if wrap is None:
            self.skipTest("running as root without setpriv: every folder is writable")
        kinds = {"FTP": 0, "HTTP": 1}
        # (requests on the writable folder, requests on the read-only one): each answer on the
        # read-only folder says what the next start does with the server, a warning by its
        # last words, a plain answer by what runs (it needed nothing stored). Without a
        # request first, nothing of the first run is saved but what the servers store.
        rows = [
            ([], ["STOP_HTTP_SERVER", "RESTART_HTTP_SERVER", "STOP_FTP_SERVER"]),
            (["HTTP_SERVER_ACTIVE", "STOP_FTP_SERVER"], ["STOP_HTTP_SERVER", "RESTART_FTP_SERVER"]),
        ]
        for writable, read_only in rows:
            with self.subTest(writable=writable, read_only=read_only):
                eng = self.first_run(wrap, ask=False)
                for request_type in writable:
                    self.assertEqual(eng.call(request_type, D)[1]["result"], "true", request_type)
                expected = [listens(self.ftp_port), listens(self.web_port)]
                warnings = 0
                os.chmod(eng.config_dir, 0o555)
                try:
                    for request_type in read_only:
                        kind, data = eng.call(request_type, D)
                        at = kinds[request_type.split("_")[1]]
                        if kind == "WARNING_TYPE":
                            text = data["warningMessage"]
                            self.assertIn("but this cannot be saved", text)
                            self.assertTrue(text.endswith(("the server starts with it.",
                                                           "the server does not start with it.")), text)
                            expected[at] = text.endswith("the server starts with it.")
                            warnings += 1
                        else:
                            self.assertEqual((kind, data), (request_type, {"result": "true"}))
                            expected[at] = self.running(eng)[at]
                finally:
                    os.chmod(eng.config_dir, 0o700)
                self.assertGreater(warnings, 0)
                self.kill_and_start(eng)
                self.assertEqual(self.running(eng), tuple(expected))
                self.assertEqual(eng.stop(), 0)


if __name__ == "__main__":
    unittest.main()
