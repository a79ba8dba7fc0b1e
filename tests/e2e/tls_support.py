"""Certificates and the TLS test servers (HTTPS, FTPS) for the tls protocol tests."""
import os
import shutil
import subprocess
import tempfile

from ftpcomp_support import ComponentServer, open_fd_count, sha256, wait_for  # noqa: F401 (re-exported)


def _source_dir():
    return os.environ.get("BV_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")


class Certs:
    """Fresh test certificates (see tests/engine/net/tls/make_test_certs.sh)."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tls-certs-")
        script = os.path.join(_source_dir(), "tests", "engine", "net", "tls", "make_test_certs.sh")
        subprocess.run([script, self.dir], check=True, capture_output=True, timeout=60)

    def pem(self, name):
        return os.path.join(self.dir, name + ".pem")

    def key(self, name):
        return os.path.join(self.dir, name + ".key")

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class TlsServer(ComponentServer):
    """One of the component test servers with TLS (--cert/--key of one of the test
    certificates) over a fresh root folder; stop() ends it."""

    def __init__(self, program, certs, cert="server", args=(), lines=("PORT",)):
        super().__init__(program, "tls-root-", "--cert", certs.pem(cert), "--key", certs.key(cert), *args,
                         lines=lines)

    def put(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return data

    def fds(self):
        return open_fd_count(self.proc.pid)


def run(cmd, input=None, timeout=120):
    return subprocess.run(cmd, capture_output=True, timeout=timeout, input=input)


def s_client(port, *args, request=b""):
    """openssl s_client against 127.0.0.1:port; (returncode, output text)."""
    r = run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-servername", "localhost",
             "-ign_eof"] + list(args), input=request, timeout=30)
    return r.returncode, (r.stdout + r.stderr).decode("latin-1")
