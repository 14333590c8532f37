"""One writer per data file: the newest session of a process takes a path over, other
processes are refused, and the hold follows the file whatever text names it (symbolic
links, the working directory, bind mounts, paths longer than PATH_MAX, a path's backup
and log). Short operations wait for each other and give way to Ctrl-C."""
import contextlib
import errno
import gc
import os
import shutil
import signal
import stat
import subprocess
import threading
import time

import pytest

import _kivnative as k
from child_processes import DEADLINE, contents, files_in, open_session, read_line, run, spawn

FORMATS = ["json", "binary"]


def by_process(path):
    return f"backend error: data path '{path}' is in use by another process"


def by_session(path):
    return f"backend error: data path '{path}' is in use by another session"


def displaced(path):
    return f"backend error: autocommit failed for '{path}': {by_session(path)}"


def refused(text, call, *args):
    with pytest.raises(k.KivError) as info:
        call(*args)
    assert str(info.value) == text


HOLDER = r"""
import sys
import _kivnative as k
s = k.Session(autocommit=True, autocommit_path=sys.argv[1])
s.model_create("Held", "hid", [])
print("ready", flush=True)
sys.stdin.readline()
"""

# Opens a path in a process of its own: prints the refusal, or how many P nodes it holds.
PROBE = r"""
import sys
import _kivnative as k
try:
    s = k.Session(autocommit=True, autocommit_path=sys.argv[1], autocommit_format=sys.argv[2])
except k.KivError as e:
    print(e)
else:
    print(len(s.node_find("P")) if any(m["name"] == "P" for m in s.model_list()) else 0)
"""


def probe(path, fmt="json"):
    return run(PROBE, path, fmt).strip()


# Loads a path in a process of its own: prints the refusal, or "loaded".
LOADER = r"""
import sys
import _kivnative as k
try:
    k.Session().load_json(sys.argv[1])
except k.KivError as e:
    print(e)
else:
    print("loaded")
"""


@contextlib.contextmanager
def held_elsewhere(path):
    holder = spawn(HOLDER, path)
    try:
        if read_line(holder) != "ready\n":
            holder.kill()
            pytest.fail("the holding process failed: " + holder.communicate(timeout=DEADLINE)[1].decode())
        yield
    finally:
        holder.kill()
        holder.communicate(timeout=DEADLINE)


# ----- one writer per path -----

@pytest.mark.parametrize("fmt", FORMATS)
def test_the_newest_session_takes_the_path_over_and_no_acknowledged_write_is_lost(tmp_path, fmt):
    path = tmp_path / "g"
    a = open_session(path, fmt)
    a.model_create("P", "pid", [])
    a.node_create("P", {})
    a.node_create("P", {})
    b = open_session(path, fmt)
    assert len(b.node_find("P")) == 2  # it opened the files: everything a acknowledged
    b.node_create("P", {})

    memory, files = a.export_dict(), contents(tmp_path)
    batch = [{"op": "node_create", "args": {"model": "P", "props": {}}}]
    for call, *args in [(a.model_create, "Q", "qid", []), (a.node_create, "P", {}), (a.batch, batch)]:
        refused(displaced(path), call, *args)
        assert a.export_dict() == memory
    for save in [a.save_json, a.save_binary]:
        refused(by_session(path), save, str(path))
    assert contents(tmp_path) == files

    # The path stays this process's while its writer lives, also once the displaced one is gone.
    assert probe(path, fmt) == by_process(path)
    del a
    gc.collect()
    assert probe(path, fmt) == by_process(path)
    b.node_create("P", {})
    del b
    gc.collect()
    assert probe(path, fmt) == "4"


