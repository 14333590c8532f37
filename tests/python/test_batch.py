import pytest

import _kivnative as k

RECOVERY = ("Inspect the operation at this index, call kiv_schema_list if model fields or ids are uncertain, "
            "then retry the failed operation.")
UNKNOWN_OP = ("unknown variant `{}`, expected one of `schema_define_node`, `schema_define_edge`, `node_create`, "
              "`node_update`, `node_delete`, `edge_create`, `edge_update`, `edge_delete`")


def error(index, message):
    return {"index": index, "message": message, "recovery": RECOVERY}


def create(model, props=None, ref=None):
    args = {"model": model}
    if props is not None:
        args["props"] = props
    if ref is not None:
        args["ref"] = ref
    return {"op": "node_create", "args": args}


def test_empty_batch_reports():
    s = k.Session()
    report = s.batch([])
    assert report == {"applied": True, "atomic": True, "counts": {}, "errors": [], "operation_count": 0}
    assert list(report) == ["applied", "atomic", "counts", "errors", "operation_count"]
    detailed = s.batch([], response="detailed", atomic=False)
    assert list(detailed) == ["applied", "atomic", "counts", "errors", "ids", "operation_count"]
    assert detailed["ids"] == [] and detailed["atomic"] is False


def test_atomic_abort_restores_everything(graph):
    graph.node_create("Person", {"age": 1})
    before = (graph.node_find("Person"), graph.model_list(), graph.link_list())
    report = graph.batch([
        {"op": "schema_define_node", "args": {"name": "Tag", "id_field": "tid"}},
        create("Person", {"age": 2}, "p"),
        create("Nope"),
        create("Person", {"age": 3}),
    ])
    assert report == {
        "applied": False, "atomic": True,
        "counts": {"node_create": {"Person": 1}, "schema_define_node": {"Tag": 1}},
        "errors": [error(2, "not found")], "operation_count": 4,
    }
    assert (graph.node_find("Person"), graph.model_list(), graph.link_list()) == before
    assert graph.model_show("Tag") is None
    assert graph.node_create("Person", {"age": 4})["id"] == 2


def test_atomic_abort_hands_out_the_same_ids_again(graph):
    report = graph.batch([create("Person", {"age": 1}), create("Nope")])
    assert report["applied"] is False and report["errors"] == [error(1, "not found")]
    assert report["counts"] == {"node_create": {"Person": 1}}
    assert graph.node_find("Person") == []
    assert graph.node_create("Person", {"age": 2})["id"] == 1


def test_non_atomic_keeps_what_succeeded(graph):
    report = graph.batch([create("Person", {"age": 1}), create("Nope"), create("City", {"name": "Oslo"})],
                         atomic=False)
    assert report["applied"] is False and report["atomic"] is False
    assert report["errors"] == [error(1, "not found")]
    assert report["counts"] == {"node_create": {"City": 1, "Person": 1}}
    assert [n["id"] for n in graph.node_find("Person")] == [1]
    assert [n["id"] for n in graph.node_find("City")] == [2]


def test_deletion_guard(graph):
    p = graph.node_create("Person", {"age": 1})
    ops = [{"op": "node_delete", "args": {"model": "Nope", "id": 7}},
           ["edge_delete", ["Lives", 1]],
           {"op": "node_delete", "args": {"model": "Person", "id": p["id"]}}]
    report = graph.batch(ops, atomic=False)
    assert report["errors"] == [
        error(0, "node_delete requires allow_deletes=true on kiv_batch"),
        error(1, "edge_delete requires allow_deletes=true on kiv_batch"),
        error(2, "node_delete requires allow_deletes=true on kiv_batch"),
    ]
    assert graph.node_find("Person") == [p]
    report = graph.batch(ops[2:], allow_deletes=True, response="detailed")
    assert report["applied"] is True
    assert report["ids"] == [{"id": 1, "model": "Person", "op": "node_delete"}]
    assert graph.node_find("Person") == []


