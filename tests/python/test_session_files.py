import os
import pathlib
import socket
import stat

import pytest

import _kivnative as k
from child_processes import run

FORMATS = ["json", "binary"]


def save(s, fmt, path):
    getattr(s, "save_" + fmt)(path)


def load(s, fmt, path):
    getattr(s, "load_" + fmt)(path)


def state(s):
    """Everything a session shows of its content."""
    return (
        s.model_list(),
        s.link_list(),
        s.node_find("Person"),
        s.node_find("City"),
        s.edge_find("Lives"),
    )


@pytest.fixture
def filled(graph):
    graph.node_create("Person", {"age": 30, "name": "ann"})
    graph.node_create("Person", {"age": 40})
    doomed = graph.node_create("City", {"name": "Oslo"})
    graph.node_create("City", {"name": "Rome"})
    graph.edge_create("Lives", 1, 4, {"since": 2001})
    graph.node_delete("City", doomed["id"])
    return graph


@pytest.mark.parametrize("fmt", FORMATS)
def test_save_and_load_restore_the_session(filled, tmp_path, fmt):
    path = str(tmp_path / ("graph." + fmt))
    (tmp_path / ("graph." + fmt + ".log")).write_text("")
    assert getattr(filled, "save_" + fmt)(path) is None
    # The file and its backup hold the same bytes; the log is gone and no temporary file stays.
    assert sorted(os.listdir(tmp_path)) == ["graph." + fmt, "graph." + fmt + ".bak"]
    assert (tmp_path / ("graph." + fmt)).read_bytes() == (tmp_path / ("graph." + fmt + ".bak")).read_bytes()

    loaded = k.Session()
    loaded.model_create("Other", "oid", [])
    assert getattr(loaded, "load_" + fmt)(path) is None
    assert state(loaded) == state(filled)
    # Counters come back as saved: node 3 was deleted, node 4 was the last created.
    assert loaded.node_create("City", {"name": "Bern"})["id"] == 5
    assert loaded.edge_create("Lives", 2, 5)["id"] == 2


@pytest.mark.parametrize("fmt", FORMATS)
def test_values_keep_their_kinds(tmp_path, fmt):
    s = k.Session()
    s.model_create("V", "vid", [
        {"name": "i", "type": "int", "required": False},
        {"name": "f", "type": "float", "required": False},
        {"name": "s", "type": "string", "required": False},
        {"name": "b", "type": "bool", "required": False},
    ])
    s.node_create("V", {"i": 1, "f": 1.0, "s": "a \"quoted\" \\ \t é", "b": False})
    s.node_create("V", {"i": -9223372036854775808, "f": -0.0})
    path = str(tmp_path / "v")
    save(s, fmt, path)
    loaded = k.Session()
    load(loaded, fmt, path)
    first, second = loaded.node_find("V")
    assert first["props"] == {"b": False, "f": 1.0, "i": 1, "s": "a \"quoted\" \\ \t é"}
    assert isinstance(first["props"]["f"], float) and isinstance(first["props"]["i"], int)
    assert second["props"]["i"] == -9223372036854775808
    assert str(second["props"]["f"]) == "-0.0"


@pytest.mark.parametrize("fmt,name", [("json", "JSON"), ("binary", "binary")])
def test_failures_raise_fixed_texts_and_keep_the_session(filled, tmp_path, fmt, name):
    before = state(filled)
    with pytest.raises(k.KivError) as info:
        save(filled, fmt, str(tmp_path / "missing" / "g"))
    assert str(info.value) == f"cannot save to file: failed to write {name} session file"

    # A missing file is reported even when its backup exists.
    path = tmp_path / "g"
    save(filled, fmt, str(tmp_path / "other"))
    os.rename(tmp_path / "other", tmp_path / "g.bak")
    with pytest.raises(k.KivError) as info:
        load(filled, fmt, str(path))
    assert str(info.value) == f"cannot load from file: failed to read {name} session file"

    path.write_bytes(b"{")
    (tmp_path / "g.bak").write_bytes(b"")
    with pytest.raises(k.KivError) as info:
        load(filled, fmt, str(path))
    assert str(info.value) == f"cannot load from file: failed to deserialize {name} session file"
    assert state(filled) == before


