import json
import os
import shutil

import pytest

import _kivnative as k

FORMATS = ["json", "binary"]
IS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0


def open_session(path, fmt="json"):
    return k.Session(autocommit=True, autocommit_path=str(path), autocommit_format=fmt)


def define(s):
    s.model_create("Person", "pid", [
        {"name": "age", "type": "int", "required": True},
        {"name": "name", "type": "string", "required": False},
    ])
    s.model_create("City", "cid", [{"name": "name", "type": "string", "required": True}])
    s.link_create("Lives", "Person", "City", "lid", [{"name": "since", "type": "int", "required": False}])


def state(s):
    return (s.model_list(), s.link_list(), s.node_find("Person"), s.node_find("City"), s.edge_find("Lives"))


def reopened(path, fmt="json"):
    """The state the files at the path open to, read by a plain session: opening another
    autocommit session there would take the path over from the one under test."""
    plain = k.Session()
    getattr(plain, "load_" + fmt)(str(path))
    return plain


def log_lines(path):
    with open(str(path) + ".log", "rb") as f:
        return f.read().split(b"\n")


def files_in(directory):
    return sorted(os.listdir(directory))


def test_constructor_checks_and_getters(tmp_path):
    with pytest.raises(TypeError, match="^autocommit_path is required when autocommit is enabled$"):
        k.Session(autocommit=True)
    for fmt in ["JSON", "Binary", " json", ""]:
        with pytest.raises(TypeError, match="^autocommit_format must be 'json' or 'binary'$"):
            k.Session(autocommit=True, autocommit_path=str(tmp_path / "g"), autocommit_format=fmt)
    assert files_in(tmp_path) == []
    s = open_session(tmp_path / "g", "bin")
    assert (s.autocommit, s.autocommit_path, s.autocommit_format) == (True, str(tmp_path / "g"), "binary")
    s = open_session(tmp_path / "h")
    assert (s.autocommit, s.autocommit_path, s.autocommit_format) == (True, str(tmp_path / "h"), "json")


@pytest.mark.parametrize("fmt", FORMATS)
def test_new_path_writes_the_empty_data_file_and_drops_a_stale_log(tmp_path, fmt):
    path = tmp_path / "g"
    (tmp_path / "g.log").write_bytes(b'{"DeleteNode":{"id":1}}\n')
    (tmp_path / "g.bak").write_bytes(b"stale backup, never used")
    s = open_session(path, fmt)
    assert files_in(tmp_path) == ["g", "g.bak"]
    assert path.read_bytes() == (tmp_path / "g.bak").read_bytes()
    assert s.model_list() == [] and s.link_list() == []
    # The data file is a session file of the empty session.
    plain = k.Session()
    getattr(plain, "load_" + fmt)(str(path))
    assert plain.model_list() == []
    if fmt == "json":
        graph = json.loads(path.read_text())["graph"]
        assert (graph["next_node_id"], graph["next_rel_id"], graph["nodes"], graph["rels"]) == (1, 1, {}, {})


@pytest.mark.parametrize("fmt", FORMATS)
def test_reopen_sees_everything_committed(tmp_path, fmt):
    path = tmp_path / "g"
    s = open_session(path, fmt)
    define(s)
    ann = s.node_create("Person", {"age": 30, "name": "ann"})
    s.node_create("Person", {"age": 40})
    doomed = s.node_create("City", {"name": "Oslo"})
    rome = s.node_create("City", {"name": "Rome"})
    edge = s.edge_create("Lives", ann["id"], rome["id"], {"since": 2001})
    s.node_update("Person", ann["id"], {"age": 31})
    s.edge_update("Lives", edge["id"], {"since": 2002})
    s.node_delete("City", doomed["id"])
    extra = s.edge_create("Lives", 2, rome["id"])
    s.edge_delete("Lives", extra["id"])
    # One line per mutation, each ending in its line feed.
    lines = log_lines(path)
    assert len(lines) == 3 + 10 + 1 and lines[-1] == b""
    assert json.loads(lines[0]) == {"RegisterNodeModel": {"model": {
        "name": "Person", "label": "Person", "id_field_name": "pid", "id_type": "Int64", "origin": "declared",
        "fields": [{"name": "age", "value_type": "Int", "required": True},
                   {"name": "name", "value_type": "String", "required": False}]}}}
    assert json.loads(lines[10]) == {"DeleteNode": {"id": doomed["id"]}}

    again = open_session(path, fmt)
    assert state(again) == state(s)
    assert again.node_find("City", {"id": doomed["id"]}) == []
    # The counters come back too: the next ids follow the last ones handed out.
    assert again.node_create("City", {"name": "Bern"})["id"] == 5
    assert again.edge_create("Lives", 2, 5)["id"] == 3


