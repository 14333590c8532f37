"""The local files under crashes and other writers: kill -9 at random moments, a second
process on the same data path, path arguments holding a NUL byte, and temporary files
that never outlive their write."""
import json
import os
import random
import signal
import subprocess
import sys
import time

import pytest

import _kivnative as k
from child_processes import DEADLINE, contents, files_in, open_session, read_line, run, spawn

FORMATS = ["json", "binary"]


# ----- kill -9 -----

WORKER = r"""
import json, random, sys
import _kivnative as k
path, fmt, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(seed)
s = k.Session(autocommit=True, autocommit_path=path, autocommit_format=fmt)
if not s.model_list():
    s.model_create("P", "pid", [{"name": "v", "type": "int", "required": True}])
    s.link_create("E", "P", "P", "eid", [{"name": "w", "type": "int", "required": True}])
    s.batch([{"op": "node_create", "args": {"model": "P", "props": {"v": i}}} for i in range(300)])
if seed == 0:
    sys.exit(0)
nodes = {n["id"] for n in s.node_find("P")}
out = sys.stdout
def say(line):
    out.write(line + "\n")
    out.flush()
say("ready")
save = getattr(s, "save_" + fmt)
load = getattr(s, "load_" + fmt)
while True:
    r = rng.random()
    ids = sorted(nodes)
    if r < 0.25 or len(ids) < 2:
        op = ["create", rng.randrange(1000)]
    elif r < 0.4:
        op = ["update", rng.choice(ids), rng.randrange(1000)]
    elif r < 0.5:
        op = ["delete", rng.choice(ids)]
    elif r < 0.75:
        op = ["edge", rng.choice(ids), rng.choice(ids), rng.randrange(1000)]
    elif r < 0.9:
        op = ["save"]
    else:
        op = ["load"]
    say("B " + json.dumps(op))
    result = None
    if op[0] == "create":
        result = s.node_create("P", {"v": op[1]})["id"]
        nodes.add(result)
    elif op[0] == "update":
        s.node_update("P", op[1], {"v": op[2]})
    elif op[0] == "delete":
        s.node_delete("P", op[1])
        nodes.discard(op[1])
    elif op[0] == "edge":
        result = s.edge_create("E", op[1], op[2], {"w": op[3]})["id"]
    elif op[0] == "save":
        save(path)
    else:
        load(path)
    say("A " + json.dumps(result))
"""

READER = r"""
import json, sys
import _kivnative as k
s = k.Session(autocommit=True, autocommit_path=sys.argv[1], autocommit_format=sys.argv[2])
nodes = {n["id"]: n["props"]["v"] for n in s.node_find("P")} if s.model_list() else {}
edges = {e["id"]: [e["from"], e["to"], e["props"]["w"]] for e in s.edge_find("E")} if s.link_list() else {}
print(json.dumps({"nodes": nodes, "edges": edges}))
"""


def reopened(path, fmt):
    state = json.loads(run(READER, path, fmt))
    return ({int(i): v for i, v in state["nodes"].items()},
            {int(i): tuple(e) for i, e in state["edges"].items()})


def apply(state, op, result):
    nodes, edges = dict(state[0]), dict(state[1])
    if op[0] == "create":
        nodes[result] = op[1]
    elif op[0] == "update":
        nodes[op[1]] = op[2]
    elif op[0] == "delete":
        del nodes[op[1]]
        edges = {i: e for i, e in edges.items() if op[1] not in (e[0], e[1])}
    elif op[0] == "edge":
        edges[result] = (op[1], op[2], op[3])
    return nodes, edges


def new_id(before, after):
    extra = set(after) - set(before)
    return extra.pop() if len(extra) == 1 else None