@pytest.mark.parametrize("fmt", FORMATS)
def test_damaged_file_loads_its_backup(filled, tmp_path, fmt):
    path = tmp_path / "g"
    save(filled, fmt, str(path))
    path.write_bytes(path.read_bytes()[:20])
    loaded = k.Session()
    load(loaded, fmt, str(path))
    assert state(loaded) == state(filled)


def test_json_file_that_is_not_utf8_is_a_read_failure(filled, tmp_path):
    path = tmp_path / "g.json"
    save(filled, "json", str(path))
    path.write_bytes(b"\xff")
    with pytest.raises(k.KivError, match="^cannot load from file: failed to read JSON session file$"):
        filled.load_json(str(path))


def test_path_must_be_text():
    s = k.Session()
    for method in ("save_json", "save_binary", "load_json", "load_binary"):
        with pytest.raises(TypeError) as info:
            getattr(s, method)(123)
        assert str(info.value) == "argument 'path': 'int' object cannot be converted to 'PyString'"
        with pytest.raises(TypeError) as info:
            getattr(s, method)(pathlib.Path("x"))
        assert type(pathlib.Path("x")).__name__ in str(info.value)


def test_load_inside_another_call_is_refused(tmp_path):
    s = k.Session()
    seen = []

    def fields():
        try:
            s.load_json(str(tmp_path / "none"))
        except RuntimeError as error:
            seen.append(str(error))
        yield {"name": "a", "type": "int", "required": True}

    s.model_create("A", "key", fields())
    assert seen == ["Already borrowed"]


@pytest.mark.parametrize("fmt", FORMATS)
def test_failed_log_replay_leaves_the_session_as_it_was(filled, tmp_path, fmt):
    path = tmp_path / "g"
    save(k.Session(), fmt, str(path))
    (tmp_path / "g.log").write_text("not a record\n")
    before = state(filled)
    with pytest.raises(k.KivError) as info:
        load(filled, fmt, str(path))
    assert str(info.value).startswith("cannot load from file: ")
    assert state(filled) == before
    assert (tmp_path / "g.log").exists()


# What a save meets at a session file's place besides a regular file: at the target, its
# backup or its log. Every save, export and autocommit open is refused with its own text
# before anything is read, written or removed, and a load never opens such a log (reading
# a FIFO would never end). In a child process, bounded in time.
NODE_CALLS = r"""
import sys
import _kivnative as k
path, calls = sys.argv[1], sys.argv[2:]
s = k.Session()
s.model_create("P", "pid", [])
s.node_create("P", {})
for call in calls:
    try:
        if call == "open":
            k.Session(autocommit=True, autocommit_path=path)
        else:
            getattr(s, call)(path)
        print("done")
    except k.KivError as e:
        print(e)
"""

SAVES = ["save_json", "save_binary", "export_json"]
SAVE_ERRORS = [
    "cannot save to file: failed to write JSON session file",
    "cannot save to file: failed to write binary session file",
    "cannot save to file: failed to write JSON export file",
]
CLEAR_LOG = "cannot save to file: failed to clear session log file"
READ_FILE = "cannot load from file: failed to read JSON session file"
READ_LOG = "cannot load from file: failed to read durable append log file"


def make_node(path, kind):
    if kind.startswith("link to "):
        make_node(path.parent / "elsewhere", kind[len("link to "):])
        os.symlink("elsewhere", path)
    elif kind == "fifo":
        os.mkfifo(path)
    elif kind == "device":
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))  # the null device
    else:
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(str(path))
        listener.close()