@pytest.mark.parametrize("fmt", FORMATS)
def test_a_displaced_session_stays_displaced_once_the_newer_one_is_gone(tmp_path, fmt):
    path = tmp_path / "g"
    a = open_session(path, fmt)
    a.model_create("P", "pid", [])
    b = open_session(path, fmt)
    b.node_create("P", {})
    b.node_create("P", {})
    del b
    gc.collect()
    files = contents(tmp_path)
    refused(displaced(path), a.node_create, "P", {})
    for method in ["save_json", "save_binary", "export_json"]:
        for target in [path, str(path) + ".bak", str(path) + ".log"]:
            refused(by_session(target), getattr(a, method), str(target))
    assert contents(tmp_path) == files
    a.save_json(str(tmp_path / "elsewhere"))  # its memory may still go anywhere else
    del a
    gc.collect()
    assert probe(path, fmt) == "2"


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("sibling", [".bak", ".log"])
def test_a_displaced_session_writes_no_path_that_shares_a_file_with_its_old_one(tmp_path, sibling, fmt):
    old, other = tmp_path / ("x" + sibling), tmp_path / "x"  # x's backup or log is the old path's data file
    a = open_session(old, fmt)
    a.model_create("P", "pid", [])
    b = open_session(old, fmt)
    for _ in range(4):
        b.node_create("P", {})
    del b
    gc.collect()
    files = contents(tmp_path)
    for method in ["save_json", "save_binary", "export_json"]:
        refused(by_session(other), getattr(a, method), str(other))
        assert contents(tmp_path) == files
    del a
    gc.collect()
    assert probe(old, fmt) == "4"


def test_a_session_whose_files_do_not_open_takes_nothing_over(tmp_path):
    path = tmp_path / "g"
    s = open_session(path)
    s.model_create("P", "pid", [])
    for name in ["g", "g.bak"]:
        (tmp_path / name).write_bytes(b"not a session file")
    refused("cannot load from file: failed to deserialize JSON session file", open_session, path)
    s.node_create("P", {})  # still the writer: its change reached the log
    assert b'"UpsertNode"' in (tmp_path / "g.log").read_bytes()


def test_a_failed_open_that_changed_the_files_leaves_the_writer_writing_them_whole(tmp_path):
    path = tmp_path / "g"
    s = open_session(path)
    s.model_create("P", "pid", [])
    for _ in range(3):
        s.node_create("P", {})
    # The files go from outside; the open that finds none writes its own empty state, and
    # fails at the backup.
    os.remove(path)
    os.remove(tmp_path / "g.bak")
    os.makedirs(tmp_path / "g.bak" / "x")
    refused("cannot save to file: failed to write JSON session file", open_session, path)
    shutil.rmtree(tmp_path / "g.bak")
    s.node_create("P", {})  # the path is its again, its files to be written whole
    del s
    gc.collect()
    assert probe(path) == "4"


@pytest.mark.parametrize("fmt", FORMATS)
def test_a_plain_session_reads_but_never_writes_a_path_held_in_its_process(tmp_path, fmt):
    path = tmp_path / "g"
    s = open_session(path, fmt)
    s.model_create("P", "pid", [])
    s.node_create("P", {})
    plain = k.Session()
    plain.model_create("Mine", "mid", [])
    before = contents(tmp_path)
    for method in ["save_json", "save_binary", "export_json"]:
        refused(by_session(path), getattr(plain, method), str(path))
    reader = k.Session()
    getattr(reader, "load_" + fmt)(str(path))
    assert len(reader.node_find("P")) == 1
    assert contents(tmp_path) == before
    assert [m["name"] for m in plain.model_list()] == ["Mine"]
    s.node_create("P", {})  # still the writer
    del s
    gc.collect()
    assert probe(path, fmt) == "2"


# ----- the hold follows the file, not its name -----

def test_a_repointed_symlink_leaves_the_session_on_its_folder(tmp_path):
    rel1, rel2, cur = tmp_path / "rel1", tmp_path / "rel2", tmp_path / "cur"
    os.mkdir(rel1)
    os.mkdir(rel2)
    os.symlink("rel1", cur)
    s = open_session(cur / "g")
    s.model_create("P", "pid", [])
    s.node_create("P", {})
    os.symlink("rel2", tmp_path / "cur.new")
    os.replace(tmp_path / "cur.new", cur)
    s.node_create("P", {})
    assert probe(rel1 / "g") == by_process(rel1 / "g")
    assert probe(cur / "g") == "0"  # now rel2/g: another file, free
    s.node_create("P", {})
    del s
    gc.collect()
    assert probe(rel1 / "g") == "3"
    assert probe(rel2 / "g") == "0"