def batch_available(s):
    try:
        s.batch([])
    except k.KivError:
        return False
    return True


@pytest.mark.parametrize("fmt", FORMATS)
def test_reopen_sees_batches(tmp_path, fmt):
    path = tmp_path / "g"
    s = open_session(path, fmt)
    if not batch_available(s):
        pytest.skip("batch is not part of this build")
    define(s)
    before = len(log_lines(path))
    s.batch([])
    assert len(log_lines(path)) == before  # a batch that changed nothing appends nothing
    report = s.batch([
        {"op": "node_create", "args": {"model": "Person", "props": {"age": 1}}},
        {"op": "node_create", "args": {"model": "City", "props": {"name": "Oslo"}}},
    ])
    assert report["applied"]
    assert len(log_lines(path)) == before + 1
    again = open_session(path, fmt)
    assert state(again) == state(s)


@pytest.mark.parametrize("fmt", FORMATS)
def test_failed_atomic_batch_appends_nothing_and_reopens_as_before(tmp_path, fmt):
    # The batch updates, deletes a node with its edge, defines and creates before it
    # fails; the session, its files and its log stay as they were.
    path = tmp_path / "g"
    s = open_session(path, fmt)
    define(s)
    ann = s.node_create("Person", {"age": 1, "name": "ann"})
    oslo = s.node_create("City", {"name": "Oslo"})
    s.edge_create("Lives", ann["id"], oslo["id"], {"since": 2001})
    before = state(s)
    files_before = {name: (tmp_path / name).read_bytes() for name in files_in(tmp_path)}
    report = s.batch([
        {"op": "node_update", "args": {"model": "Person", "id": ann["id"], "props": {"name": "anna"}}},
        {"op": "node_delete", "args": {"model": "City", "id": oslo["id"]}},
        {"op": "schema_define_node", "args": {"name": "Tag", "id_field": "tid"}},
        {"op": "node_create", "args": {"model": "Person", "props": {"age": 2}}},
        {"op": "node_create", "args": {"model": "Nope"}},
    ], allow_deletes=True)
    assert report["applied"] is False and report["errors"][0]["index"] == 4
    assert state(s) == before
    assert {name: (tmp_path / name).read_bytes() for name in files_in(tmp_path)} == files_before
    assert state(reopened(path, fmt)) == before
    assert s.node_create("Person", {"age": 3})["id"] == 3
    assert s.edge_create("Lives", 3, oslo["id"])["id"] == 2


def test_failed_write_appends_nothing(tmp_path):
    path = tmp_path / "g"
    s = open_session(path)
    define(s)
    before = log_lines(path)
    with pytest.raises(k.KivError, match="^not found$"):
        s.node_create("Nobody", {})
    with pytest.raises(k.KivError):
        s.model_create("Person", "pid", [])
    assert log_lines(path) == before


