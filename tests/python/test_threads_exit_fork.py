"""Threads, exit and fork around calls that let the interpreter lock go: a process exits with
its status whatever its daemon threads do inside calls, exit handlers see waits end, a forked
child never waits for a thread it does not have, file steps let other threads run, and threads
on one session take turns in order.

Every child process is bounded in time: a hang fails the test instead of stopping the suite."""

import os
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from child_processes import DEADLINE, env
from service_standin import bounded, interrupt_when, start_client

# Daemon threads loop calls whose argument runs Python (the interpreter may end such a
# thread in the middle of that code once it finalizes), or that wait for the call lock
# behind them (and are refused while the holder runs that code); the main thread exits
# meanwhile with status 3.
EXIT_WHILE_CALLING = """
import sys, threading, time
import _kivnative as k

class Slow:
    def __index__(self):
        return sum(range(2000)) % 3

def make():
    s = k.Session()
    s.model_create("P", "pid", [{"name": "v", "type": "int", "required": False}])
    s.node_create("P", {"v": 1})
    return s

shared, own = make(), [make() for _ in range(2)]
def loop(s):
    while True:
        try:
            s.node_find("P", {"v": Slow()})
            s.explain_node_find("P", {"v": Slow()})
        except RuntimeError as refused:
            assert str(refused).startswith("Already "), refused
for s in [shared, shared, shared] + own:
    threading.Thread(target=loop, args=(s,), daemon=True).start()
time.sleep(float(sys.argv[1]))
sys.exit(3)
"""


# Daemon threads of one autocommit session write: one is inside a file step with the
# interpreter lock let go, the others wait for the call lock; the main thread exits meanwhile.
EXIT_WHILE_WRITING = """
import os, sys, tempfile, threading, time
import _kivnative as k

s = k.Session(autocommit=True, autocommit_path=os.path.join(tempfile.mkdtemp(), "g"))
s.model_create("P", "pid", [])
def loop():
    while True:
        s.node_create("P", {})
for _ in range(4):
    threading.Thread(target=loop, daemon=True).start()
time.sleep(float(sys.argv[1]))
sys.exit(3)
"""

# Daemon threads define models whose field list is a generator that they drop: its
# release runs the generator's `finally` (Python code) from inside a C++ destructor.
EXIT_WHILE_RELEASING = """
import sys, threading, time
import _kivnative as k

def fields():
    try:
        yield 1
    finally:
        sum(range(20000))

class Fields:
    def __iter__(self):
        return fields()

def loop():
    s = k.Session()
    n = 0
    while True:
        n += 1
        try:
            s.model_create(f"P{n}", "pid", Fields())
        except TypeError:
            pass
for _ in range(4):
    threading.Thread(target=loop, daemon=True).start()
time.sleep(float(sys.argv[1]))
sys.exit(3)
"""

UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


@pytest.mark.parametrize("script, runs", [
    pytest.param(EXIT_WHILE_CALLING, 96, id="python inside calls", marks=pytest.mark.skipif(
        UNDER_ASAN, reason="AddressSanitizer takes the frames that the interpreter's ending of a thread "
                           "unwinds for live ones (their poison stays) and reports an overflow where there is none")),
    pytest.param(EXIT_WHILE_WRITING, 32, id="file steps and call lock waits"),
    pytest.param(EXIT_WHILE_RELEASING, 48, id="python run by a release in a destructor"),
])
def test_exits_keep_their_status_whatever_daemon_threads_do_inside_calls(script, runs):
    # A crash here came in about one exit of twenty: many exits at staggered moments.
    def one(run):
        return subprocess.run([sys.executable, "-c", script, str(0.02 + (run % 8) * 0.01)],
                              capture_output=True, env=env(), timeout=DEADLINE)

    with ThreadPoolExecutor(max_workers=8) as pool:
        outcomes = list(pool.map(one, range(runs)))
    failures = [(done.returncode, done.stderr.decode()[-400:]) for done in outcomes
                if done.returncode != 3 or done.stderr]
    assert failures == []


