import json

import pytest

import _kivnative as k

EMPTY_EXPORT = """{
  "format": "kiv.interchange",
  "version": 1,
  "kind": "graph",
  "identity": {
    "node": "int",
    "edge": "int"
  },
  "schema": {
    "nodes": [],
    "edges": []
  },
  "data": {
    "nodes": [],
    "edges": []
  }
}"""


def constraint(message):
    return "constraint violation: " + message


def populated(graph):
    ann = graph.node_create("Person", {"age": 41, "name": "Ann"})["id"]
    graph.node_create("Person", {"age": 7})
    oslo = graph.node_create("City", {"name": "Oslo"})["id"]
    bob = graph.node_create("Person", {"age": 30, "name": "Bob \"B\" é"})["id"]
    graph.node_delete("Person", 2)
    graph.edge_create("Lives", ann, oslo, {"since": 2001})
    graph.edge_create("Lives", bob, oslo)
    return graph


def test_empty_session_exports_seventeen_lines(tmp_path):
    target = tmp_path / "empty.json"
    assert k.Session().export_json(str(target)) is None
    text = target.read_text(encoding="utf-8")
    assert text == EMPTY_EXPORT
    assert len(text.split("\n")) == 17
    assert list(json.loads(text)) == ["format", "version", "kind", "identity", "schema", "data"]
    exported = k.Session().export_dict()
    assert list(exported) == ["data", "format", "identity", "kind", "schema", "version"]
    assert exported == json.loads(text)


def test_dict_keys_sorted_at_every_level_and_same_content_as_file(graph, tmp_path):
    populated(graph)
    exported = graph.export_dict()
    assert list(exported["identity"]) == ["edge", "node"]
    assert list(exported["schema"]) == ["edges", "nodes"]
    assert list(exported["schema"]["edges"][0]) == ["fields", "from", "id_field", "id_type", "name", "to"]
    assert list(exported["schema"]["nodes"][0]["fields"][0]) == ["name", "required", "type"]
    assert list(exported["data"]["edges"][0]) == ["from", "id", "model", "props", "to"]
    assert [m["name"] for m in exported["schema"]["nodes"]] == ["City", "Person"]
    assert [n["id"] for n in exported["data"]["nodes"]] == [1, 3, 4]
    assert exported["data"]["nodes"][0] == {"id": 1, "model": "Person", "props": {"age": 41, "name": "Ann"}}
    target = tmp_path / "graph.json"
    graph.export_json(str(target))
    in_file = json.loads(target.read_text(encoding="utf-8"))
    assert list(in_file["schema"]["edges"][0]) == ["name", "from", "to", "id_field", "id_type", "fields"]
    assert list(in_file["data"]["edges"][0]) == ["id", "model", "from", "to", "props"]
    assert in_file == exported
    assert not (tmp_path / "graph.json.bak").exists()


def test_export_then_import_gives_an_equal_graph(graph, tmp_path):
    populated(graph)
    target = tmp_path / "graph.json"
    graph.export_json(str(target))
    copy = k.Session()
    assert copy.import_json(str(target)) is None
    assert copy.model_list() == graph.model_list()
    assert copy.link_list() == graph.link_list()
    assert copy.node_find("Person") == graph.node_find("Person")
    assert copy.node_find("City") == graph.node_find("City")
    assert copy.edge_find("Lives") == graph.edge_find("Lives")
    assert copy.export_dict() == graph.export_dict()
    # The next ids come after the largest imported ones.
    assert copy.node_create("City", {"name": "Rome"})["id"] == 5
    assert copy.edge_create("Lives", 1, 5)["id"] == 3


def test_import_requires_an_empty_session_before_touching_the_file(tmp_path):
    session = k.Session()
    session.model_create("Only", "oid", [])
    with pytest.raises(k.KivError, match="^" + constraint("session.import requires an empty session") + "$"):
        session.import_json(str(tmp_path / "missing.json"))


def test_import_read_and_parse_failures(tmp_path):
    session = k.Session()
    with pytest.raises(k.KivError, match="^cannot load from file: failed to read JSON import file$"):
        session.import_json(str(tmp_path / "missing.json"))
    bad = tmp_path / "bad.json"
    bad.write_text('{"format": "kiv.interchange",', encoding="utf-8")
    with pytest.raises(k.KivError, match="^cannot load from file: failed to deserialize JSON import file$"):
        session.import_json(str(bad))
    with pytest.raises(TypeError):
        session.import_json(tmp_path / "missing.json")


@pytest.mark.parametrize("change, message", [
    (lambda d: d.update(version=2), "unsupported import version '2'"),
    (lambda d: d["schema"]["edges"][0].update({"from": "Ghost"}), "from model 'Ghost' is not defined in import schema"),
    (lambda d: d["data"]["nodes"][0].update(id=0), "imported node id '0' must be positive"),
    (lambda d: d["data"]["nodes"][0].update(id=2**63 - 1),
     "imported node id '9223372036854775807' leaves no next node id"),
    (lambda d: d["data"]["nodes"][0]["props"].update(age=1.0),
     "field 'age' for imported node model 'Person' must be int"),
    (lambda d: d["data"]["edges"][0].update({"to": 1}), "edge '1' to node '1' does not match model 'City'"),
])
def test_validation_failures_leave_the_session_empty(graph, tmp_path, change, message):
    document = populated(graph).export_dict()
    change(document)
    target = tmp_path / "doc.json"
    target.write_text(json.dumps(document), encoding="utf-8")
    session = k.Session()
    with pytest.raises(k.KivError, match="^" + constraint(message).replace("(", r"\(") + "$"):
        session.import_json(str(target))
    assert session.export_dict() == k.Session().export_dict()
    good = tmp_path / "good.json"
    graph.export_json(str(good))
    session.import_json(str(good))
    assert len(session.node_find("Person")) == 2


def test_export_to_a_missing_directory_fails(graph, tmp_path):
    with pytest.raises(k.KivError, match="^cannot save to file: failed to write JSON export file$"):
        graph.export_json(str(tmp_path / "no" / "such" / "dir.json"))
    assert len(graph.model_list()) == 2


def test_autocommit_import_rewrites_the_data_file(graph, tmp_path):
    data = tmp_path / "data.json"
    try:
        session = k.Session(autocommit=True, autocommit_path=str(data))
    except k.KivError:
        pytest.skip("autocommit sessions are not available in this build")
    source = tmp_path / "source.json"
    populated(graph).export_json(str(source))
    session.import_json(str(source))
    del session
    reopened = k.Session(autocommit=True, autocommit_path=str(data))
    assert reopened.export_dict() == graph.export_dict()
