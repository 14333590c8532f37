"""Test helpers for the stand-in workspace service (tests/service/standin_service.py).

The stand-in runs in a child process, so grpcio is never imported here, in the process that
loads _kivnative; the tests talk to it over its HTTP control port.
"""

import json
import os
import subprocess
import sys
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

    def empty(self):
        """Queues an OK status that carries no message."""
        self._post("/reply", {"empty": True})

    def clear(self):
        self._post("/clear", {})

    def requests(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.control}/requests", timeout=30) as answer:
            return [(r["method"].removeprefix(PREFIX), bytes.fromhex(r["bytes"])) for r in json.loads(answer.read())]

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
