"""Certificates and the TLS test servers (HTTPS, FTPS) for the tls protocol tests."""
import os
import shutil
import subprocess
import tempfile

from ftpcomp_support import open_fd_count, sha256, wait_for  # noqa: F401 (re-exported)


def _bin_dir():
    base = os.environ.get("BV_TEST_BIN_DIR")
    if not base:
        base = os.path.join(os.path.dirname(__file__), "..", "..", "build", "tests")
    return base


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


class TlsServer:
    """One of the TLS test servers over a fresh root folder; stop() ends it.
    ports: the "NAME <port>" lines it prints, by name."""

    def __init__(self, program, certs, cert="server", args=(), lines=("PORT",)):
        self.root = tempfile.mkdtemp(prefix="tls-root-")
        self.errfile = tempfile.TemporaryFile()
        cmd = [os.path.join(_bin_dir(), program), "--root", self.root, "--cert", certs.pem(cert),
               "--key", certs.key(cert)] + list(args)
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=self.errfile, text=True)
        self.ports = {}
        for name in lines:
            line = self.proc.stdout.readline()
            if not line.startswith(name + " "):
                self.proc.kill()
                self.proc.wait()
                raise RuntimeError("server did not start: %r %r" % (line, self.stderr_text()))
            self.ports[name] = int(line.split()[1])
        self.port = self.ports[lines[0]]

    def stderr_text(self):
        self.errfile.seek(0)
        return self.errfile.read().decode("utf-8", "replace")

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def put(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return data

    def fds(self):
        return open_fd_count(self.proc.pid)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)
        err = self.stderr_text()
        self.errfile.close()
        if "Sanitizer" in err or "runtime error" in err:
            raise AssertionError("server reported:\n" + err)


def run(cmd, input=None, timeout=120):
    return subprocess.run(cmd, capture_output=True, timeout=timeout, input=input)


def s_client(port, *args, request=b""):
    """openssl s_client against 127.0.0.1:port; (returncode, output text)."""
    r = run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-servername", "localhost",
             "-ign_eof"] + list(args), input=request, timeout=30)
    return r.returncode, (r.stdout + r.stderr).decode("latin-1")
