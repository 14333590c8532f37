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


# What a save meets at its target besides a data file: every save and export is refused
# with its own write text, and the node stays as it was with nothing beside it, also with
# a log beside it that a save would otherwise fold (reading a FIFO would never end). In a
# child process, bounded in time.
NODE_SAVER = r"""
import sys
import _kivnative as k
s = k.Session()
s.model_create("P", "pid", [])
s.node_create("P", {})
for method in ["save_json", "save_binary", "export_json"]:
    try:
        getattr(s, method)(sys.argv[1])
        print("saved")
    except k.KivError as e:
        print(e)
"""


def make_node(path, kind):
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "device":
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))  # the null device
    else:
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(str(path))
        listener.close()


@pytest.mark.parametrize("kind", ["fifo", "socket", "device"])
def test_a_save_never_replaces_what_is_not_a_data_file(tmp_path, kind):
    target = tmp_path / "n"
    try:
        make_node(target, kind)
    except PermissionError:
        pytest.skip(f"cannot make a {kind} here")
    (tmp_path / "n.log").write_bytes(b"")
    (tmp_path / "n.bak.log").write_bytes(b"")
    before = os.lstat(target)
    assert run(NODE_SAVER, target).splitlines() == [
        "cannot save to file: failed to write JSON session file",
        "cannot save to file: failed to write binary session file",
        "cannot save to file: failed to write JSON export file",
    ]
    after = os.lstat(target)
    assert (after.st_ino, after.st_mode, after.st_rdev) == (before.st_ino, before.st_mode, before.st_rdev)
    assert sorted(os.listdir(tmp_path)) == ["n", "n.bak.log", "n.log"]


@pytest.mark.parametrize("fmt,name", [("json", "JSON"), ("binary", "binary")])
def test_a_name_whose_log_cannot_be_looked_at_gets_the_write_error(tmp_path, fmt, name):
    s = k.Session()
    for length in [252, 255]:  # its log's name is too long; from 256 on, its own is too
        with pytest.raises(k.KivError) as info:
            save(s, fmt, str(tmp_path / ("n" * length)))
        assert str(info.value) == f"cannot save to file: failed to write {name} session file"
    assert os.listdir(tmp_path) == []