def test_a_symbolic_link_to_the_data_file_is_the_file(tmp_path):
    os.mkdir(tmp_path / "rel")
    target, link, chain = tmp_path / "rel" / "g", tmp_path / "current", tmp_path / "chain"
    os.symlink("rel/g", link)
    os.symlink(link, chain)
    a = open_session(target)
    a.model_create("P", "pid", [])
    for name in [link, chain]:
        assert probe(name) == by_process(name)
        assert run(LOADER, name).strip() == by_process(name)
    assert open_session(link).model_list()[0]["name"] == "P"  # one path: it takes a over
    refused(displaced(target), a.node_create, "P", {})
    del a
    gc.collect()

    s = open_session(chain)  # through the links, onto the file they name
    s.node_create("P", {})
    assert os.readlink(link) == "rel/g" and os.readlink(chain) == str(link)
    assert files_in(tmp_path) == ["chain", "current", "rel"]
    assert files_in(tmp_path / "rel") == ["g", "g.bak", "g.log"]
    assert probe(target) == by_process(target)
    s.save_json(str(link))  # its own path by another name: the link stays a link
    assert os.path.islink(link) and files_in(tmp_path / "rel") == ["g", "g.bak"]
    del s
    gc.collect()
    assert probe(target) == "1"

    # A dangling link names the file it would make.
    os.symlink("rel/new", tmp_path / "fresh")
    made = open_session(tmp_path / "fresh")
    made.model_create("Q", "qid", [])
    assert os.path.islink(tmp_path / "fresh") and "new" in files_in(tmp_path / "rel")


def test_every_call_through_a_link_works_on_the_file_it_names(tmp_path):
    os.mkdir(tmp_path / "rel")
    target, link = tmp_path / "rel" / "g", tmp_path / "link"
    os.symlink("rel/g", link)
    w = open_session(target)
    w.model_create("P", "pid", [])
    for _ in range(3):
        w.node_create("P", {})
    del w
    gc.collect()  # its changes are in rel/g.log
    s = k.Session()
    s.load_json(str(link))  # the file with the log beside it
    assert len(s.node_find("P")) == 3
    s.node_create("P", {})
    s.save_json(str(link))
    assert os.readlink(link) == "rel/g"
    assert files_in(tmp_path) == ["link", "rel"] and files_in(tmp_path / "rel") == ["g", "g.bak"]
    assert probe(target) == "4"
    os.symlink("rel/doc.json", tmp_path / "doc")
    s.export_json(str(tmp_path / "doc"))
    assert os.path.islink(tmp_path / "doc") and "doc.json" in files_in(tmp_path / "rel")
    imported = k.Session()
    imported.import_json(str(tmp_path / "doc"))
    assert len(imported.node_find("P")) == 4

    # The link's own folder gets no file: a save through a link beside a held path leaves
    # that path's files alone.
    held = open_session(tmp_path / "y.bak")
    held.model_create("P", "pid", [])
    held.node_create("P", {})
    os.symlink("z", tmp_path / "y")
    before = (tmp_path / "y.bak").read_bytes()
    s.save_json(str(tmp_path / "y"))
    assert (tmp_path / "y.bak").read_bytes() == before and os.path.islink(tmp_path / "y")
    held.node_create("P", {})
    del held
    gc.collect()
    assert probe(tmp_path / "y.bak") == "2" and probe(tmp_path / "z") == "4"


def test_a_link_to_a_name_of_no_use_as_a_stem_is_a_data_file_of_its_own(tmp_path):
    # Such a target's backup and log would be "kiv-data.bak" and "kiv-data.log", the
    # files of the data file named "kiv-data".
    named = open_session(tmp_path / "kiv-data")
    named.model_create("P", "pid", [])
    named.node_create("P", {})
    del named
    gc.collect()
    os.symlink(b"\xff", os.fsencode(tmp_path / "odd"))
    odd = open_session(tmp_path / "odd")
    odd.model_create("Q", "qid", [])
    assert probe(tmp_path / "kiv-data") == "1"  # its log is still its own
    del odd
    gc.collect()
    assert probe(tmp_path / "kiv-data") == "1"
    assert {"odd", "odd.bak", "odd.log"} <= set(files_in(tmp_path))


def test_tidying_a_path_never_removes_a_data_file_named_like_a_temporary_file(tmp_path):
    gone = subprocess.Popen(["true"])
    gone.wait()
    name = tmp_path / f".g.tmp-{gone.pid}-1"  # the name a write of g by that process made
    w = open_session(name)
    w.model_create("P", "pid", [])
    w.node_create("P", {})
    k.Session().save_json(str(tmp_path / "g"))
    open_session(tmp_path / "g")
    assert name.exists()
    w.node_create("P", {})
    del w
    gc.collect()
    assert probe(name) == "2"