@pytest.mark.parametrize("place, kind, calls, errors", [
    # A load of a FIFO data file reads it as it finds it, and would wait: only writes here.
    ("n", "fifo", SAVES + ["open"], SAVE_ERRORS + [READ_FILE]),
    ("n", "socket", SAVES + ["open"], SAVE_ERRORS + [READ_FILE]),
    ("n", "device", SAVES + ["open"], SAVE_ERRORS + [READ_FILE]),
    ("n.log", "fifo", SAVES + ["open", "load_json"], [CLEAR_LOG, CLEAR_LOG, SAVE_ERRORS[2], READ_LOG, READ_LOG]),
    ("n.log", "socket", SAVES + ["open", "load_json"], [CLEAR_LOG, CLEAR_LOG, SAVE_ERRORS[2], READ_LOG, READ_LOG]),
    ("n.log", "device", SAVES + ["open", "load_json"], [CLEAR_LOG, CLEAR_LOG, SAVE_ERRORS[2], READ_LOG, READ_LOG]),
    # A load reads the data file, which parses: the backup is not looked at.
    ("n.bak", "fifo", SAVES + ["open", "load_json"], SAVE_ERRORS + [READ_FILE, "done"]),
    ("n.bak", "socket", SAVES + ["open"], SAVE_ERRORS + [READ_FILE]),
    ("n.log", "link to fifo", SAVES + ["open", "load_json"], [CLEAR_LOG, CLEAR_LOG, SAVE_ERRORS[2], READ_LOG, READ_LOG]),
    ("n.bak", "link to fifo", SAVES + ["open"], SAVE_ERRORS + [READ_FILE]),
])
def test_no_session_file_that_is_no_regular_file_is_read_removed_or_replaced(tmp_path, place, kind, calls, errors):
    if place == "n":
        (tmp_path / "n.log").write_bytes(b"")
        (tmp_path / "n.bak.log").write_bytes(b"")
    else:
        s = k.Session()
        s.model_create("Q", "qid", [])
        s.save_json(str(tmp_path / "n"))
        (tmp_path / "n.log").write_bytes(b"")
        os.remove(tmp_path / place)
    try:
        make_node(tmp_path / place, kind)
    except PermissionError:
        pytest.skip(f"cannot make a {kind} here")
    before = {name: os.lstat(tmp_path / name) for name in os.listdir(tmp_path)}
    contents = {name: (tmp_path / name).read_bytes() for name in before if stat.S_ISREG(before[name].st_mode)}
    assert run(NODE_CALLS, tmp_path / "n", *calls).splitlines() == errors
    after = {name: os.lstat(tmp_path / name) for name in os.listdir(tmp_path)}
    assert {n: (a.st_ino, a.st_mode, a.st_rdev) for n, a in after.items()} == {
        n: (b.st_ino, b.st_mode, b.st_rdev) for n, b in before.items()}
    assert {name: (tmp_path / name).read_bytes() for name in contents} == contents


# Every name a write makes must fit its folder (255 bytes here): the temporary file of the
# backup, ".<name>.bak.tmp-<pid>-<stamp>" with the widest process id (10 digits) and
# nanosecond stamp (19), is the longest, so names of up to 215 bytes are written, and a
# longer one gets the write error with nothing written and nothing left behind, whatever
# the process id.
@pytest.mark.parametrize("length", [215, 216, 220, 221, 224, 225, 240, 247, 251, 252, 255, 256, 260])
@pytest.mark.parametrize("fmt,name", [("json", "JSON"), ("binary", "binary")])
def test_names_fit_or_get_the_write_error_with_nothing_written(tmp_path, fmt, name, length):
    path = str(tmp_path / ("n" * length))
    s = k.Session()
    s.model_create("P", "pid", [])
    if length <= 215:
        save(s, fmt, path)
        assert sorted(os.listdir(tmp_path)) == ["n" * length, "n" * length + ".bak"]
        opened = k.Session(autocommit=True, autocommit_path=path, autocommit_format=fmt)
        opened.node_create("P", {})
        assert len(opened.node_find("P")) == 1
        return
    refused = f"cannot save to file: failed to write {name} session file"
    for call in [lambda: save(s, fmt, path),
                 lambda: k.Session(autocommit=True, autocommit_path=path, autocommit_format=fmt),
                 lambda: k.Session(autocommit=True, autocommit_path=path, autocommit_format=fmt)]:
        with pytest.raises(k.KivError) as info:
            call()
        assert str(info.value) == refused
        assert os.listdir(tmp_path) == []