@pytest.mark.parametrize("fmt", FORMATS)
def test_kill_9_keeps_every_acknowledged_write_and_nothing_else(tmp_path, fmt):
    path = str(tmp_path / "g")
    rng = random.Random(20261217 + len(fmt))
    run(WORKER, path, fmt, 0)  # the models and 300 nodes
    model = reopened(path, fmt)
    assert len(model[0]) == 300
    kills = done = 0
    for cycle in range(16):
        worker = spawn(WORKER, path, fmt, rng.randrange(1, 1 << 30))
        try:
            assert read_line(worker) == "ready\n", worker.stderr.read().decode()
            time.sleep(rng.uniform(0.0, 0.25))
        finally:
            worker.send_signal(signal.SIGKILL)
            output, _ = worker.communicate(timeout=DEADLINE)
        kills += 1
        lines = output.decode().split("\n")[:-1]  # a line cut by the kill has no line feed
        state = reopened(path, fmt)
        assert all(e[0] in state[0] and e[1] in state[0] for e in state[1].values()), "an edge lost an endpoint"
        inflight = None
        for line in lines:
            if line.startswith("B "):
                inflight = json.loads(line[2:])
            elif line.startswith("A "):
                model = apply(model, inflight, json.loads(line[2:]))
                done += 1
                inflight = None
        if state != model:
            assert inflight is not None, f"cycle {cycle}: the reopened state differs and no call was in flight"
            result = None
            if inflight[0] == "create":
                result = new_id(model[0], state[0])
            elif inflight[0] == "edge":
                result = new_id(model[1], state[1])
            assert state == apply(model, inflight, result), (
                f"cycle {cycle}: the reopened state is neither the acknowledged one nor that plus {inflight}")
        model = state
    assert kills == 16 and done > 16
    # Nothing beside the files of the path survives but temporary files of killed writes,
    # and the next successful write removes those.
    leftover = [name for name in files_in(tmp_path) if name not in ("g", "g.bak", "g.log")]
    assert all(name.startswith(".g.") and ".tmp-" in name for name in leftover), leftover
    s = open_session(path, fmt)
    getattr(s, "save_" + fmt)(path)
    assert files_in(tmp_path) == ["g", "g.bak"]


# ----- a second writer -----

HOLDER = r"""
import sys
import _kivnative as k
s = k.Session(autocommit=True, autocommit_path=sys.argv[1])
s.model_create("Held", "hid", [])
print("ready", flush=True)
sys.stdin.readline()
"""


def test_a_second_process_cannot_write_a_held_path(tmp_path):
    path = tmp_path / "g"
    other = tmp_path / "other.json"
    k.Session().save_json(str(other))
    holder = spawn(HOLDER, path)
    try:
        assert read_line(holder) == "ready\n", holder.stderr.read().decode()
        before = contents(tmp_path)
        same = str(tmp_path) + "/./g"
        for shown in [str(path), same]:
            message = f"^backend error: data path '{shown}' is in use by another process$"
            with pytest.raises(k.KivError, match=message):
                open_session(shown)
            with pytest.raises(k.KivError, match=message):
                open_session(shown, "binary")
            plain = k.Session()
            plain.model_create("Mine", "mid", [])
            for method in ["save_json", "save_binary", "load_json", "load_binary", "export_json"]:
                with pytest.raises(k.KivError, match=message):
                    getattr(plain, method)(shown)
            with pytest.raises(k.KivError, match=message):
                k.Session().import_json(shown)
            with pytest.raises(k.KivError, match="^constraint violation: session.import requires an empty session$"):
                plain.import_json(shown)
            assert plain.model_list()[0]["name"] == "Mine"
        assert contents(tmp_path) == before
        # Another path stays free.
        open_session(tmp_path / "h").model_create("Free", "fid", [])
    finally:
        holder.send_signal(signal.SIGKILL)
        holder.communicate(timeout=DEADLINE)
    # The kernel let go of the path with the process.
    s = open_session(path)
    assert [m["name"] for m in s.model_list()] == ["Held"]


LOADER = r"""
import sys
import _kivnative as k
for _ in range(int(sys.argv[2])):
    s = k.Session()
    getattr(s, "load_" + sys.argv[3])(sys.argv[1])
    assert len(s.node_find("R")) == 500
print("loaded", flush=True)
"""


