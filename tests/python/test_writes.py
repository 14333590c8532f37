import pytest

import _kivnative as k


def constraint(message):
    return "constraint violation: " + message


def test_node_create_returns_node_dict(graph):
    node = graph.node_create("Person", {"name": "cy", "age": 5})
    assert node == {"id": 1, "labels": ["Person"], "props": {"age": 5, "name": "cy"}}
    assert list(node) == ["id", "labels", "props"]
    assert list(node["props"]) == ["age", "name"]
    assert graph.node_create("Person", {"age": "  6 "})["props"] == {"age": 6}
    assert graph.node_create("City", {"name": " Oslo "})["props"] == {"name": " Oslo "}


def test_values_none_and_empty_dict_are_the_same(graph):
    graph.model_create("Tag", "tid", [{"name": "t", "type": "string", "required": False}])
    assert graph.node_create("Tag")["props"] == {}
    assert graph.node_create("Tag", None)["props"] == {}
    assert graph.node_create("Tag", {})["props"] == {}


def test_value_kinds_become_field_types(graph):
    graph.model_create("Kinds", "kid", [
        {"name": "i", "type": "int", "required": False},
        {"name": "f", "type": "float", "required": False},
        {"name": "b", "type": "bool", "required": False},
        {"name": "s", "type": "string", "required": False},
    ])
    props = graph.node_create("Kinds", {"i": "-0", "f": 1, "b": True, "s": 1.5})["props"]
    assert props == {"b": True, "f": 1.0, "i": 0, "s": "1.5"}
    assert isinstance(props["f"], float)
    assert graph.node_create("Kinds", {"f": "1e400"})["props"] == {"f": None}
    assert graph.node_create("Kinds", {"s": 2.0})["props"] == {"s": "2.0"}
    with pytest.raises(k.KivError, match="^" + constraint("expected int value") + "$"):
        graph.node_create("Kinds", {"i": 31.0})  # a float reaches an Int field through its JSON text "31.0"


def test_edge_create_returns_edge_dict(graph):
    p = graph.node_create("Person", {"age": 1})["id"]
    c = graph.node_create("City", {"name": "x"})["id"]
    edge = graph.edge_create("Lives", p, c, {"since": 2020})
    assert edge == {"id": 1, "type": "Lives", "from": p, "to": c, "props": {"since": 2020}}
    assert list(edge) == ["id", "type", "from", "to", "props"]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: s.node_create("Nope", {}), "not found"),
        (lambda s: s.node_create("Person", {"name": "x"}), constraint("missing required field 'age'")),
        (lambda s: s.node_create("Person", {"age": "abc"}), constraint("expected int value")),
        (lambda s: s.node_create("Person", {"age": 1, "zzz": 1, "aaa": 2}),
         constraint("unknown field 'aaa' for model 'Person'")),
        (lambda s: s.node_create("Person", {"age": None}),
         constraint("null property values are not supported by runtime operations")),
        (lambda s: s.node_create("Person", {"age": [1]}),
         constraint("structured property values are not supported by runtime operations")),
        (lambda s: s.node_update("Person", 999, {}), constraint("node '999' was not found")),
        (lambda s: s.node_update("Person", 3, {"age": 1}), constraint("node '3' does not match model 'Person'")),
        (lambda s: s.node_delete("City", 1), constraint("node '1' does not match model 'City'")),
        (lambda s: s.node_delete("Nope", 1), "not found"),
        (lambda s: s.edge_create("Lives", 98, 3), constraint("from node '98' was not found")),
        (lambda s: s.edge_create("Lives", 3, 3), constraint("from node '3' does not match model 'Person'")),
        (lambda s: s.edge_create("Lives", 1, 2), constraint("to node '2' does not match model 'City'")),
        (lambda s: s.edge_create("Lives", 1, 3, {"from": 2}),
         constraint("unknown field 'from' for relationship model 'Lives'")),
        (lambda s: s.edge_create("Nope", 1, 3), "not found"),
        (lambda s: s.edge_update("Lives", 1, {"zz": 1}), constraint("unknown field 'zz' for link 'Lives'")),
        (lambda s: s.edge_update("Lives", 3, {}), constraint("edge '3' was not found")),
        (lambda s: s.edge_delete("Lives", 3), constraint("edge '3' was not found")),
        (lambda s: s.edge_delete("Nope", 1), "not found"),
    ],
)
def test_write_errors(graph, call, message):
    graph.node_create("Person", {"age": 1})
    graph.node_create("Person", {"age": 2})
    graph.node_create("City", {"name": "x"})
    graph.edge_create("Lives", 1, 3)
    with pytest.raises(k.KivError) as info:
        call(graph)
    assert str(info.value) == message


def test_refused_writes_consume_no_id(graph):
    with pytest.raises(k.KivError):
        graph.node_create("Person", {"age": "x"})  # refused before any transaction
    assert graph.node_create("Person", {"age": 1})["id"] == 1
    with pytest.raises(k.KivError):
        graph.edge_create("Lives", 1, 42)  # the endpoint check fails before an id is taken
    graph.node_create("City", {"name": "c"})
    assert graph.edge_create("Lives", 1, 2)["id"] == 1


@pytest.mark.parametrize("node_id", [" 007 ", "+7", 7.0, 7])
def test_ids_given_as_text_or_float(graph, node_id):
    for age in range(7):
        graph.node_create("Person", {"age": age})
    assert graph.node_update("Person", node_id, {"age": 70})["id"] == 7


@pytest.mark.parametrize("node_id", [7.5, True, "", "7a"])
def test_bad_ids(graph, node_id):
    with pytest.raises(k.KivError, match="^" + constraint("node id must be an int id") + "$"):
        graph.node_update("Person", node_id, {})


def test_minus_zero_addresses_node_zero(graph):
    with pytest.raises(k.KivError, match="^" + constraint("node '0' was not found") + "$"):
        graph.node_delete("Person", "-0")


def test_updates_merge_and_skip_reserved_keys(graph):
    graph.node_create("Person", {"age": 1, "name": "a"})
    graph.node_create("City", {"name": "c"})
    node = graph.node_update("Person", 1, {"age": 2, "id": 99, "pid": 98})
    assert node == {"id": 1, "labels": ["Person"], "props": {"age": 2, "name": "a"}}
    graph.edge_create("Lives", 1, 2, {"since": 1})
    edge = graph.edge_update("Lives", 1, {"from": 5, "to": 6, "id": 7, "lid": 8, "since": 3})
    assert edge == {"id": 1, "type": "Lives", "from": 1, "to": 2, "props": {"since": 3}}


def test_delete_node_removes_attached_edges(graph):
    graph.node_create("Person", {"age": 1})
    graph.node_create("City", {"name": "c"})
    graph.edge_create("Lives", 1, 2)
    assert graph.node_delete("Person", 1) is None
    with pytest.raises(k.KivError, match="edge '1' was not found"):
        graph.edge_delete("Lives", 1)
    assert graph.node_delete("City", 2) is None


def test_edge_delete_returns_none(graph):
    graph.node_create("Person", {"age": 1})
    graph.node_create("City", {"name": "c"})
    graph.edge_create("Lives", 1, 2)
    assert graph.edge_delete("Lives", 1) is None
    with pytest.raises(k.KivError, match="edge '1' was not found"):
        graph.edge_update("Lives", "1", {})


def test_model_name_is_exact(graph):
    with pytest.raises(k.KivError, match="^not found$"):
        graph.node_create("person", {"age": 1})
