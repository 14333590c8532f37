"""When a call waits for another thread's call on the same session, and when it is refused
at once: a call waits only where the waiting cannot deadlock (the call it waits for is in
the module's own work, and the waiting thread is inside no call), never once the
interpreter finalizes, and a forked child never waits for a thread of its parent.

Each scenario runs in a child process bounded in time: a hang fails the test."""

import os
import subprocess
import sys

import pytest

from child_processes import DEADLINE, env

# What every scenario starts with: `hold(s)` keeps a daemon thread inside a call on `s`
# (the load of a FIFO that nobody writes to, with the interpreter lock let go) until
# `release()`; `attempt` gives a call's outcome.
PRELUDE = """
import os, signal, sys, threading, time
import _kivnative as k

FIFO = sys.argv[1]

def make():
    s = k.Session()
    s.model_create("P", "pid", [{"name": "v", "type": "int", "required": False}])
    s.node_create("P", {"v": 1})
    return s

def attempt(call):
    try:
        call()
        return "called"
    except (RuntimeError, k.KivError) as error:
        return str(error)

WRITER = []

def hold(s):
    worker = threading.Thread(target=lambda: attempt(lambda: s.load_json(FIFO)), daemon=True)
    worker.start()
    # The open for writing succeeds once the worker's load has the FIFO open (inside its
    # call); the load then reads until release() writes.
    end = time.monotonic() + 10
    while not WRITER:
        try:
            WRITER.append(os.open(FIFO, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            assert time.monotonic() < end, "the load did not begin"
            time.sleep(0.01)
    return worker

def release():
    os.write(WRITER[0], b"not a session")
    os.close(WRITER.pop())
"""

HANDLER_WHILE_IN_LINE = """
s = make()
worker = hold(s)
seen = []

def handler(*_):
    seen.append(attempt(s.model_list))
    release()

signal.signal(signal.SIGUSR1, handler)
threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGUSR1)).start()
print(attempt(s.model_list), seen, flush=True)
"""

HOOKS_CALL_EACH_OTHERS_SESSIONS = """
s1, s2 = make(), make()
both_inside, both_tried = threading.Barrier(2), threading.Barrier(2)
seen = {}

class Hook:
    def __init__(self, name, other):
        self.name, self.other = name, other
    def __index__(self):
        both_inside.wait(5)
        seen[self.name] = attempt(self.other.model_list)
        both_tried.wait(5)
        return 1

threads = [threading.Thread(target=lambda: s1.node_find("P", {"v": Hook("a", s2)})),
           threading.Thread(target=lambda: s2.node_find("P", {"v": Hook("b", s1)}))]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(seen["a"], "|", seen["b"], flush=True)
"""

HOOK_JOINS_A_THREAD_CALLING_ITS_SESSION = """
s = make()
seen = []

class Joins:
    def __index__(self):
        caller = threading.Thread(target=lambda: seen.append(attempt(lambda: s.node_create("P", {}))))
        caller.start()
        caller.join()
        return 1

print(len(s.node_find("P", {"v": Joins()})), seen, flush=True)
"""

FINALIZER_CALLS_A_SESSION_HELD_IN_A_SYSTEM_CALL = """
s = make()
hold(s)

class Finalizer:
    def __del__(self):
        print(attempt(s.model_list), flush=True)

import gc
gc.disable()
cycle = Finalizer()  # collected as the interpreter finalizes
cycle.me = cycle
del cycle
sys.exit(3)
"""

NEW_THREAD_OF_A_CHILD = """
s = make()
hold(s)
pid = os.fork()
if pid == 0:
    seen = []
    t = threading.Thread(target=lambda: seen.append(attempt(lambda: s.node_create("P", {}))))
    t.start()
    t.join()
    print(seen[0], "|", attempt(s.model_list), flush=True)
    os._exit(7)
print(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]), flush=True)
release()
"""

FORK_FROM_A_HANDLER_IN_LINE = """
s = make()
hold(s)
children = []

def fork_here(*_):
    pid = os.fork()
    children.append(pid)
    if pid:
        release()

signal.signal(signal.SIGUSR1, fork_here)
threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGUSR1)).start()
outcome = attempt(s.model_list)
if children == [0]:
    print("child:", outcome, flush=True)
    os._exit(7)
print("parent:", outcome, os.waitstatus_to_exitcode(os.waitpid(children[0], 0)[1]), flush=True)
"""

BORROWED = "Already mutably borrowed"
FORKED = "session was in use by another thread when the process forked"


@pytest.mark.parametrize("script, status, expected", [
    # The handler's call cannot wait behind its own thread's waiting call; that one goes on.
    pytest.param(HANDLER_WHILE_IN_LINE, 0, [f"called ['{BORROWED}']"], id="handler while in line"),
    pytest.param(HOOKS_CALL_EACH_OTHERS_SESSIONS, 0, [f"{BORROWED} | {BORROWED}"], id="hooks call each other"),
    pytest.param(HOOK_JOINS_A_THREAD_CALLING_ITS_SESSION, 0, ["1 ['Already borrowed']"], id="hook joins a caller"),
    pytest.param(FINALIZER_CALLS_A_SESSION_HELD_IN_A_SYSTEM_CALL, 3,
                 ["session was in use by a thread that the interpreter stopped at exit"], id="finalizer at exit"),
    pytest.param(NEW_THREAD_OF_A_CHILD, 0, [f"{FORKED} | {FORKED}", "7"], id="new thread of a child"),
    pytest.param(FORK_FROM_A_HANDLER_IN_LINE, 0, [f"child: {FORKED}", "parent: called 7"],
                 id="fork from a handler in line"),
])
def test_a_call_waits_only_where_waiting_cannot_deadlock(tmp_path, script, status, expected):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    done = subprocess.run([sys.executable, "-c", PRELUDE + script, str(fifo)], capture_output=True, env=env(),
                          timeout=DEADLINE)
    assert (done.returncode, done.stderr.decode()) == (status, "")
    assert sorted(done.stdout.decode().splitlines()) == sorted(expected)
