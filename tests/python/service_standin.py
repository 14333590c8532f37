"""Test helpers for the stand-in workspace service (tests/service/standin_service.py).

The stand-in runs in a child process, so grpcio is never imported here, in the process that
loads _kivnative; the tests talk to it over its HTTP control port.
"""

import contextlib
import json
import os
import signal
import subprocess
import sys
import threading
import time
import urllib.request

STANDIN = os.path.join(os.path.dirname(__file__), "..", "service", "standin_service.py")
PREFIX = "/kiv.service.v1.KivService/"


class StandIn:
    def __init__(self, port=0, tls=None):
        self.tls = tls  # None, or {"cert": ..., "key": ..., "client_ca": ...}
        self.port = port
        self.process = None
        self.start()

    def start(self):
        command = [sys.executable, STANDIN, "--port", str(self.port)]
        if self.tls:
            command += ["--cert", self.tls["cert"], "--key", self.tls["key"]]
            if self.tls.get("client_ca"):
                command += ["--client-ca", self.tls["client_ca"]]
        env = dict(os.environ, GRPC_VERBOSITY="NONE")
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True, env=env)
        line = self.process.stdout.readline().split()
        assert line and line[0] == "READY", "the stand-in service did not start"
        self.port, self.control = int(line[1]), int(line[2])

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)
        self.process = None

    def restart(self):
        self.stop()
        self.start()

    def _post(self, path, body):
        request = urllib.request.Request(f"http://127.0.0.1:{self.control}{path}", data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as answer:
            return json.loads(answer.read())

    def reply(self, message):
        """Queues a reply message (bytes)."""
        self._post("/reply", {"bytes": bytes(message).hex()})

    def status(self, code, message):
        self._post("/reply", {"status": code, "message": message})

    def twice(self, message):
        """Queues a reply of the message twice on the one call."""
        self._post("/reply", {"twice": bytes(message).hex()})

    def sleep(self, seconds):
        """Queues a reply that keeps the call waiting for `seconds`, then ends it."""
        self._post("/reply", {"sleep": seconds})

    def empty(self):
        """Queues an OK status that carries no message."""
        self._post("/reply", {"empty": True})

    def clear(self):
        self._post("/clear", {})

    def requests(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.control}/requests", timeout=30) as answer:
            return [(r["method"].removeprefix(PREFIX), bytes.fromhex(r["bytes"])) for r in json.loads(answer.read())]

    def wait_requests(self, count, timeout=30):
        """The first `count` requests, once that many arrived (a handler that sleeps has
        its request recorded already)."""
        end = time.monotonic() + timeout
        while len(found := self.requests()) < count:
            assert time.monotonic() < end, "requests did not arrive"
            time.sleep(0.05)
        return found

    @property
    def endpoint(self):
        return f"{'https' if self.tls else 'http'}://127.0.0.1:{self.port}"


# ----- protobuf wire helpers for writing replies -----

def varint(n):
    n &= (1 << 64) - 1
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def vfield(number, value):
    return varint(number << 3) + varint(value)


def lfield(number, payload):
    if isinstance(payload, str):
        payload = payload.encode()
    return varint(number << 3 | 2) + varint(len(payload)) + bytes(payload)


def handle_reply(handle="h1"):
    """A WorkspaceOpenResponse or WorkspaceCreateResponse carrying the handle."""
    return lfield(1, lfield(1, handle))


def runtime_reply(case, payload=b""):
    """A WorkspaceRuntimeResponse whose RuntimeResponse holds `case` with `payload`."""
    return lfield(2, lfield(case, payload))


def make_certificates(folder):
    """A CA, a server certificate for the name "kiv-service.test" only, and a client pair,
    made by the openssl command. Returns a dict of paths."""
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=folder)

    def leaf(name, subject, extensions):
        run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-subj", subject, "-out", f"{name}.csr")
        with open(os.path.join(folder, f"{name}.ext"), "w") as f:
            f.write(extensions)
        run("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "3650", "-sha256", "-extfile", f"{name}.ext", "-out", f"{name}.pem")

    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-subj", "/CN=kiv test CA",
        "-days", "3650", "-out", "ca.pem")
    leaf("server", "/CN=kiv-service.test",
         "subjectAltName=DNS:kiv-service.test\nextendedKeyUsage=serverAuth\n")
    leaf("client", "/CN=kiv test client", "extendedKeyUsage=clientAuth\n")
    paths = {name: os.path.join(folder, name) for name in
             ["ca.pem", "server.pem", "server.key", "client.pem", "client.key"]}
    return paths