def test_failed_append_keeps_the_change_and_the_next_mutation_saves_a_snapshot(tmp_path):
    path = tmp_path / "g"
    s = open_session(path)
    define(s)
    shutil.rmtree(tmp_path / "g.log", ignore_errors=True)
    os.remove(tmp_path / "g.log")
    os.mkdir(tmp_path / "g.log")
    with pytest.raises(k.KivError) as info:
        s.node_create("Person", {"age": 1})
    assert str(info.value) == (
        f"backend error: autocommit failed for '{path}': backend error: "
        f"failed to append durable operation for '{path}': Is a directory (os error 21)")
    assert [n["id"] for n in s.node_find("Person")] == [1]

    # The log has a hole now: the next mutation tries a whole snapshot, which cannot
    # remove the directory standing in the log's place either.
    with pytest.raises(k.KivError) as info:
        s.node_create("Person", {"age": 2})
    assert str(info.value) == (
        f"backend error: autocommit failed for '{path}': cannot save to file: failed to clear session log file")

    os.rmdir(tmp_path / "g.log")
    s.node_create("Person", {"age": 3})
    assert files_in(tmp_path) == ["g", "g.bak"]  # snapshot written, no log
    s.node_create("Person", {"age": 4})  # back to appending
    assert len(log_lines(path)) == 2
    again = open_session(path)
    assert [n["props"]["age"] for n in again.node_find("Person")] == [1, 2, 3, 4]


def test_torn_last_line_is_cut_before_the_next_append(tmp_path):
    path = tmp_path / "g"
    s = open_session(path)
    define(s)
    with open(str(path) + ".log", "ab") as f:
        f.write(b'{"UpsertNode":{"node":{"id":99,"lab')
    # A reopen ignores the torn line.
    assert reopened(path).node_find("Person") == []
    s.node_create("Person", {"age": 5})
    assert log_lines(path)[-2].startswith(b'{"UpsertNode":{"node":{"id":1,')
    again = open_session(path)
    assert [n["props"]["age"] for n in again.node_find("Person")] == [5]


@pytest.mark.parametrize("fmt", FORMATS)
def test_load_rewrites_the_data_file(tmp_path, fmt):
    source = k.Session()
    define(source)
    source.node_create("Person", {"age": 7})
    other = tmp_path / "other"
    getattr(source, "save_" + fmt)(str(other))

    path = tmp_path / "g"
    s = open_session(path, fmt)
    s.model_create("Gone", "gid", [])
    getattr(s, "load_" + fmt)(str(other))
    assert not os.path.exists(str(path) + ".log")
    assert path.read_bytes() == other.read_bytes()
    assert state(open_session(path, fmt)) == state(source)


def test_failed_load_leaves_session_and_files_alone(tmp_path):
    path = tmp_path / "g"
    s = open_session(path)
    define(s)
    s.node_create("Person", {"age": 1})
    other = tmp_path / "other"
    k.Session().save_json(str(other))
    # The other file's log registers a node model under a link's name: replay fails.
    (tmp_path / "other.log").write_bytes(
        b'{"RegisterRelModel":{"model":{"name":"X","rel_type":"X","from_model":"A","to_model":"B",'
        b'"id_field_name":"x","id_type":"Int64","fields":[]}}}\n'
        b'{"RegisterNodeModel":{"model":{"name":"X","label":"X","id_field_name":"x","id_type":"Int64","fields":[]}}}\n')
    before_files = {name: (tmp_path / name).read_bytes() for name in ["g", "g.bak", "g.log"]}
    before = state(s)
    with pytest.raises(k.KivError, match="^cannot load from file: failed to apply session log file$"):
        s.load_json(str(other))
    assert state(s) == before
    assert {name: (tmp_path / name).read_bytes() for name in ["g", "g.bak", "g.log"]} == before_files


def test_failed_replay_fails_the_constructor(tmp_path):
    path = tmp_path / "g"
    s = open_session(path)
    define(s)
    with open(str(path) + ".log", "ab") as f:
        f.write(b'{"RegisterNodeModel":{"model":{"name":"Lives","label":"Lives","id_field_name":"x",'
                b'"id_type":"Int64","fields":[]}}}\n')
    before = {name: (tmp_path / name).read_bytes() for name in files_in(tmp_path)}
    with pytest.raises(k.KivError, match="^cannot load from file: failed to apply session log file$"):
        open_session(path)
    (tmp_path / "g.log").write_bytes(b"garbage\n")
    with pytest.raises(k.KivError, match="^cannot load from file: malformed durable append log record$"):
        open_session(path)
    (tmp_path / "g.log").write_bytes(before["g.log"])
    assert {name: (tmp_path / name).read_bytes() for name in files_in(tmp_path)} == before


