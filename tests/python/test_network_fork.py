"""Network sessions in a forked child: a ServiceSession made in the child works when the
parent's sessions were idle at the fork, and fails at once when a parent call was in
flight; a Neo4jSession made in the child works, and a copy never touches its parent's
connections.

Each scenario runs in a client process bounded in time, whose forked child the client
itself bounds (a child that does not end in time is killed and reported as hung)."""

import os
import subprocess
import sys

import pytest

from service_standin import StandIn, handle_reply, run_client, runtime_reply, vfield

EMPTY_SCHEMA = runtime_reply(3, vfield(3, 1))

def client(script, **values):
    """Runs `script` in a client process, with `values` as its globals; its output lines."""
    return run_client("".join(f"{name} = {value!r}\n" for name, value in values.items()) + script)


# Forks once and runs child() in the child; the parent prints the child's lines in order
# and "hung" when it did not end within 10 s. `requests(n)` waits until the stand-in has
# received n requests.
FORKING = """
import json, os, threading, time, urllib.request

def requests(n):
    end = time.monotonic() + 10
    while time.monotonic() < end:
        with urllib.request.urlopen(f"http://127.0.0.1:{CONTROL}/requests") as answer:
            if len(json.loads(answer.read())) >= n:
                return
        time.sleep(0.02)
    raise AssertionError("requests did not arrive")

def attempt(what, call):
    try:
        say(what, call())
    except KeyboardInterrupt:
        say(what, "KeyboardInterrupt")
    except Exception as error:
        say(what, type(error).__name__, error)

def fork(child, interrupt_after=None):
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        os.dup2(write, 1)
        try:
            child()
        finally:
            sys.stdout.flush()
            os._exit(0)
    os.close(write)
    ended = False
    try:
        if interrupt_after is not None:
            requests(interrupt_after)
            time.sleep(0.3)
            os.kill(pid, signal.SIGINT)
        end = time.monotonic() + 10
        while not ended and time.monotonic() < end:
            ended = os.waitpid(pid, os.WNOHANG)[0] != 0
            time.sleep(0.02)
    finally:
        if not ended:  # never left behind, holding the test's pipe
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            say("hung")
    sys.stdout.write(os.read(read, 65536).decode())

def connect():
    return k.ServiceSession(endpoint=ENDPOINT, workspace_ref="ws")
"""

# The parent's session is idle at the fork. The child makes a new session and calls it,
# calls its copy of the parent's (which dials a connection of its own), then waits in a
# call that the parent ends with SIGINT. The parent's session still works afterwards.
IDLE_PARENT = FORKING + """
parent = connect()
def child():
    new = connect()
    attempt("new", new.model_list)
    attempt("copy", parent.model_list)
    attempt("stalled", new.model_list)
fork(child, interrupt_after=5)
attempt("parent", parent.model_list)
"""

# A parent thread's call is stalled in flight at the fork, beside an idle session. In the
# child, gRPC is not used: every ServiceSession call fails at once.
STALLED_PARENT = FORKING + """
busy, idle = connect(), connect()
stalled = threading.Thread(target=lambda: attempt("stalled", busy.model_list))
stalled.start()
requests(3)
def child():
    attempt("new", connect)
    attempt("idle copy", idle.model_list)
    attempt("busy copy", busy.model_list)
fork(child)
stalled.join()
attempt("parent", idle.model_list)
"""

# multiprocessing's default start method on Linux forks every worker of a pool from the
# parent, which holds an idle session. The workers take turns on the stand-in's replies.
POOL = """
import multiprocessing

def work(n):
    with lock:
        s = k.ServiceSession(endpoint=ENDPOINT, workspace_ref="ws")
        return n, s.model_list()

def keep(shared):
    global lock
    lock = shared

parent = k.ServiceSession(endpoint=ENDPOINT, workspace_ref="ws")
context = multiprocessing.get_context("fork")
with context.Pool(2, initializer=keep, initargs=(context.Lock(),)) as pool:
    say(sorted(pool.map(work, range(4))))
say(parent.model_list())
"""

BUSY = ("RuntimeError gRPC cannot be used in this process: it was forked while a ServiceSession call was in "
        "flight in its parent; fork while no call is in flight, or start the process without fork "
        "(multiprocessing's \"spawn\")")
REFUSED = ("RuntimeError gRPC cannot be used in this process: it was forked while gRPC ran in its parent, and "
           "gRPC could not be prepared for the fork (its fork support is switched off, GRPC_POLL_STRATEGY names "
           "a poller without fork support, or gRPC was busy on a thread of its own)")


@pytest.fixture
def service():
    standin = StandIn()
    yield standin
    standin.stop()