class PeerProcess:
    """A peer in a child process that prints "READY <port> ..." once it listens."""

    tls = None

    def __init__(self, command, what):
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        self.ready = self.process.stdout.readline().split()
        assert self.ready and self.ready[0] == "READY", f"the {what} did not start"
        self.port = int(self.ready[1])

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=30)

    @property
    def endpoint(self):
        return f"{'https' if self.tls else 'http'}://127.0.0.1:{self.port}"


RAW_SERVICE = os.path.join(os.path.dirname(__file__), "..", "service", "raw_grpc_service.py")


class RawService(PeerProcess):
    """The scripted raw HTTP/2 gRPC peer (tests/service/raw_grpc_service.py) in a child
    process: one action per call, and the request headers of every call it received."""

    def __init__(self, *script, tls=None):
        command = [sys.executable, RAW_SERVICE, *script]
        if tls:
            command[2:2] = ["--cert", tls["cert"], "--key", tls["key"]]
        self.tls = tls
        super().__init__(command, "raw service")
        self._calls = []
        self._arrived = threading.Condition()
        threading.Thread(target=self._collect, daemon=True).start()

    def _collect(self):
        for line in self.process.stdout:
            if line.startswith("CALL "):
                with self._arrived:
                    self._calls.append(json.loads(line[5:]))
                    self._arrived.notify_all()

    def wait_calls(self, count, timeout=30):
        """The headers of the first `count` calls, once that many arrived."""
        with self._arrived:
            assert self._arrived.wait_for(lambda: len(self._calls) >= count, timeout), "calls did not arrive"
            return list(self._calls)


STALLING_PROXY = os.path.join(os.path.dirname(__file__), "..", "service", "stalling_proxy.py")


class StallingProxy(PeerProcess):
    """The TCP proxy (tests/service/stalling_proxy.py) in a child process, in front of a
    service on loopback: `stall` (a line to its control port) stops every connection open at
    that moment from passing bytes, while new connections pass."""

    def __init__(self, target_port):
        super().__init__([sys.executable, STALLING_PROXY, str(target_port)], "proxy")
        self.control = int(self.ready[2])


# The client takes Ctrl-C as an interactive interpreter does, even when the test run was
# started in the background (which leaves SIGINT ignored in every child).
CLIENT_PRELUDE = """
import json, signal, sys
signal.signal(signal.SIGINT, signal.default_int_handler)
import _kivnative as k
def say(*parts):
    print(*parts, flush=True)
"""


def start_client(code):
    """A Python process that loads this build's module and runs `code` (after a prelude
    with `k` and `say`); its output comes back as text lines, and it may read lines that
    the test writes to its stdin."""
    import _kivnative
    env = dict(os.environ, PYTHONPATH=os.path.dirname(_kivnative.__file__))
    return subprocess.Popen([sys.executable, "-c", CLIENT_PRELUDE + code], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)


@contextlib.contextmanager
def bounded(process, timeout=60):
    """Kills the client if the block has not ended `timeout` seconds from now, so that a
    read of its output never waits for good (a killed client's output ends)."""
    watchdog = threading.Timer(timeout, process.kill)
    watchdog.start()
    try:
        yield
    finally:
        watchdog.cancel()


def interrupt_when(process, ready, timeout=30, quiet=False):
    """Sends SIGINT to the client once it said WAITING and `ready()` holds, then its output
    lines; a client that does not say WAITING in time, does not end within a few seconds
    of the signal, or ends with a status other than 0, fails the test. With `quiet`, so
    does anything on its stderr (an abort, "terminate called", a fatal error at exit)."""
    with bounded(process):
        assert process.stdout.readline().strip() == "WAITING"
    ready()
    time.sleep(0.5)  # the client is inside its wait by now; the signal finds it there
    process.send_signal(signal.SIGINT)
    try:
        out, err = process.communicate(timeout=timeout)
    except Exception:
        process.kill()
        process.communicate()
        raise AssertionError(f"the client did not end within {timeout} s of SIGINT")
    assert process.returncode == 0, err
    if quiet:
        assert err == "", err
    return out.splitlines()


def tell(process, line="go"):
    """Writes one line to the client's stdin (a client waits for it with sys.stdin.readline())."""
    process.stdin.write(line + "\n")
    process.stdin.flush()


def run_client(code, timeout=60):
    """Runs `code` in a client process (start_client) bounded by `timeout` seconds; its
    output lines. A client that does not end in time fails the test."""
    process = start_client(code)
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise AssertionError(f"the client did not end within {timeout} s")
    assert process.returncode == 0, err
    return out.splitlines()