@pytest.mark.parametrize("fmt", FORMATS)
def test_processes_that_only_read_a_path_wait_for_each_other_instead_of_failing(tmp_path, fmt):
    path = str(tmp_path / "g")
    s = k.Session()
    s.model_create("R", "rid", [{"name": "n", "type": "int", "required": True}])
    s.batch([{"op": "node_create", "args": {"model": "R", "props": {"n": i}}} for i in range(500)])
    getattr(s, "save_" + fmt)(path)
    readers = [spawn(LOADER, path, 60, fmt) for _ in range(3)]
    try:
        for reader in readers:
            assert read_line(reader) == "loaded\n", reader.stderr.read().decode()
    finally:
        for reader in readers:
            reader.kill()
            reader.communicate(timeout=DEADLINE)


def test_a_newer_session_of_the_process_takes_the_path_over(tmp_path):
    path = tmp_path / "g"
    first = open_session(path)
    first.model_create("P", "pid", [])
    first.node_create("P", {})
    second = open_session(path)  # the first one is still alive, and writes no more
    second.node_create("P", {})
    second.save_json(str(path))
    k.Session().load_json(str(path))
    del first, second
    assert len(open_session(path).node_find("P")) == 2
    # A path that another process held and let go is free again.
    run(HOLDER.replace("sys.stdin.readline()", ""), tmp_path / "x")
    open_session(tmp_path / "x")


def test_the_lock_leaves_no_file(tmp_path):
    s = open_session(tmp_path / "g")
    s.model_create("P", "pid", [])
    s.node_create("P", {})
    assert files_in(tmp_path) == ["g", "g.bak", "g.log"]


# ----- NUL bytes -----

def test_a_path_holding_a_nul_byte_is_refused(tmp_path):
    good = tmp_path / "good.json"
    source = k.Session()
    source.model_create("Kept", "kid", [])
    source.save_json(str(good))
    before = contents(tmp_path)
    cut = str(good) + "\x00.v2"

    s = k.Session()
    s.model_create("Mine", "mid", [])
    for method in ["save_json", "save_binary", "load_json", "load_binary"]:
        with pytest.raises(k.KivError, match="^argument 'path': path contains a NUL byte$"):
            getattr(s, method)(cut)
    for fmt in FORMATS:
        with pytest.raises(k.KivError, match="^argument 'autocommit_path': path contains a NUL byte$"):
            open_session(cut, fmt)
    # The export and the import keep their own texts, as for a folder that does not exist.
    for path in [cut, str(tmp_path / "nowhere" / "g.json")]:
        with pytest.raises(k.KivError, match="^cannot save to file: failed to write JSON export file$"):
            s.export_json(path)
        with pytest.raises(k.KivError, match="^cannot load from file: failed to read JSON import file$"):
            k.Session().import_json(path)
    # Without autocommit the path is never looked at.
    assert k.Session(autocommit=False, autocommit_path=cut).autocommit_path is None

    assert [m["name"] for m in s.model_list()] == ["Mine"]
    assert contents(tmp_path) == before
    # An autocommit session whose path lies beside the cut one is untouched too.
    live = open_session(good)
    with pytest.raises(k.KivError, match="^argument 'path': path contains a NUL byte$"):
        live.save_json(str(good) + "\x00")
    live.model_create("Later", "lid", [])
    assert sorted(m["name"] for m in open_session(good).model_list()) == ["Kept", "Later"]


# ----- temporary files -----

LIMITED = r"""
import resource, signal, sys
import _kivnative as k
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
path = sys.argv[1]
s = k.Session(autocommit=True, autocommit_path=path)
resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
failures = []
for call in [lambda: s.save_json(path), lambda: s.save_binary(path + ".b"),
             lambda: s.node_create("P", {"t": "x" * 10000}), lambda: s.export_json(path + ".doc")]:
    try:
        call()
    except k.KivError as e:
        failures.append(str(e))
print("\n".join(failures))
"""


def test_a_failed_write_leaves_no_temporary_file(tmp_path):
    path = tmp_path / "g"
    s = open_session(path)
    s.model_create("P", "pid", [{"name": "t", "type": "string", "required": True}])
    s.node_create("P", {"t": "y" * 5000})
    s.save_json(str(path))
    del s
    before = contents(tmp_path)
    failures = run(LIMITED, path).splitlines()
    assert failures == [
        "cannot save to file: failed to write JSON session file",
        "cannot save to file: failed to write binary session file",
        f"backend error: autocommit failed for '{path}': backend error: failed to append durable operation "
        f"for '{path}': File too large (os error 27)",
        "cannot save to file: failed to write JSON export file",
    ]
    # The failed append cut the log it had made back to nothing.
    after = contents(tmp_path)
    assert after.pop("g.log", b"") == b""
    assert after == before
    assert len(open_session(path).node_find("P")) == 1


