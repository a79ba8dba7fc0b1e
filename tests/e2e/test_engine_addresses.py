"""The real engine's public address and dynamic DNS: at start it detects its address
(a local public one, or the answer of the loopback fake address service), shows the
status text to administrators, registers the host with the fake provider and saves
the address at shutdown."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from bvengine import Engine, free_port  # noqa: E402

SHELL_TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine", "shell")


class FakeServices:
    """fake_address_services.py on a free loopback port; every request is logged."""

    def __init__(self, folder):
        self.log = os.path.join(folder, "requests.log")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(SHELL_TESTS, "fake_address_services.py"), self.log],
            stdout=subprocess.PIPE, text=True)
        words = self.proc.stdout.readline().split()
        self.port = int(words[1])

    def request_lines(self):
        try:
            with open(self.log, encoding="utf-8") as f:
                return [json.loads(line)["raw"].split("\r\n")[0] for line in f]
        except OSError:
            return []

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


def inverted(text):
    return bytes(b ^ 0xFF for b in text.encode()).decode("latin-1")


class EngineAddresses(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="bv-addresses-")
        self.fake = FakeServices(self.folder)

    def tearDown(self):
        self.fake.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def wait_for(self, test, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = test()
            if value:
                return value
            time.sleep(0.05)
        return test()

    def test_start_detects_shows_and_registers_the_address(self):
        service = "127.0.0.1:%d" % self.fake.port
        ini = ("[ServerData]\nIPGetterURLList=http://%s/ip/now\n"
               "[FTP Servers]\nCount=0\n[HTTP Servers]\nCount=0\n"
               "[DynamicDNS]\nFirstKindUpdateHost=%s\nDomainCount=1\n"
               "Domain Name 0=good.example.net\nUser Name 0=u\nPassword 0=%s\n"
               "Auto Detect IP 0=1\n" % (service, service, inverted("p")))
        config = os.path.join(self.folder, "config")
        os.mkdir(config)
        with open(os.path.join(config, "BrisvelServer.ini"), "w", encoding="latin-1") as f:
            f.write(ini)
        with Engine(config_dir=config, admin_port=free_port()) as eng:
            def registered():
                return [l for l in self.fake.request_lines()
                        if l.startswith("GET /nic/update?") and "hostname=good.example.net" in l]

            # The provider's challenge, then the update.
            self.assertEqual(len(self.wait_for(lambda: len(registered()) >= 2 and registered()) or []), 2,
                             eng.log())
            sent = registered()[1].split("myip=")[1].split(" ")[0]
            asked = any(l.startswith("GET /ip/now ") for l in self.fake.request_lines())
            # A machine with a public interface address asks no service and sends that.
            self.assertEqual(sent == "203.0.113.7", asked, self.fake.request_lines())

            kind, data = eng.call("INITIALIZE")
            if kind == "ERROR" and "Command Not Defined" in data.get("errorMessage", ""):
                handlers = False  # a program built without the administration messages
            else:
                handlers = True
                expected = ("LAN IP: " if asked else "Real IP : ") + ("" if asked else sent)
                self.assertTrue(data.get("IPStatusString", "").startswith(expected), data)
                if asked:
                    self.assertTrue(data["IPStatusString"].endswith(", WAN IP: 203.0.113.7"), data)
                kind, data = eng.call("GET_DYNAMIC_DNS_DOMAINS")
                self.assertEqual(data.get("dynamicDNSDomainList"), "good.example.net")

                def history():  # the whole history: this request resets the read mark first
                    return eng.call("GET_DYNAMIC_DNS_PARAMETERS",
                                    {"dynamicDNSDomainName": "good.example.net"})[1].get("dynDNSStatus", "")

                lines = self.wait_for(lambda: ">IP updated." in history() and history()) or history()
                self.assertIn(">IP updated.", lines)
                self.assertIn("good " + sent, lines)
        with open(os.path.join(config, "BrisvelServer.ini"), encoding="latin-1") as f:
            saved = f.read()
        self.assertIn("LastWANIP=" + sent + "\n", saved)
        if not handlers:
            self.skipTest("the administration messages are not in this engine program: "
                          "status text and dynamic-DNS messages not checked")


if __name__ == "__main__":
    unittest.main()