# A daemon thread of the parent waits in a call (the load of a FIFO that nobody writes) while
# the parent forks children that exit with a status of their own.
FORK_WHILE_WAITING = """
import os, sys, threading, time
import _kivnative as k

fifo = sys.argv[1]
waiting = k.Session()
threading.Thread(target=lambda: waiting.load_json(fifo), daemon=True).start()
time.sleep(0.2)
statuses = []
for n in range(10):
    child = os.fork()
    if child == 0:
        for call in (lambda: waiting.node_create("P", {}), lambda: waiting.save_json(fifo + f".{n}")):
            try:
                call()
            except RuntimeError as error:
                print(error, flush=True)
        other = k.Session()
        other.model_create("P", "pid", [])
        other.save_json(fifo + f".{n}")
        sys.exit(10 + n)
    deadline = time.monotonic() + 10
    while True:
        done, status = os.waitpid(child, os.WNOHANG)
        if done:
            statuses.append(os.waitstatus_to_exitcode(status))
            break
        if time.monotonic() > deadline:
            os.kill(child, 9)
            os.waitpid(child, 0)
            statuses.append("hung")
            break
        time.sleep(0.01)
print(statuses, flush=True)
"""


def test_children_forked_while_a_thread_waits_exit_and_refuse_its_session_at_once(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    done = subprocess.run([sys.executable, "-c", FORK_WHILE_WAITING, str(fifo)], capture_output=True,
                          env=env(), timeout=DEADLINE * 3)
    assert done.returncode == 0, done.stderr.decode()
    lines = done.stdout.decode().splitlines()
    # Each child's calls on the session the parent's thread is inside fail at once; another
    # session of the child saves.
    assert lines[:-1] == ["session was in use by another thread when the process forked"] * 20
    assert lines[-1] == str(list(range(10, 20)))


# An exit handler registered before the module was imported joins a worker whose call waits
# for a FIFO's writer, who comes a second later: the wait goes on through the handler and the
# call returns.
HANDLER_JOINS_WORKER = """
import atexit, subprocess, sys, threading

def join_worker():
    worker.join(15)
    print("joined", not worker.is_alive(), flush=True)

atexit.register(join_worker)
import _kivnative as k

fifo, source = sys.argv[1], sys.argv[2]
s = k.Session()
def load():
    s.load_json(fifo)
    print("loaded", len(s.node_find("P")), flush=True)
worker = threading.Thread(target=load, daemon=True)
worker.start()
subprocess.Popen(["sh", "-c", 'sleep 1; cat "$0" > "$1"', source, fifo])
sys.exit(0)
"""


def test_an_exit_handler_registered_before_the_import_sees_a_workers_call_end(tmp_path):
    import _kivnative as k
    source = k.Session()
    source.model_create("P", "pid", [])
    source.node_create("P", {})
    source.save_json(str(tmp_path / "source"))
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    done = subprocess.run([sys.executable, "-c", HANDLER_JOINS_WORKER, str(fifo), str(tmp_path / "source")],
                          capture_output=True, env=env(), timeout=DEADLINE)
    assert (done.returncode, done.stderr.decode()) == (0, "")
    assert done.stdout.decode().splitlines() == ["loaded 1", "joined True"]


# A load of a FIFO that nobody writes waits in the open: on a worker thread, the main thread
# runs meanwhile; on the main thread, a worker runs and Ctrl-C ends the load.
FIFO_ON_WORKER = """
import threading, time
s = k.Session()
threading.Thread(target=lambda: s.load_json(FIFO), daemon=True).start()
time.sleep(0.2)
ticks = 0
end = time.monotonic() + 0.3
while time.monotonic() < end:
    ticks += 1
say("main thread ran", ticks > 1000)
"""

FIFO_ON_MAIN = """
import threading, time
s = k.Session()
ticks = 0
def count():
    global ticks
    while True:
        ticks += 1
        time.sleep(0.001)
threading.Thread(target=count, daemon=True).start()
try:
    say("WAITING")
    s.load_json(FIFO)
    say("loaded")
except KeyboardInterrupt:
    say("KeyboardInterrupt", ticks > 50)
s.model_create("P", "pid", [])
say(s.model_list()[0]["name"])
"""


def test_a_blocked_file_step_lets_other_threads_run_and_ctrl_c_ends_it_on_the_main_thread(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    process = start_client(f"FIFO = {str(fifo)!r}\n" + FIFO_ON_WORKER)
    with bounded(process):
        assert process.stdout.readline() == "main thread ran True\n"
    process.kill()
    process.communicate()

    process = start_client(f"FIFO = {str(fifo)!r}\n" + FIFO_ON_MAIN)
    assert interrupt_when(process, lambda: None, quiet=True) == ["KeyboardInterrupt True", "P"]


# 32 threads share one autocommit session; each write lets the interpreter lock go while its
# log append reaches the disk. Threads wait for the call lock in line: none calls again
# ahead of those already waiting.
def test_threads_on_one_session_take_turns_in_the_order_they_came(tmp_path):
    import _kivnative as k
    s = k.Session(autocommit=True, autocommit_path=str(tmp_path / "g"), autocommit_format="json")
    s.model_create("P", "pid", [])
    threads, calls = 32, 15
    order, start = [], threading.Barrier(threads)

    def work(n):
        start.wait()
        for _ in range(calls):
            s.node_create("P", {})
            order.append(n)

    workers = [threading.Thread(target=work, args=(n,)) for n in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join(DEADLINE * 3)
    assert len(order) == threads * calls and len(s.node_find("P")) == threads * calls
    # A thread that called again at once, overtaking those in line, would follow itself.
    repeats = sum(1 for a, b in zip(order, order[1:]) if a == b)
    assert repeats <= threads * calls // 20, repeats
    gaps = {}
    for i, n in enumerate(order):
        gaps.setdefault(n, []).append(i)
    longest = max(b - a for seen in gaps.values() for a, b in zip(seen, seen[1:]))
    assert longest <= 3 * threads, longest


# A thread writes one autocommit session without pause; another opens the same path. The
# takeover happens as soon as one write ended, the writer's next write is refused, and the
# refused write is in neither the files nor the writer's memory: both sessions then hold
# exactly the writes the first one acknowledged.
def test_a_takeover_is_not_held_off_by_a_thread_that_writes_without_pause(tmp_path):
    import _kivnative as k
    for round_ in range(20):
        path = str(tmp_path / f"g{round_}")
        a = k.Session(autocommit=True, autocommit_path=path, autocommit_format="json")
        a.model_create("P", "pid", [])
        acknowledged, refused = [], []

        def write():
            try:
                while True:
                    acknowledged.append(a.node_create("P", {})["id"])
            except k.KivError as error:
                refused.append(str(error))

        writer = threading.Thread(target=write, daemon=True)
        writer.start()
        time.sleep(0.05)
        opened = []
        opener = threading.Thread(target=lambda: opened.append(
            k.Session(autocommit=True, autocommit_path=path, autocommit_format="json")), daemon=True)
        opener.start()
        opener.join(DEADLINE)
        assert opened, "the takeover waited behind write after write"
        writer.join(DEADLINE)
        assert len(refused) == 1 and refused[0].endswith(f"data path '{path}' is in use by another session"), refused
        ids = sorted(acknowledged)
        assert sorted(n["id"] for n in a.node_find("P")) == ids, "the refused write stayed in memory"
        assert sorted(n["id"] for n in opened[0].node_find("P")) == ids


# A finalizer that runs at exit calls a session that a daemon thread was inside when the
# interpreter stopped it: the call is refused at once and the process exits with its status.
FINALIZER_CALLS_A_STOPPED_THREADS_SESSION = """
import gc, os, sys, tempfile, threading, time
import _kivnative as k

s = k.Session()
s.model_create("P", "pid", [])
for _ in range(200):
    s.node_create("P", {})
folder = tempfile.mkdtemp()
def save():
    while True:
        s.save_json(os.path.join(folder, "g"))
threading.Thread(target=save, daemon=True).start()

class Finalizer:
    def __del__(self):
        try:
            s.node_create("P", {})
            print("called", flush=True)
        except RuntimeError as error:
            print(error, flush=True)

gc.disable()
cycle = Finalizer()
cycle.me = cycle
del cycle
time.sleep(float(sys.argv[1]))
sys.exit(3)
"""


def test_a_finalizer_at_exit_never_waits_for_a_stopped_thread():
    def one(run):
        return subprocess.run([sys.executable, "-c", FINALIZER_CALLS_A_STOPPED_THREADS_SESSION,
                               str(0.02 + (run % 4) * 0.01)], capture_output=True, env=env(), timeout=DEADLINE)

    with ThreadPoolExecutor(max_workers=4) as pool:
        outcomes = list(pool.map(one, range(8)))
    for done in outcomes:
        assert (done.returncode, done.stderr.decode()) == (3, "")
        assert done.stdout.decode() in ("called\n",
                                        "session was in use by a thread that the interpreter stopped at exit\n")