@pytest.mark.parametrize("fmt,name", [("json", "JSON"), ("binary", "binary")])
def test_existing_path_that_cannot_be_read_fails_the_constructor(tmp_path, fmt, name):
    os.mkdir(tmp_path / "dir")
    with pytest.raises(k.KivError, match=f"^cannot load from file: failed to read {name} session file$"):
        open_session(tmp_path / "dir", fmt)
    (tmp_path / "damaged").write_bytes(b"{")
    with pytest.raises(k.KivError, match=f"^cannot load from file: failed to deserialize {name} session file$"):
        open_session(tmp_path / "damaged", fmt)
    assert files_in(tmp_path) == ["damaged", "dir"]


@pytest.mark.skipif(IS_ROOT, reason="permissions do not bind root")
def test_unreadable_data_file_is_never_overwritten(tmp_path):
    path = tmp_path / "g"
    s = open_session(path)
    define(s)
    content = path.read_bytes()
    os.chmod(path, 0)
    try:
        with pytest.raises(k.KivError, match="^cannot load from file: failed to read JSON session file$"):
            open_session(path)
    finally:
        os.chmod(path, 0o600)
    assert path.read_bytes() == content and os.path.exists(str(path) + ".log")

    # A directory that cannot be searched hides whether the file exists: not "missing".
    inner = tmp_path / "sub"
    os.mkdir(inner)
    open_session(inner / "g").model_create("Kept", "kid", [])
    os.chmod(inner, 0o600)
    try:
        with pytest.raises(k.KivError, match="^cannot load from file: failed to read JSON session file$"):
            open_session(inner / "g")
    finally:
        os.chmod(inner, 0o700)
    assert files_in(inner) == ["g", "g.bak", "g.log"]
    assert open_session(inner / "g").model_show("Kept") is not None


def test_explicit_save_to_the_data_file_clears_its_log(tmp_path):
    path = tmp_path / "g"
    s = open_session(path)
    define(s)
    s.save_json(str(path))
    assert files_in(tmp_path) == ["g", "g.bak"]
    assert state(open_session(path)) == state(s)


@pytest.mark.parametrize("fmt", FORMATS)
def test_import_rewrites_the_data_file(tmp_path, fmt):
    source = k.Session()
    define(source)
    source.node_create("Person", {"age": 7})
    document = tmp_path / "doc.json"
    source.export_json(str(document))

    path = tmp_path / "g"
    s = open_session(path, fmt)
    s.import_json(str(document))
    assert files_in(tmp_path) == ["doc.json", "g", "g.bak"]
    assert state(open_session(path, fmt)) == state(source)


def test_failed_rewrite_leaves_the_session_as_it_was_and_the_next_mutation_saves_a_snapshot(tmp_path):
    source = k.Session()
    define(source)
    source.node_create("Person", {"age": 7})
    other = tmp_path / "other"
    source.save_json(str(other))

    path = tmp_path / "g"
    s = open_session(path)
    define(s)
    s.node_create("Person", {"age": 1})
    before = s.export_dict()
    os.remove(tmp_path / "g.log")
    os.mkdir(tmp_path / "g.log")  # the rewrite can neither fold nor remove the log
    with pytest.raises(k.KivError) as info:
        s.load_json(str(other))
    assert str(info.value) == (
        f"backend error: autocommit failed for '{path}': cannot save to file: failed to clear session log file")
    assert s.export_dict() == before
    os.rmdir(tmp_path / "g.log")
    s.node_create("Person", {"age": 8})
    assert files_in(tmp_path) == ["g", "g.bak", "other", "other.bak"]
    assert [n["props"]["age"] for n in open_session(path).node_find("Person")] == [1, 8]