def test_a_successful_write_removes_stale_temporary_siblings(tmp_path):
    dead = subprocess.Popen([sys.executable, "-c", "pass"])
    dead.wait()
    stale = [f".g.tmp-{dead.pid}-1", f".g.tmp-{os.getpid()}-2", f".g.bak.tmp-{dead.pid}-3"]
    kept = [f".g.tmp-{os.getppid()}-4", ".other.tmp-1-5", ".g.tmp-x-6", "g.tmp-1-7"]
    for name in stale + kept:
        (tmp_path / name).write_bytes(b"partial")
    k.Session().save_json(str(tmp_path / "g"))
    assert files_in(tmp_path) == sorted(["g", "g.bak"] + kept)


# ----- saves to the session's own data path -----

@pytest.mark.parametrize("fmt,other", [("json", "binary"), ("binary", "json")])
def test_a_save_in_the_other_format_is_followed_by_a_snapshot_in_the_own_one(tmp_path, fmt, other):
    path = tmp_path / "g"
    s = open_session(path, fmt)
    s.model_create("P", "pid", [])
    s.node_create("P", {})
    getattr(s, "save_" + other)(str(path))
    assert files_in(tmp_path) == ["g", "g.bak"]
    plain = k.Session()
    getattr(plain, "load_" + other)(str(path))
    assert len(plain.node_find("P")) == 1
    s.node_create("P", {})  # written as a whole data file in the session's own format
    assert files_in(tmp_path) == ["g", "g.bak"]
    s.node_create("P", {})  # appended again
    del s
    assert len(open_session(path, fmt).node_find("P")) == 3


def test_a_plain_save_over_a_data_file_with_a_log_keeps_it_whole(tmp_path):
    path = tmp_path / "g"
    s = open_session(path)
    s.model_create("P", "pid", [])
    s.node_create("P", {})
    s.node_delete("P", 1)
    del s  # its log stays beside the data file
    other = k.Session()
    other.model_create("Q", "qid", [])
    other.save_binary(str(path))  # the log is folded into the data file first, then replaced
    assert files_in(tmp_path) == ["g", "g.bak"]
    again = k.Session()
    again.load_binary(str(path))
    assert [m["name"] for m in again.model_list()] == ["Q"]


def test_a_forked_child_neither_writes_nor_keeps_the_path(tmp_path):
    path = tmp_path / "g"
    s = open_session(path)
    s.model_create("P", "pid", [])
    s.node_create("P", {})
    before = contents(tmp_path)
    done_r, done_w = os.pipe()
    answer_r, answer_w = os.pipe()
    child = os.fork()
    if child == 0:  # pragma: no cover - the child reports through its pipe and exit code
        code = 1
        try:
            signal.alarm(DEADLINE)
            os.close(done_w)
            try:
                s.node_create("P", {})
            except k.KivError as e:
                os.write(answer_w, str(e).encode() + b"\n")
            else:
                os.write(answer_w, b"written\n")
            os.read(done_r, 1)  # runs until the parent is done
            code = 0
        finally:
            os._exit(code)
    try:
        os.close(done_r)
        os.close(answer_w)
        with os.fdopen(answer_r, "rb") as answer:
            assert answer.readline().decode() == (
                f"backend error: autocommit failed for '{path}': backend error: "
                f"data path '{path}' is in use by another process\n")
        assert contents(tmp_path) == before
        # Once the parent lets go, the path is free for another process, the child alive.
        del s
        run("import sys, _kivnative as k; k.Session(autocommit=True, autocommit_path=sys.argv[1])", path)
    finally:
        os.close(done_w)
        os.waitpid(child, 0)
    assert len(open_session(path).node_find("P")) == 1