@pytest.mark.parametrize("fmt", FORMATS)
def test_the_writer_never_writes_its_own_backup_or_log(tmp_path, fmt):
    path = tmp_path / "g"
    s = open_session(path, fmt)
    s.model_create("P", "pid", [])
    s.node_create("P", {})
    files = contents(tmp_path)
    for sibling in [".bak", ".log"]:
        for method in ["save_json", "save_binary", "export_json"]:
            refused(by_session(str(path) + sibling), getattr(s, method), str(path) + sibling)
    # Nor an export over its own data file: the document is no session file.
    refused(by_session(path), s.export_json, str(path))
    assert contents(tmp_path) == files
    # Nor a path whose backup is the writer's data file.
    writer_of_backup = open_session(tmp_path / "h.bak", fmt)
    writer_of_backup.model_create("P", "pid", [])
    files = contents(tmp_path)
    for method in ["save_json", "save_binary", "export_json"]:
        refused(by_session(tmp_path / "h"), getattr(writer_of_backup, method), str(tmp_path / "h"))
    assert contents(tmp_path) == files
    s.node_create("P", {})
    del s
    gc.collect()
    assert probe(path, fmt) == "2"


@pytest.mark.parametrize("fmt", FORMATS)
def test_a_save_never_leaves_its_backup_opening_to_a_mix_with_that_names_own_log(tmp_path, fmt):
    # A session of the path "f.bak" logged a change and is gone: f.bak.log lies beside f.bak.
    fields = [{"name": "v", "type": "string", "required": False}]
    b = open_session(tmp_path / "f.bak", fmt)
    b.model_create("P", "pid", fields)
    b.node_create("P", {"v": "b1"})
    del b
    gc.collect()
    assert (tmp_path / "f.bak.log").exists()
    z = k.Session()
    z.model_create("P", "pid", fields)
    z.node_create("P", {"v": "z1"})
    z.node_create("P", {"v": "z2"})
    getattr(z, "save_" + fmt)(str(tmp_path / "f"))
    assert files_in(tmp_path) == ["f", "f.bak", "f.bak.bak"]
    for path in ["f", "f.bak"]:
        assert [n["props"]["v"] for n in open_session(tmp_path / path, fmt).node_find("P")] == ["z1", "z2"], path
        gc.collect()

    # A file of that name that a session holds as its own data path is no log to remove: a
    # save of "g", and an autocommit open of it, are refused before anything is written or
    # removed, "g.log" too (here the data file of the path "g.log").
    held = open_session(tmp_path / "g.bak.log", fmt)
    held.model_create("Held", "hid", [])
    getattr(z, "save_" + fmt)(str(tmp_path / "g.log"))
    files = contents(tmp_path)
    name = "JSON" if fmt == "json" else "binary"
    refused(f"cannot save to file: failed to write {name} session file", getattr(z, "save_" + fmt),
            str(tmp_path / "g"))
    refused(f"cannot save to file: failed to write {name} session file", open_session, tmp_path / "g", fmt)
    assert contents(tmp_path) == files

    # A folder of that name is no log either: it is left alone and the save goes through.
    os.mkdir(tmp_path / "h.bak.log")
    getattr(z, "save_" + fmt)(str(tmp_path / "h"))
    assert (tmp_path / "h.bak.log").is_dir()
    assert len(open_session(tmp_path / "h", fmt).node_find("P")) == 2


def held_fifo(tmp_path):
    """A FIFO that a link names as a data file of its own: its name is no UTF-8, so the
    link is not followed to it as a path, and a load of the link reads the FIFO as the
    data file it finds there, holding the link's path until the FIFO's writer closes."""
    fifo = os.path.join(os.fsencode(tmp_path), b"pipe\xff")
    os.mkfifo(fifo)
    return fifo


