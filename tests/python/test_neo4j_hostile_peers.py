"""Neo4jSession against a scripted Bolt server that misbehaves on purpose
(fake_bolt_server.py, in its own process), and against a silent one stopped by Ctrl-C.

Every client runs in a child process with a time limit: a hang must fail the test
rather than stop the suite."""

import json
import os
import signal
import subprocess
import sys

import pytest

from service_standin import bounded, interrupt_when, start_client, tell

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "fake_bolt_server.py")
PREFIX = "backend error: Neo4j error: "


class FakeServer:
    def __init__(self, scenario, deadline=30, tls=()):
        self.process = subprocess.Popen([sys.executable, SERVER, scenario, str(deadline), *tls],
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())

    def close(self):
        self.process.kill()
        self.process.wait()


@pytest.fixture
def fake_server():
    servers = []

    def start(scenario, deadline=30, tls=()):
        server = FakeServer(scenario, deadline, tls)
        servers.append(server)
        return server

    yield start
    for server in servers:
        server.close()


def run_client(code, *args, timeout=60):
    """Runs `code` in a child that imports this build's module; returns its stdout."""
    done = subprocess.run([sys.executable, "-c", code, *map(str, args)], capture_output=True, text=True,
                          timeout=timeout, env=os.environ.copy())
    assert done.returncode == 0, done.stderr
    return done.stdout


CALLS = """
import json, sys
import _kivnative as k
s = k.Neo4jSession(uri=f"bolt://127.0.0.1:{sys.argv[1]}", user="neo4j", password="pw")
s.model_create("Item", "iid", [{"name": "k", "type": "int", "required": True}])
out = []
for i in range(1, 9):
    try:
        if i % 2:
            out.append(s.execute_query(f"RETURN {i}"))
        else:
            out.append([node["props"]["k"] for node in s.node_find("Item", {"k": i})])
    except k.KivError as error:
        out.append(str(error))
print(json.dumps(out))
"""

BROKEN_REPLIES = [f"{request}:{how}"
                  for request in ["HELLO", "BEGIN", "RUN", "PULL", "COMMIT"]
                  for how in ["record", "ignored", "success", "unknown", "bare", "garbage", "failure", "swap"]]


# The pool resets an idle connection with the first requests of the next call.
FAILED_RESETS = [f"RESET:{how}" for how in ["refuse", "record", "ignored", "unknown", "garbage", "swap"]]


@pytest.mark.parametrize("scenario", ["normal"] + BROKEN_REPLIES + FAILED_RESETS)
def test_every_call_after_a_broken_reply_fails_or_gives_the_servers_rows(fake_server, scenario):
    server = fake_server(scenario)
    results = json.loads(run_client(CALLS, server.port))
    for i, result in enumerate(results, start=1):
        expected = i if i % 2 else [i] * i
        if scenario == "PULL:record" and i == 1:
            expected = 2  # a RECORD before a PULL's rows is one more row of the server's
        if isinstance(result, str):
            assert result.startswith(PREFIX), result
        else:
            assert result == expected, (i, results)
    # The session recovers: the server breaks the exchange only once.
    assert results[-2:] == [7, [8] * 8], results
    if scenario.startswith("RESET:") and scenario != "RESET:swap":
        # A failed reset of an idle connection is no error: the call moves to a new one.
        # (A stale SUCCESS before the RESET's own passes for its answer; the shifted
        # replies after it are caught, and that call fails.)
        assert all(not isinstance(r, str) for r in results), results
    if scenario == "normal":
        assert all(not isinstance(r, str) for r in results), results


def test_calls_over_tls(fake_server, certificate):
    server = fake_server("RUN:record", tls=certificate)
    code = CALLS.replace('uri=f"bolt://', 'uri=f"bolt+ssc://')
    results = json.loads(run_client(code, server.port))
    assert results[0].startswith(PREFIX + "unexpected response for RUN: RECORD [99]"), results
    assert results[1:] == [[2, 2], 3, [4] * 4, 5, [6] * 6, 7, [8] * 8]


def test_a_message_past_the_bound_closes_the_connection(fake_server):
    server = fake_server("endless", deadline=60)
    results = json.loads(run_client(CALLS, server.port, timeout=120))
    assert results[0] == PREFIX + "a Bolt message is larger than 256 MiB", results[0]
    assert results[-2:] == [7, [8] * 8]