def test_a_service_session_made_in_a_child_of_an_idle_parent_works(service):
    for reply in [handle_reply("h1"), handle_reply("h2"), EMPTY_SCHEMA, EMPTY_SCHEMA]:
        service.reply(reply)
    service.sleep(600)
    service.reply(EMPTY_SCHEMA)
    out = client(IDLE_PARENT, ENDPOINT=service.endpoint, CONTROL=service.control)
    assert out == ["new []", "copy []", "stalled KeyboardInterrupt", "parent []"]
    # The copy's call went out on a connection of the child, with the parent's handle.
    methods = [method for method, _ in service.requests()]
    assert methods == ["OpenWorkspace", "OpenWorkspace", "ExecuteWorkspace", "ExecuteWorkspace",
                       "ExecuteWorkspace", "ExecuteWorkspace"]


def test_a_child_forked_beside_a_stalled_call_fails_every_service_call_at_once(service):
    service.reply(handle_reply("h1"))
    service.reply(handle_reply("h2"))
    service.sleep(2)
    service.reply(EMPTY_SCHEMA)
    out = client(STALLED_PARENT, ENDPOINT=service.endpoint, CONTROL=service.control)
    assert out == [f"new {BUSY}", f"idle copy {BUSY}",
                   "busy copy RuntimeError session was in use by another thread when the process forked",
                   'stalled PyKivError gRPC service error: status: Internal, message: "Missing response message.", '
                   'details: [], metadata: MetadataMap { headers: {} }',
                   "parent []"]
    assert len(service.requests()) == 4  # nothing from the child


def test_workers_of_a_forking_pool_make_their_own_service_sessions(service):
    service.reply(handle_reply("h1"))
    for _ in range(4):
        service.reply(handle_reply("h2"))
        service.reply(EMPTY_SCHEMA)
    service.reply(EMPTY_SCHEMA)
    assert client(POOL, ENDPOINT=service.endpoint) == ["[(0, []), (1, []), (2, []), (3, [])]", "[]"]


def test_without_grpc_fork_support_a_child_fails_at_once(service, monkeypatch):
    monkeypatch.setenv("GRPC_ENABLE_FORK_SUPPORT", "false")
    service.reply(handle_reply("h1"))
    service.reply(EMPTY_SCHEMA)
    script = FORKING + """
parent = connect()
def child():
    attempt("new", connect)
    attempt("copy", parent.model_list)
fork(child)
attempt("parent", parent.model_list)
"""
    out = client(script, ENDPOINT=service.endpoint, CONTROL=service.control)
    assert out == [f"new {REFUSED}", f"copy {REFUSED}", "parent []"]


# ----- Neo4jSession, against the scripted Bolt server -----

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_bolt_server.py")

# The parent's session has an idle connection at the fork. The child calls its copy and a
# new session, then ends through the interpreter's finalization (the sessions are
# released); the parent then calls its own session again.
NEO4J_FORK = """
import os, time
parent = k.Neo4jSession(uri=URI, user="neo4j", password="pw")
say("parent", parent.execute_query("RETURN 1"))
pid = os.fork()
if pid == 0:
    new = k.Neo4jSession(uri=URI, user="neo4j", password="pw")
    say("copy", parent.execute_query("RETURN 2"))
    say("new", new.execute_query("RETURN 1"))
    sys.exit(0)
end = time.monotonic() + 10
while not os.waitpid(pid, os.WNOHANG)[0]:
    if time.monotonic() > end:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        say("hung")
        break
    time.sleep(0.02)
say("parent", parent.execute_query("RETURN 1"))
del parent
"""


def test_a_neo4j_session_in_a_child_works_and_its_copy_leaves_the_parents_connection_alone():
    server = subprocess.Popen([sys.executable, SERVER, "report", "30"], stdout=subprocess.PIPE, text=True)
    try:
        port = server.stdout.readline().strip()
        out = client(NEO4J_FORK, URI=f"bolt://127.0.0.1:{port}")
        assert out == ["parent 1", "copy 2", "new 1", "parent 1"]
        # Every connection says goodbye once; the server lives 30 s at most.
        events = [server.stdout.readline().strip() for _ in range(6)]
    finally:
        server.kill()
        server.communicate()
    # The parent's connection (1) went on through the child's exit, which ended the copy's
    # (2) and the new session's (3) and sent nothing on the parent's: its second query
    # needed no new connection, and the parent ended its own.
    assert events[:3] == ["hello 1", "hello 2", "hello 3"]
    assert sorted(events[3:]) == ["goodbye 1", "goodbye 2", "goodbye 3"]