def test_refs_and_endpoints(graph):
    report = graph.batch([
        create("Person", {"age": 1}, "a"),
        create("City", {"name": "Oslo"}, "c"),
        create("Person", {"age": 2}, "a"),
        {"op": "edge_create", "args": {"model": "Lives", "from": "a", "to": "c", "props": {"since": 2000}}},
        {"op": "edge_create", "args": {"model": "Lives", "from": "b", "to": "c"}},
        {"op": "edge_create", "args": {"model": "Lives", "from": 1, "to": 2}},
        ["edge_create", ["Lives", "a", "zz"]],
    ], atomic=False, response="detailed")
    assert report["errors"] == [
        error(2, "constraint violation: duplicate batch ref 'a'"),
        error(4, "constraint violation: from ref 'b' was not created earlier in this batch"),
        error(6, "constraint violation: to ref 'zz' was not created earlier in this batch"),
    ]
    assert report["ids"] == [
        {"id": 1, "model": "Person", "op": "node_create", "ref": "a"},
        {"id": 2, "model": "City", "op": "node_create", "ref": "c"},
        {"id": 1, "model": "Lives", "op": "edge_create"},
        {"id": 2, "model": "Lives", "op": "edge_create"},
    ]
    assert list(report["ids"][0]) == ["id", "model", "op", "ref"]
    assert [(e["from"], e["to"]) for e in graph.edge_find("Lives")] == [(1, 2), (1, 2)]


def test_field_types_are_exact_lower_case_words():
    s = k.Session()
    report = s.batch([{"op": "schema_define_node", "args": {
        "name": "Person", "id_field": "pid", "fields": [{"name": "age", "type": "Int", "required": True}]}}])
    assert report["errors"] == [error(0, "constraint violation: unsupported field type 'Int', "
                                         "expected one of: string, int, float, bool")]
    report = s.batch([
        ["schema_define_node", ["Person", "pid", [["age", "int", True], ["name", "string", False]]]],
        ["schema_define_edge", ["Knows", "Person", "Person", "kid", [{"name": "w", "type": "float", "required": False}]]],
    ])
    assert report["applied"] is True
    assert report["counts"] == {"schema_define_edge": {"Knows": 1}, "schema_define_node": {"Person": 1}}
    assert s.model_show("Person")["fields"] == [{"name": "age", "type": "int", "required": True},
                                                 {"name": "name", "type": "string", "required": False}]
    assert s.link_show("Knows")["fields"] == [{"name": "w", "type": "float", "required": False}]


def test_counts_group_by_op_then_model(graph):
    report = graph.batch([create("Person", {"age": 1}), create("City", {"name": "x"}), create("Person", {"age": 2}),
                          {"op": "node_update", "args": {"model": "Person", "id": 1, "props": {"age": 5}}}],
                         response="detailed")
    assert report["counts"] == {"node_create": {"City": 1, "Person": 2}, "node_update": {"Person": 1}}
    assert list(report["counts"]) == ["node_create", "node_update"]
    assert list(report["counts"]["node_create"]) == ["City", "Person"]
    assert report["ids"][-1] == {"id": 1, "model": "Person", "op": "node_update"}
    assert graph.node_find("Person", {"id": 1})[0]["props"]["age"] == 5


def test_batch_argument_checks():
    s = k.Session()
    with pytest.raises(TypeError, match="^JSON values must be None, bool, int, float, string, dict, or list$"):
        s.batch(())
    for bad in (1, None):
        with pytest.raises(TypeError, match="atomic"):
            s.batch([], atomic=bad)
        with pytest.raises(TypeError, match="allow_deletes"):
            s.batch([], allow_deletes=bad)
    with pytest.raises(TypeError, match="response"):
        s.batch([], response=None)
    with pytest.raises(TypeError):
        s.batch()


PREFIX = "invalid batch parameters: "