# The client takes Ctrl-C as an interactive interpreter does, even when the test run was
# started in the background (which leaves SIGINT ignored in every child).
INTERRUPTED = """
import signal, sys, time
signal.signal(signal.SIGINT, signal.default_int_handler)
import _kivnative as k
scheme = sys.argv[2] if len(sys.argv) > 2 else "bolt"
s = k.Neo4jSession(uri=f"{scheme}://127.0.0.1:{sys.argv[1]}", user="neo4j", password="pw")
print("calling", flush=True)
started = time.monotonic()
try:
    s.execute_query("RETURN 1")
    print("returned", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
print(s.execute_query("RETURN 3"), flush=True)
"""


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    """A self-signed certificate and its key, made by the openssl command."""
    folder = tmp_path_factory.mktemp("tls")
    cert, key = folder / "cert.pem", folder / "key.pem"
    try:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                        "/CN=127.0.0.1", "-keyout", str(key), "-out", str(cert)], check=True,
                       capture_output=True, timeout=60)
    except (OSError, subprocess.SubprocessError):
        pytest.skip("the openssl command cannot make a test certificate")
    return str(cert), str(key)


@pytest.mark.parametrize("tls", [False, True])
@pytest.mark.parametrize("scenario", ["silent", "stall_handshake", "stall_run", "trickle_run"])
def test_ctrl_c_stops_a_stalled_call_and_the_session_stays_usable(fake_server, certificate, scenario, tls):
    server = fake_server(scenario, deadline=60, tls=certificate if tls else ())
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED, str(server.port), "bolt+ssc" if tls else "bolt"],
                             stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=os.environ.copy())
    try:
        assert child.stdout.readline() == "calling\n"
        # The server has the client's connection (or its RUN) and stalls: the client is
        # inside its call, whatever the machine's load.
        assert server.process.stdout.readline() == "stalled\n"
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=15)
    finally:
        child.kill()
        child.wait()
    assert out.splitlines() == ["interrupted", "3"], (out, err)


# A worker thread's call waits on a server that never answers. The main thread runs on
# meanwhile (it counts ticks); its own call on the session waits for the worker's call to
# end, and Ctrl-C ends that wait with KeyboardInterrupt. The process then exits as the
# program says, with the worker (a daemon thread) still inside its call.
WORKER_WAITS = """
import threading, time
s = k.Neo4jSession(uri=URI, user="neo4j", password="pw")
worker = threading.Thread(target=lambda: say("worker", s.execute_query("RETURN 1")), daemon=True)
worker.start()
sys.stdin.readline()  # the server holds the worker's call now
ticks = 0
while ticks < 20:
    time.sleep(0.01)
    ticks += 1
say("ticks", ticks)
try:
    say("WAITING")
    s.execute_query("RETURN 2")
    say("returned")
except KeyboardInterrupt:
    say("KeyboardInterrupt", worker.is_alive())
sys.exit(0)
"""


@pytest.mark.parametrize("tls", [False, True])
@pytest.mark.parametrize("scenario", ["silent", "stall_run"])
def test_ctrl_c_reaches_the_main_thread_while_a_worker_waits_on_the_server(fake_server, certificate, scenario, tls):
    server = fake_server(scenario, deadline=60, tls=certificate if tls else ())
    uri = f"{'bolt+ssc' if tls else 'bolt'}://127.0.0.1:{server.port}"
    process = start_client(f"URI = {uri!r}\n" + WORKER_WAITS)
    with bounded(process):
        assert server.process.stdout.readline() == "stalled\n"
        tell(process)
        assert process.stdout.readline() == "ticks 20\n"
    assert interrupt_when(process, lambda: None, quiet=True) == ["KeyboardInterrupt True"]


# A signal handler that calls the session while a call of the same thread waits: the
# handler's call goes ahead on a connection of its own, and the waiting call goes on.
HANDLER_CALLS = """
s = k.Neo4jSession(uri=URI, user="neo4j", password="pw")
signal.signal(signal.SIGUSR1, lambda *_: say("handler", s.execute_query("RETURN 2")))
try:
    say("WAITING")
    s.execute_query("RETURN 1")
    say("returned")
except KeyboardInterrupt:
    say("KeyboardInterrupt")
say(s.execute_query("RETURN 3"))
"""


def test_a_signal_handler_may_call_the_session_whose_call_waits(fake_server):
    server = fake_server("stall_run", deadline=60)
    process = start_client(f"URI = 'bolt://127.0.0.1:{server.port}'\n" + HANDLER_CALLS)

    def handler_called():
        assert server.process.stdout.readline() == "stalled\n"
        process.send_signal(signal.SIGUSR1)
        assert process.stdout.readline() == "handler 2\n"

    with bounded(process):
        assert interrupt_when(process, handler_called) == ["KeyboardInterrupt", "3"]