def test_a_save_waits_for_a_load_of_its_backups_own_log(tmp_path):
    # "g.bak.log" is read by a load of that path when the save of "g" begins: the save waits
    # for the load to end, then removes the file as the log that it is to the path "g.bak".
    fifo = held_fifo(tmp_path)
    os.symlink(os.path.basename(fifo), os.path.join(os.fsencode(tmp_path), b"g.bak.log"))
    loader = spawn(LOADER, tmp_path / "g.bak.log")  # it reads the FIFO, holding that path
    try:
        writer = fifo_reader_waiting(fifo)
        outcome = []

        def save():
            try:
                k.Session().save_json(str(tmp_path / "g"))
                outcome.append("saved")
            except k.KivError as e:
                outcome.append(str(e))

        saving = threading.Thread(target=save)
        saving.start()
        time.sleep(0.3)  # the save meets the load meanwhile
        os.close(writer)  # the loader reads an empty file, fails, and lets the path go
        saving.join(DEADLINE)
        assert not saving.is_alive()
        assert outcome == ["saved"]
        assert read_line(loader) == "cannot load from file: failed to deserialize JSON session file\n"
        assert files_in(tmp_path) == ["g", "g.bak", os.fsdecode(os.path.basename(fifo))]
    finally:
        loader.kill()
        loader.communicate(timeout=DEADLINE)


def test_a_relative_path_stays_in_the_folder_it_was_opened_in(tmp_path, monkeypatch):
    d1, d2 = tmp_path / "d1", tmp_path / "d2"
    os.mkdir(d1)
    os.mkdir(d2)
    monkeypatch.chdir(d1)
    s = open_session("g")
    s.model_create("P", "pid", [])
    monkeypatch.chdir(d2)
    s.node_create("P", {})
    assert files_in(d2) == []
    # "g" names another file now: a session on it is a path of its own, not a takeover.
    t = open_session("g")
    assert t.model_list() == []
    s.node_create("P", {})
    assert files_in(d2) == ["g", "g.bak"]
    del s, t
    gc.collect()
    assert probe(d1 / "g") == "2"


def test_a_bind_mount_names_the_same_file(tmp_path):
    d, bind = tmp_path / "d", tmp_path / "bind"
    os.mkdir(d)
    os.mkdir(bind)
    mounted = subprocess.run(["mount", "--bind", str(d), str(bind)], capture_output=True, timeout=DEADLINE)
    if mounted.returncode != 0:
        pytest.skip("cannot bind-mount here: " + mounted.stderr.decode().strip())
    try:
        with held_elsewhere(d / "g"):
            refused(by_process(bind / "g"), open_session, bind / "g")
        mine = open_session(bind / "g")
        assert probe(d / "g") == by_process(d / "g")
        other = open_session(d / "g")  # the same file: it takes the path over
        assert [m["name"] for m in other.model_list()] == ["Held"]
        refused(displaced(bind / "g"), mine.model_create, "P", "pid", [])
        other.model_create("P", "pid", [])
        del mine, other
        gc.collect()
        assert probe(bind / "g") == "0"
    finally:
        gc.collect()
        if subprocess.run(["umount", str(bind)], capture_output=True, timeout=DEADLINE).returncode != 0:
            subprocess.run(["umount", "-l", str(bind)], capture_output=True, timeout=DEADLINE)


def deep_folder(root, name):
    """A folder whose absolute path is longer than PATH_MAX, made one step at a time,
    and a descriptor of it."""
    os.mkdir(root)
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    path = str(root)
    try:
        while len(os.fsencode(path)) <= 4096:
            os.mkdir(name, dir_fd=fd)
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
            path += "/" + name
    except OSError as e:
        os.close(fd)
        pytest.skip(f"the filesystem refuses deep folders: {e}")
    return path, fd


def test_folders_deeper_than_path_max_are_held_each_on_its_own(tmp_path):
    # The same component names under two roots: only the start of the paths differs.
    deep = []
    try:
        for root in ["one", "two"]:
            deep.append(deep_folder(tmp_path / root, "d" * 200))
        paths = [path + "/g" for path, _ in deep]
        sessions = [open_session(path) for path in paths]
        for count, s in enumerate(sessions, 1):
            s.model_create("P", "pid", [])
            for _ in range(count):
                s.node_create("P", {})
        for _, fd in deep:
            assert files_in(fd) == ["g", "g.bak", "g.log"]
        again = open_session(paths[0])
        assert len(again.node_find("P")) == 1
        refused(displaced(paths[0]), sessions[0].node_create, "P", {})
        sessions[1].node_create("P", {})  # the other deep path is untouched
        assert len(sessions[1].node_find("P")) == 3
    finally:
        for _, fd in deep:
            os.close(fd)