# (ops, message): each read fails and nothing runs.
READER_CASES = [
    (None, "invalid type: null, expected a sequence"),
    (5, "invalid type: integer `5`, expected a sequence"),
    ("x", 'invalid type: string "x", expected a sequence'),
    ({}, "invalid type: map, expected a sequence"),
    # the operation envelope, object form
    ([{"args": {"model": "Person"}}], "missing field `op`"),
    ([{}], "missing field `op`"),
    ([{"op": "node_create"}], "missing field `args`"),
    ([{"op": "node_insert"}], UNKNOWN_OP.format("node_insert")),
    ([{"op": "Node_Create", "args": {"model": "Person"}}], UNKNOWN_OP.format("Node_Create")),
    ([{"op": "node_insert", "args": 5}], UNKNOWN_OP.format("node_insert")),
    ([{"op": 2, "args": {}}], "invalid type: integer `2`, expected string or map"),
    ([{"op": ["node_create"], "args": {}}], "invalid type: sequence, expected string or map"),
    ([{"op": {"node_create": 1}, "args": {}}], "invalid type: integer `1`, expected unit"),
    ([{"op": {}, "args": {}}], "invalid value: map, expected map with a single key"),
    ([{"op": {"node_create": None, "node_update": None}, "args": {}}],
     "invalid value: map, expected map with a single key"),
    ([{"op": {"node_insert": None}, "args": {}}], UNKNOWN_OP.format("node_insert")),
    ([{"op": "node_create", "args": None}], "invalid type: null, expected struct SessionBatchNodeCreateParams"),
    # the operation envelope, array form
    ([["node_create", 5]], "invalid type: integer `5`, expected struct SessionBatchNodeCreateParams"),
    ([[]], "invalid length 0, expected adjacently tagged enum SessionBatchOp"),
    ([["node_create"]], "invalid length 1, expected adjacently tagged enum SessionBatchOp"),
    ([["node_insert"]], UNKNOWN_OP.format("node_insert")),
    ([[2, {"model": "Person"}]], "invalid type: integer `2`, expected variant identifier"),
    ([[{"node_create": None}, {"model": "Person"}]], "invalid type: map, expected variant identifier"),
    ([["node_delete", {"model": "Person", "id": 4}, 0]], "invalid length 3, expected fewer elements in array"),
    ([["node_delete", {"model": "Person"}, 0]], "missing field `id`"),
    ([{"op": "node_delete", "args": ["Person", 4, 0]}], "invalid length 3, expected 2 elements in sequence"),
    ([["node_delete", ["Person", 4, 0]]], "invalid length 3, expected fewer elements in array"),
    ([{"op": "schema_define_node", "args": {"name": "P", "id_field": "pid", "fields": [["age", "int", True, 0]]}}],
     "invalid length 4, expected 3 elements in sequence"),
    ([["schema_define_node", {"name": "P", "id_field": "pid", "fields": [["age", "int", True, 0]]}]],
     "invalid length 4, expected fewer elements in array"),
    ([True], "invalid type: boolean `true`, expected adjacently tagged enum SessionBatchOp"),
    ([None], "invalid type: null, expected adjacently tagged enum SessionBatchOp"),
    ([7], "invalid type: integer `7`, expected adjacently tagged enum SessionBatchOp"),
    # argument records
    ([{"op": "node_create", "args": {"model": "Person", "props": None}}], "invalid type: null, expected a map"),
    ([{"op": "node_create", "args": {"Model": "Person"}}], "missing field `model`"),
    ([{"op": "node_create", "args": {"model": "Person", "ref": 7}}], "invalid type: integer `7`, expected a string"),
    ([{"op": "node_delete", "args": {}}], "missing field `model`"),
    ([{"op": "node_delete", "args": {"model": "Person"}}], "missing field `id`"),
    ([{"op": "node_delete", "args": {"id": "7"}}], 'invalid type: string "7", expected i64'),
    ([{"op": "node_update", "args": {"model": "Person", "id": 7.0}}], "invalid type: floating point `7.0`, expected i64"),
    ([{"op": "node_update", "args": {"model": "Person", "id": True}}], "invalid type: boolean `true`, expected i64"),
    ([{"op": "node_update", "args": {"model": "Person", "id": 2**63}}],
     "invalid type: floating point `9.223372036854776e18`, expected i64"),
    ([{"op": "edge_update", "args": {"model": 5, "id": 1}}], "invalid type: integer `5`, expected a string"),
    ([{"op": "edge_create", "args": {"model": "Knows", "from": 1}}], "missing field `to`"),
    ([{"op": "schema_define_node", "args": {"name": "P", "id_field": "pid", "fields": None}}],
     "invalid type: null, expected a sequence"),
    ([{"op": "schema_define_edge", "args": {"name": "Knows", "id_field": "kid"}}], "missing field `from_model`"),
    ([{"op": "node_delete", "args": "Person"}], 'invalid type: string "Person", expected struct SessionBatchNodeDeleteParams'),
    ([["node_update", ["Person"]]], "invalid length 1, expected struct SessionBatchNodeUpdateParams with 3 elements"),
    ([["schema_define_edge", ["K", "A"]]], "invalid length 2, expected struct SessionBatchDefineEdgeParams with 5 elements"),
    ([["node_create", ["Person", None]]], "invalid type: null, expected a map"),
    # edge ends
    ([["edge_create", ["Knows", 7.0, 1]]], "data did not match any variant of untagged enum SessionBatchEndpoint"),
    ([["edge_create", ["Knows", 1, True]]], "data did not match any variant of untagged enum SessionBatchEndpoint"),
    ([["edge_create", ["Knows", None, 1]]], "data did not match any variant of untagged enum SessionBatchEndpoint"),
    ([["edge_create", ["Knows", [1], 1]]], "data did not match any variant of untagged enum SessionBatchEndpoint"),
    ([["edge_create", ["Knows", {}, 1]]], "data did not match any variant of untagged enum SessionBatchEndpoint"),
    # field definitions
    ([["schema_define_node", ["P", "pid", [{"name": "a", "type": "int"}]]]], "missing field `required`"),
    ([["schema_define_node", ["P", "pid", [{}]]]], "missing field `name`"),
    ([["schema_define_node", ["P", "pid", [{"name": 1, "type": 2}]]]], "invalid type: integer `1`, expected a string"),
    ([["schema_define_node", ["P", "pid", [{"name": "a", "required": "true", "type": 5}]]]],
     'invalid type: string "true", expected a boolean'),
    ([["schema_define_node", ["P", "pid", [["a", "int"]]]]],
     "invalid length 2, expected struct SessionBatchFieldParam with 3 elements"),
    ([["schema_define_node", ["P", "pid", ["a"]]]], 'invalid type: string "a", expected struct SessionBatchFieldParam'),
    # the first failing operation ends the read, wherever it stands
    ([["node_create", {"model": "P"}], ["node_create", {"model": "P"}], {"op": "node_create"}], "missing field `args`"),
]