# A log that stops being a regular file while an autocommit session holds its path (a FIFO
# put in its place, say) is never written to: a change's record larger than a pipe holds
# would wait for a reader for good. The change fails and the FIFO stays. In a child
# process, bounded in time.
APPEND_TO_FIFO_LOG = r"""
import os, sys
import _kivnative as k
path = sys.argv[1]
s = k.Session(autocommit=True, autocommit_path=path)
s.model_create("P", "pid", [{"name": "t", "type": "string", "required": False}])
os.remove(path + ".log")
os.mkfifo(path + ".log")
try:
    s.node_create("P", {"t": "x" * 200000})
    print("done")
except k.KivError as e:
    print("refused")
"""


def test_change_is_not_appended_to_a_log_that_became_a_fifo(tmp_path):
    path = tmp_path / "g"
    assert run(APPEND_TO_FIFO_LOG, path) == "refused\n"
    assert stat.S_ISFIFO(os.lstat(tmp_path / "g.log").st_mode)


# A FIFO that takes the data file's name between an autocommit open's look at the file and
# its read is not waited on either: the open reads only a file that is still a regular
# file when opened. A thread puts a FIFO in the file's place and takes it away again, over
# and over, while opens run; every open ends. In a child process, bounded in time.
OPENS_WHILE_A_FIFO_COMES_AND_GOES = r"""
import os, sys, threading, time
import _kivnative as k
path = sys.argv[1]
s = k.Session()
s.model_create("P", "pid", [])
s.save_json(path)
end = time.monotonic() + 4
def swap():
    while time.monotonic() < end:
        try:
            os.rename(path, path + ".aside")
            os.mkfifo(path)
            time.sleep(0.0005)
            os.remove(path)
            os.rename(path + ".aside", path)
        except OSError:
            pass
swapper = threading.Thread(target=swap)
swapper.start()
while time.monotonic() < end:
    try:
        k.Session(autocommit=True, autocommit_path=path)
    except k.KivError:
        pass
swapper.join()
print("done")
"""


def test_autocommit_open_never_waits_on_a_fifo_that_took_the_data_files_place(tmp_path):
    assert run(OPENS_WHILE_A_FIFO_COMES_AND_GOES, tmp_path / "g") == "done\n"


# A load whose data file does not parse turns to the backup; a FIFO in the backup's place
# (no writer ever comes) is not opened: the load fails with the deserialize error of the
# data file. In a child process, bounded in time.
LOAD_BESIDE_A_FIFO_BACKUP = r"""
import os, sys
import _kivnative as k
path, call = sys.argv[1], sys.argv[2]
s = k.Session()
s.model_create("P", "pid", [])
s.save_json(path)
with open(path, "w") as damaged:
    damaged.write("garbage")
os.remove(path + ".bak")
os.mkfifo(path + ".bak")
try:
    getattr(k.Session(), call)(path)
    print("done")
except k.KivError as e:
    print(e)
"""


@pytest.mark.parametrize("fmt", FORMATS)
def test_load_never_opens_a_backup_that_is_a_fifo(tmp_path, fmt):
    out = run(LOAD_BESIDE_A_FIFO_BACKUP, tmp_path / "g", "load_" + fmt)
    assert out.startswith("cannot load from file: failed to ")


# A name that ends in a separator can never be written as a file: a save or an open of it
# is refused before anything is written or removed, a log beside the missing file included.
@pytest.mark.parametrize("call", ["save_json", "save_binary", "open"])
def test_path_ending_in_a_separator_is_refused_with_nothing_removed(tmp_path, call):
    (tmp_path / "g.log").write_text("\n")
    path = str(tmp_path / "g") + "/"
    s = k.Session()
    with pytest.raises(k.KivError):
        if call == "open":
            k.Session(autocommit=True, autocommit_path=path)
        else:
            getattr(s, call)(path)
    assert os.listdir(tmp_path) == ["g.log"]