@pytest.mark.parametrize("where", ["process", "session"])
@pytest.mark.parametrize("order", ["data first", "sibling first"])
@pytest.mark.parametrize("sibling", [".bak", ".log"])
def test_a_data_path_and_its_backup_and_log_are_one_path(tmp_path, sibling, order, where):
    data, side = str(tmp_path / "g"), str(tmp_path / "g") + sibling
    first, second = (data, side) if order == "data first" else (side, data)
    if where == "process":
        with held_elsewhere(first):
            before = contents(tmp_path)
            refused(by_process(second), open_session, second)
            assert contents(tmp_path) == before
    else:
        holder = open_session(first)
        holder.model_create("Held", "hid", [])
        before = contents(tmp_path)
        refused(by_session(second), open_session, second)
        assert contents(tmp_path) == before
        holder.node_create("Held", {})  # the refused open took nothing over


# ----- short operations -----

LOAD_LOOP = r"""
import select, sys, time
import _kivnative as k
path = sys.argv[1]
refusal = f"backend error: data path '{path}' is in use by another process"
end = time.monotonic() + float(sys.argv[2])
loaded = refused = 0
print("ready", flush=True)
while time.monotonic() < end and not select.select([sys.stdin], [], [], 0)[0]:
    try:
        k.Session().load_json(path)
        loaded += 1
    except k.KivError as e:
        if str(e) != refusal:
            raise
        refused += 1
print(loaded, refused, flush=True)
"""


def test_readers_in_other_processes_never_refuse_a_writer(tmp_path):
    path = tmp_path / "g"
    open_session(path).model_create("P", "pid", [])
    gc.collect()
    loaders = [spawn(LOAD_LOOP, path, DEADLINE - 5) for _ in range(2)]
    try:
        for loader in loaders:
            assert read_line(loader) == "ready\n", loader.stderr.read().decode()
        rounds, refusals = 0, []
        end = time.monotonic() + 10
        while rounds < 200 and time.monotonic() < end:
            s = None
            try:
                s = open_session(path)
                s.node_create("P", {})
                rounds += 1
            except k.KivError as e:
                refusals.append(str(e))
            del s  # lets the path go for the loaders
        attempts = 0
        for loader in loaders:
            loader.stdin.close()
            line = read_line(loader)
            assert line.endswith("\n"), loader.stderr.read().decode()
            attempts += sum(map(int, line.split()))
    finally:
        for loader in loaders:
            loader.kill()
            loader.wait(timeout=DEADLINE)
    assert refusals == []
    assert rounds > 0 and attempts > 0
    assert probe(path) == str(rounds)


SOURCE_WRITERS = {"load_json": "save_json", "load_binary": "save_binary", "import_json": "export_json"}


def write_source(tmp_path, method, nodes=1):
    """A file that `method` reads: a session of `nodes` Loaded nodes, saved or exported."""
    source = k.Session()
    source.model_create("Loaded", "lid", [{"name": "text", "type": "string", "required": False}])
    for i in range(nodes):
        source.node_create("Loaded", {"text": f"node {i} " + "x" * 40})
    os.makedirs(tmp_path / "src", exist_ok=True)
    other = str(tmp_path / "src" / f"other-{nodes}")
    getattr(source, SOURCE_WRITERS[method])(other)
    return other


def reopened(path):
    gc.collect()
    return open_session(path).export_dict()


# A folder where the rewrite's log or backup goes refuses the rewrite before the data file
# is replaced: the session and its files stay as they were. (A failure after the data file
# was replaced leaves the session holding the loaded state its path then opens to; the
# failed-step tests of the C++ suite show that.)
@pytest.mark.parametrize("method", list(SOURCE_WRITERS))
@pytest.mark.parametrize("obstacle, failure, loaded", [
    ("g.log", "failed to clear session log file", False),
    ("g.bak", "failed to write JSON session file", False),
])
def test_a_load_whose_rewrite_fails_leaves_memory_and_files_as_one(tmp_path, method, obstacle, failure, loaded):
    other = write_source(tmp_path, method)
    data = tmp_path / "data"
    os.mkdir(data)
    path = data / "g"
    s = open_session(path)
    if method != "import_json":  # an import needs an empty session
        s.model_create("P", "pid", [])
        s.node_create("P", {})
        s.save_json(str(path))
    if obstacle == "g.bak":
        os.remove(data / "g.bak")
    os.mkdir(data / obstacle)
    before = s.export_dict()
    refused(f"backend error: autocommit failed for '{path}': cannot save to file: {failure}",
            getattr(s, method), other)
    assert (s.export_dict() != before) == loaded
    assert any(m["name"] == "Loaded" for m in s.model_list()) == loaded

    os.rmdir(data / obstacle)
    s.model_create("After", "aid", [])
    assert files_in(data) == ["g", "g.bak"]  # a whole snapshot, no log
    expected = s.export_dict()
    del s
    assert reopened(path) == expected