@pytest.mark.parametrize("ops,message", READER_CASES)
def test_reader_messages(graph, ops, message):
    with pytest.raises(TypeError) as raised:
        graph.batch(ops)
    assert str(raised.value) == PREFIX + message
    assert graph.node_find("Person") == [] and graph.model_show("P") is None


def test_reader_accepts_both_forms(graph):
    a = graph.node_create("Person", {"age": 1})
    ops = [
        {"op": "node_update", "args": {"model": "Person", "id": a["id"], "props": {"age": 2}}, "note": 1},
        {"args": {"model": "Person", "id": a["id"], "props": {"age": 3}}, "op": {"node_update": None}},
        ["node_update", ["Person", a["id"], {"age": 4}]],
        ["node_create", ["Person", {"age": 5}, None]],
        {"op": "node_create", "args": {"model": "Person", "props": {"age": 6}, "ref": None, "colour": "red"}},
        ["edge_create", ["Lives", "7", -3]],
    ]
    report = graph.batch(ops, atomic=False, response="detailed")
    assert report["errors"] == [error(5, "constraint violation: from ref '7' was not created earlier in this batch")]
    assert report["counts"] == {"node_create": {"Person": 2}, "node_update": {"Person": 3}}
    assert graph.node_find("Person", {"id": a["id"]})[0]["props"]["age"] == 4


def test_response_mode_is_read_after_ops():
    s = k.Session()
    with pytest.raises(TypeError, match="^" + PREFIX + "unknown variant `Summary`, expected `summary` or `detailed`$"):
        s.batch([], response="Summary")
    with pytest.raises(TypeError, match="^" + PREFIX + "invalid type: null, expected a sequence$"):
        s.batch(None, response="DETAILED")


def test_single_and_many_records_reach_the_store(graph):
    report = graph.batch([create("Person", {"age": n}) for n in range(50)], response="detailed")
    assert report["applied"] is True and report["operation_count"] == 50
    assert [e["id"] for e in report["ids"]] == list(range(1, 51))
    assert len(graph.node_find("Person")) == 50


def test_values_and_ends_are_judged_when_the_operation_runs(graph):
    report = graph.batch([
        create("Person", {"age": None}),
        create("Person", {"age": [1]}),
        ["edge_create", ["Lives", 9223372036854775807, -3]],
        ["edge_create", ["Lives", "", "7"]],
        {"op": "node_update", "args": {"model": "Person", "id": -1}},
    ], atomic=False)
    messages = [e["message"] for e in report["errors"]]
    assert messages[:4] == [
        "constraint violation: null property values are not supported by runtime operations",
        "constraint violation: structured property values are not supported by runtime operations",
        "constraint violation: from node '9223372036854775807' was not found",
        "constraint violation: from ref '' was not created earlier in this batch",
    ]
    assert [e["index"] for e in report["errors"]] == [0, 1, 2, 3, 4]
    assert report["counts"] == {}
