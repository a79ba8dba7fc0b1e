"""The serving end shared by the tests' loopback helper scripts: announces the port,
then serves until SIGTERM, until the parent process goes away, or for at most 300 s."""
import os
import signal
import threading
import time


def serve_for_parent(server, limit=300):
    """Prints "PORT <n> PID <pid>" and runs server.serve_forever(); the process ends on
    SIGTERM, when its parent changes, or after limit seconds."""
    signal.signal(signal.SIGTERM, lambda *a: os._exit(0))
    parent = os.getppid()

    def watchdog():
        deadline = time.time() + limit
        while time.time() < deadline and os.getppid() == parent:
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=watchdog, daemon=True).start()
    print("PORT %d PID %d" % (server.server_address[1], os.getpid()), flush=True)
    server.serve_forever()