def test_a_load_on_a_full_disk_leaves_the_path_opening_to_the_sessions_state(tmp_path):
    disk = tmp_path / "disk"
    os.mkdir(disk)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(disk)], capture_output=True,
                             timeout=DEADLINE)
    if mounted.returncode != 0:
        pytest.skip("cannot mount a small file system here: " + mounted.stderr.decode().strip())
    failed = set()
    try:
        for nodes in range(20, 500, 40):
            other = write_source(tmp_path, "load_json", nodes)
            path = disk / "g"
            s = open_session(path)
            s.model_create("P", "pid", [])
            s.node_create("P", {})
            try:
                s.load_json(other)
            except k.KivError as e:
                failed.add(str(e).rsplit(": ", 1)[1])
            expected = s.export_dict()
            del s
            assert reopened(path) == expected, f"{nodes} nodes"
            for name in files_in(disk):
                os.remove(disk / name)
        assert failed, "the disk never filled"
    finally:
        gc.collect()
        if subprocess.run(["umount", str(disk)], capture_output=True, timeout=DEADLINE).returncode != 0:
            subprocess.run(["umount", "-l", str(disk)], capture_output=True, timeout=DEADLINE)


FIFO_LOADER = r"""
import sys
import _kivnative as k
print("ready", flush=True)
k.Session().load_json(sys.argv[1])
"""


def test_waiting_for_a_path_gives_way_to_ctrl_c(tmp_path):
    path = tmp_path / "g"
    os.mkfifo(path)
    blocked = spawn(FIFO_LOADER, path)  # its load sits in the open of the FIFO, holding the path
    killer = None
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        assert read_line(blocked) == "ready\n", blocked.stderr.read().decode()
        time.sleep(0.5)
        assert blocked.poll() is None, blocked.communicate(timeout=DEADLINE)[1].decode()
        plain = k.Session()
        # The helper prints the time just before it sends the signal.
        killer = subprocess.Popen(["sh", "-c", f"sleep 0.3; date +%s.%N; kill -INT {os.getpid()}"],
                                  stdout=subprocess.PIPE)
        outcome = None
        try:
            try:
                plain.load_json(str(path))
                outcome = "returned"
            except KeyboardInterrupt:
                outcome = "interrupted"
            except k.KivError as e:
                outcome = f"failed: {e}"
            ended = time.time()
            signal.signal(signal.SIGINT, signal.SIG_IGN)  # a late signal must not end the test run
            killer.wait(timeout=DEADLINE)
        except KeyboardInterrupt:
            outcome, ended = f"{outcome}, interrupted only after the call", time.time()
        sent = float(killer.stdout.read())
        assert outcome == "interrupted"
        assert ended - sent < 1.3
        assert files_in(tmp_path) == ["g"] and stat.S_ISFIFO(os.stat(path).st_mode)
        plain.model_create("P", "pid", [])
        assert [m["name"] for m in plain.model_list()] == ["P"]
    finally:
        signal.signal(signal.SIGINT, previous)
        blocked.kill()
        blocked.communicate(timeout=DEADLINE)
        if killer is not None:
            killer.kill()
            killer.communicate(timeout=DEADLINE)


def fifo_reader_waiting(fifo):
    """A descriptor writing to the FIFO, once a process has opened it for reading."""
    end = time.monotonic() + DEADLINE
    while True:
        try:
            return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as e:
            if e.errno != errno.ENXIO or time.monotonic() > end:
                raise
            time.sleep(0.01)


def test_an_open_decides_about_the_data_file_only_once_it_holds_the_path(tmp_path):
    path = tmp_path / "g"
    fifo = held_fifo(tmp_path)
    os.symlink(os.path.basename(fifo), os.fsencode(path))
    loader = spawn(LOADER, path)  # its load reads the FIFO, and holds the path meanwhile
    try:
        writer = fifo_reader_waiting(fifo)
        os.remove(fifo)  # the loader reads on from it
        os.remove(path)  # as another process's save would replace it, under the same hold
        opened = {}
        opening = threading.Thread(target=lambda: opened.update(s=open_session(path)))
        opening.start()
        time.sleep(0.3)  # the open waits meanwhile, and lets this thread run
        source = k.Session()
        source.model_create("P", "pid", [])
        source.node_create("P", {})
        source.save_json(str(tmp_path / "made"))
        os.replace(tmp_path / "made", path)
        os.close(writer)  # the loader reads an empty file, fails, and lets the path go
        opening.join(DEADLINE)
        assert not opening.is_alive()
        assert len(opened["s"].node_find("P")) == 1  # the file that appeared, loaded, not overwritten
    finally:
        loader.kill()
        loader.communicate(timeout=DEADLINE)


SAVE_LOOP = r"""
import sys
import _kivnative as k
s = k.Session()
s.model_create("P", "pid", [{"name": "text", "type": "string", "required": False}])
for i in range(20000):
    s.node_create("P", {"text": "x" * 100})
print("ready", flush=True)
while True:
    s.save_json(sys.argv[1])
"""


def test_an_open_removes_what_a_killed_save_left(tmp_path):
    path = tmp_path / "g"
    saver = spawn(SAVE_LOOP, path)
    assert read_line(saver) == "ready\n", saver.communicate(timeout=DEADLINE)[1].decode()
    time.sleep(0.3)
    saver.send_signal(signal.SIGKILL)
    saver.communicate(timeout=DEADLINE)
    # Killed mid-write or not, the temporary files it left look as these do.
    for name in [".g", ".g.bak"]:
        (tmp_path / f"{name}.tmp-{saver.pid}-1").write_bytes(b"partial")
    live = tmp_path / f".g.tmp-{os.getppid()}-2"  # a process that still runs may still write it
    live.write_bytes(b"partial")
    s = open_session(path)
    s.model_create("Q", "qid", [])
    assert [n for n in files_in(tmp_path) if ".tmp-" in n] == [live.name]


# A whole state: the empty first one, or one saver's: one model T<i> holding as many nodes
# as its "n" says.
STATE_CHECK = r"""
def whole(s):
    models = [m["name"] for m in s.model_list()]
    if len(models) != 1:
        return not models
    nodes = s.node_find(models[0])
    return all(n["props"]["n"] == len(nodes) for n in nodes)
"""

CHECKING_LOADER = STATE_CHECK + r"""
import select, sys
import _kivnative as k
print("ready", flush=True)
loads = broken = 0
while not select.select([sys.stdin], [], [], 0)[0]:
    s = k.Session()
    try:
        s.load_json(sys.argv[1])
    except k.KivError:
        continue
    loads += 1
    broken += not whole(s)
print(loads, broken, flush=True)
"""


def test_threads_saving_and_loading_one_path_leave_whole_states(tmp_path):
    namespace = {}
    exec(STATE_CHECK, namespace)
    whole = namespace["whole"]
    path = str(tmp_path / "g")
    k.Session().save_json(path)
    loader = spawn(CHECKING_LOADER, path)
    assert read_line(loader) == "ready\n"
    broken, errors = [], []

    def saver_and_loader(i):
        mine = k.Session()
        mine.model_create(f"T{i}", "tid", [{"name": "n", "type": "int", "required": True}])
        try:
            for n in range(1, 40):
                mine.node_create(f"T{i}", {"n": 0})
                for node in mine.node_find(f"T{i}"):
                    mine.node_update(f"T{i}", node["id"], {"n": n})
                mine.save_json(path)
                seen = k.Session()
                seen.load_json(path)
                if not whole(seen):
                    broken.append(seen.export_dict())
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=saver_and_loader, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(DEADLINE)
    loader.stdin.write(b"\n")
    loader.stdin.flush()
    loads, loader_broken = map(int, read_line(loader).split())
    loader.communicate(timeout=DEADLINE)
    assert not any(t.is_alive() for t in threads)
    assert errors == [] and broken == []
    assert loads > 0 and loader_broken == 0
