"""The operations of ServiceSession end to end against the stand-in workspace service: the
exact request bytes each one sends and the conversion of the replies."""

import math
import struct

import pytest

import _kivnative as k
from service_standin import StandIn, handle_reply, lfield, runtime_reply, vfield


@pytest.fixture(scope="module")
def standin():
    service = StandIn()
    yield service
    service.stop()


@pytest.fixture
def ws(standin):
    """A session on the handle "h1"; the stand-in's records start after the open request."""
    standin.clear()
    standin.reply(handle_reply("h1"))
    session = k.ServiceSession(endpoint=standin.endpoint, workspace_ref="ws")
    standin.clear()
    return session


def sent(case, payload):
    """The WorkspaceRuntimeRequest of a RuntimeRequest case with its payload, on handle h1."""
    return lfield(1, lfield(1, "h1")) + lfield(2, lfield(case, payload))


def s(number, text):
    return lfield(number, text) if text else b""


def value(v):
    if isinstance(v, bool):
        return vfield(4, int(v))
    if isinstance(v, int):
        return vfield(2, v)
    if isinstance(v, float):
        return bytes([0x19]) + struct.pack("<d", v)
    return lfield(1, v)


def props(**pairs):
    return b"".join(lfield(1, lfield(1, name) + lfield(2, value(v))) for name, v in sorted(pairs.items()))


def field_spec(name, value_type, required=False):
    return lfield(1, name) + vfield(2, value_type) + (vfield(3, 1) if required else b"")


def node_model(name, id_field, *fields):
    return s(1, name) + s(2, name) + s(3, id_field) + vfield(4, 1) + b"".join(lfield(5, f) for f in fields)


def edge_model(name, source, target, id_field):
    return s(1, name) + s(2, name) + s(3, source) + s(4, target) + s(5, id_field) + vfield(6, 1)


def stored_node(node_id, label, node_props):
    return vfield(1, node_id) + lfield(2, label) + lfield(3, node_props)


def stored_edge(edge_id, rel_type, source, target, edge_props):
    return vfield(1, edge_id) + lfield(2, rel_type) + vfield(3, source) + vfield(4, target) + lfield(5, edge_props)


def exchange(standin, session_call, reply, request):
    """Queues the reply, makes the call, checks the one request it sent, returns its result."""
    standin.reply(reply)
    result = session_call()
    assert standin.requests() == [("ExecuteWorkspace", request)]
    standin.clear()
    return result


def test_schema_operations(ws, standin):
    age = field_spec("age", 2, True)
    person = node_model("Person", "pid", age)
    assert exchange(standin, lambda: ws.model_create("Person", "pid", [{"name": "age", "type": "int",
                                                                         "required": True}]),
                    runtime_reply(1, lfield(1, person)), sent(1, s(1, "Person") + s(2, "pid") + lfield(3, age))) is None
    lives = edge_model("Lives", "Person", "City", "lid")
    assert exchange(standin, lambda: ws.link_create("Lives", "Person", "City", "lid", []),
                    runtime_reply(2, lfield(1, lives)),
                    sent(2, lfield(1, "Lives") + lfield(2, "Person") + lfield(3, "City") + lfield(4, "lid"))) is None
    schema = runtime_reply(3, lfield(1, person) + lfield(1, node_model("City", "cid")) + lfield(2, lives) + vfield(3, 1))
    local = k.Session()
    local.model_create("Person", "pid", [{"name": "age", "type": "int", "required": True}])
    local.model_create("City", "cid", [])
    local.link_create("Lives", "Person", "City", "lid", [])
    models = exchange(standin, ws.model_list, schema, sent(3, b""))
    assert models == [local.model_list()[1], local.model_list()[0]]  # in the reply's order
    assert exchange(standin, ws.link_list, schema, sent(3, b"")) == local.link_list()


def test_define_reply_checks(ws, standin):
    standin.reply(runtime_reply(1, lfield(1, s(1, "Person") + s(3, "pid") + vfield(4, 2))))
    with pytest.raises(k.KivError, match="^constraint violation: unknown IdType enum value 2$"):
        ws.model_create("Person", "pid", [])
    standin.reply(runtime_reply(1, b""))
    with pytest.raises(k.KivError, match="^gRPC response missing required field DefineNodeResponse.model$"):
        ws.model_create("Person", "pid", [])
    standin.reply(runtime_reply(3, vfield(3, 0)))
    with pytest.raises(k.KivError, match="^constraint violation: "):
        ws.model_list()


def test_node_writes(ws, standin):
    node = stored_node(7, "Person", props(a="x", b=1))
    result = exchange(standin, lambda: ws.node_create("Person", {"b": 1, "a": "x"}),
                      runtime_reply(4, lfield(1, node)), sent(4, s(1, "Person") + lfield(2, props(a="x", b=1))))
    assert result == {"id": 7, "labels": ["Person"], "props": {"a": "x", "b": 1}}
    assert list(result["props"]) == ["a", "b"]
    assert exchange(standin, lambda: ws.node_create("Person"), runtime_reply(4, lfield(1, stored_node(8, "Person", b""))),
                    sent(4, s(1, "Person") + lfield(2, b""))) == {"id": 8, "labels": ["Person"], "props": {}}
    updated = stored_node(7, "Person", props(a=1.5, c=True))
    for node_id in ["7", 7.0, 7]:
        assert exchange(standin, lambda: ws.node_update("Person", node_id, {"c": True, "a": 1.5}),
                        runtime_reply(5, lfield(1, updated)),
                        sent(5, s(1, "Person") + vfield(2, 7) + lfield(3, props(a=1.5, c=True)))) == {
            "id": 7, "labels": ["Person"], "props": {"a": 1.5, "c": True}}
    # The deleted record is not compared with the request.
    assert exchange(standin, lambda: ws.node_delete("Person", -1),
                    runtime_reply(6, lfield(1, s(1, "Other") + vfield(2, 99))),
                    sent(6, s(1, "Person") + vfield(2, -1))) is None


def test_edge_writes(ws, standin):
    edge = stored_edge(3, "Lives", 1, 2, props(since=2020))
    assert exchange(standin, lambda: ws.edge_create("Lives", 1, "2", {"since": 2020}),
                    runtime_reply(8, lfield(1, edge)),
                    sent(8, s(1, "Lives") + vfield(2, 1) + vfield(3, 2) + lfield(4, props(since=2020)))) == {
        "id": 3, "type": "Lives", "from": 1, "to": 2, "props": {"since": 2020}}
    assert exchange(standin, lambda: ws.edge_update("Lives", 3, {}), runtime_reply(9, lfield(1, edge)),
                    sent(9, s(1, "Lives") + vfield(2, 3) + lfield(3, b"")))["id"] == 3
    assert exchange(standin, lambda: ws.edge_delete("Lives", 3), runtime_reply(10, lfield(1, s(1, "Lives"))),
                    sent(10, s(1, "Lives") + vfield(2, 3))) is None


@pytest.mark.parametrize("call, reply, text", [
    (lambda s: s.node_create("Person", {}), runtime_reply(5, b""), "gRPC response was not the expected CreateNode"),
    (lambda s: s.edge_delete("Lives", 1), lfield(2, b""),
     "gRPC response was not the expected DeleteEdge"),
    (lambda s: s.edge_update("Lives", 1), runtime_reply(9, b""),
     "gRPC response missing required field EdgeUpdateResponse.edge"),
    (lambda s: s.node_delete("Person", 1), runtime_reply(6, b""),
     "gRPC response missing required field NodeDeleteResponse.deleted"),
    (lambda s: s.node_create("Person", {}), b"", "gRPC response missing required field WorkspaceRuntimeResponse.response"),
    (lambda s: s.batch([]), runtime_reply(11, b""), "gRPC response was not the expected ApplyBatch"),
    (lambda s: s.node_find("Person"), runtime_reply(7, lfield(2, vfield(1, 1) + lfield(3, lfield(1, lfield(1, "a"))))),
     "constraint violation: missing required protobuf field 'Property.value'"),
])
def test_reply_checks(ws, standin, call, reply, text):
    standin.reply(reply)
    with pytest.raises(k.KivError) as info:
        call(ws)
    assert str(info.value) == text
    assert len(standin.requests()) == 1


@pytest.mark.parametrize("call", [
    lambda s: s.node_create("Person", {"a": None}),
    lambda s: s.node_create("Person", {"a": math.nan}),
    lambda s: s.node_update("Person", 1, {"a": [1]}),
    lambda s: s.node_find("Person", {"a": None}),
    lambda s: s.batch([{"op": "node_create", "args": {"model": "P", "props": {"a": 1}}},
                       {"op": "node_create", "args": {"model": "P", "props": {"a": None}}}]),
])
def test_values_refused_before_sending(ws, standin, call):
    with pytest.raises(k.KivError, match="^constraint violation: graph values must be strings, numbers, or booleans$"):
        call(ws)
    assert standin.requests() == []


def test_argument_errors_before_sending(ws, standin):
    cases = [
        (lambda: ws.node_update("Person", " 1"), TypeError, "node id must be an integer"),
        (lambda: ws.edge_create("Lives", 1, "x"), TypeError, "to node must be an integer"),
        (lambda: ws.edge_create("Lives", 1, "x", [1]), TypeError,
         "argument 'values': 'list' object cannot be converted to 'PyDict'"),
        (lambda: ws.node_delete("Person", None), TypeError, "None is not a supported graph value; omit the field instead"),
        (lambda: ws.node_create("Person", {1: 2}), TypeError, "mapping keys must be strings"),
        (lambda: ws.batch([], response="full"), TypeError, None),
        (lambda: ws.batch([], atomic=1), TypeError, "argument 'atomic': 'int' object cannot be converted to 'PyBool'"),
        (lambda: ws.edge_find("Lives", {"id>": 1}), k.KivError, None),
    ]
    for call, error, text in cases:
        with pytest.raises(error) as info:
            call()
        if text is not None:
            assert str(info.value) == text
    assert standin.requests() == []


def test_finds(ws, standin):
    node = stored_node(1, "Person", props(age=40))
    edge = stored_edge(5, "Lives", 1, 2, b"")
    reply = runtime_reply(7, lfield(1, "Person") + lfield(2, node) + lfield(3, edge))
    request = (s(1, "Person") + lfield(2, lfield(1, "age") + vfield(2, 3) + lfield(3, value(30))) +
               lfield(2, lfield(1, "limit") + lfield(3, value(2))) +
               lfield(5, lfield(2, "Lives") + lfield(3, "City")) + lfield(6, lfield(1, "age") + vfield(2, 1)) +
               vfield(7, 5) + vfield(10, 1))
    rows = exchange(standin, lambda: ws.node_find("Person", {"age>=": 30, "limit": 2},
                                                  via=[{"dir": "out", "link": "Lives", "model": "City"}],
                                                  return_="root", order="age:desc", limit=5), reply, sent(7, request))
    assert rows == [{"id": 1, "labels": ["Person"], "props": {"age": 40}},
                    {"id": 5, "type": "Lives", "from": 1, "to": 2, "props": {}}]
    assert exchange(standin, lambda: ws.node_find("Person"), runtime_reply(7, b""), sent(7, s(1, "Person"))) == []
    edges = exchange(standin, lambda: ws.edge_find("Lives", {"since>": 2000, "limit": 2, "from": 1}),
                     runtime_reply(11, lfield(1, "Lives") + lfield(2, edge)),
                     sent(11, s(1, "Lives") + lfield(2, lfield(1, "since") + vfield(2, 2) + lfield(3, value(2000))) +
                          vfield(4, 2) + vfield(7, 1)))
    assert edges == [{"id": 5, "type": "Lives", "from": 1, "to": 2, "props": {}}]


def test_explain_and_profile(ws, standin):
    find = s(1, "Person") + lfield(2, lfield(1, "age") + lfield(3, value(30)))
    query = lfield(1, lfield(1, find))
    plan = lfield(1, "label_scan") + lfield(2, "scan Person") + lfield(2, "filter age") + lfield(3, "system.node.label")
    document = exchange(standin, lambda: ws.explain_node_find("Person", {"age": 30}), runtime_reply(13, plan),
                        sent(13, query))
    assert document == {"command": "node.find", "plan": {"indexes": ["system.node.label"], "kind": "label_scan",
                                                         "steps": ["scan Person", "filter age"],
                                                         "text": "scan Person\nfilter age"}, "target": "Person"}
    assert list(document) == ["command", "plan", "target"]
    empty = exchange(standin, lambda: ws.explain_node_find("Person", {"age": 30}), runtime_reply(13, b""),
                     sent(13, query))
    assert empty["plan"] == {"indexes": [], "kind": "", "steps": [], "text": ""}
    profile = exchange(standin, lambda: ws.profile_node_find("Person", {"age": 30}),
                       runtime_reply(14, lfield(1, plan) + vfield(2, 3) + vfield(3, 1500)), sent(14, query))
    assert profile == {"command": "node.find", "elapsed": {"display": "1500us", "micros": 1500},
                       "per_step_metrics": None, "plan": document["plan"], "result_rows": 3, "target": "Person"}
    assert list(profile) == ["command", "elapsed", "per_step_metrics", "plan", "result_rows", "target"]
    assert exchange(standin, lambda: ws.profile_node_find("Person", {"age": 30}),
                    runtime_reply(14, lfield(1, b"")), sent(14, query))["elapsed"] == {"display": "0us", "micros": 0}
    standin.reply(runtime_reply(14, vfield(2, 3)))
    with pytest.raises(RuntimeError, match="^service profile response is missing plan$"):
        ws.profile_node_find("Person", {"age": 30})


def test_batch(ws, standin):
    ops = [{"op": "node_create", "args": {"model": "Person", "props": {"age": 1}, "ref": "p"}},
           {"op": "edge_create", "args": {"model": "Lives", "from": "p", "to": 5}}]
    request = (vfield(1, 1) + vfield(3, 1) +
               lfield(4, lfield(3, s(1, "Person") + lfield(2, props(age=1)) + lfield(3, "p"))) +
               lfield(4, lfield(6, s(1, "Lives") + lfield(2, lfield(2, "p")) + lfield(3, vfield(1, 5)) +
                                lfield(4, b""))))
    reply = runtime_reply(15, vfield(1, 1) + vfield(2, 1) + vfield(3, 2) +
                          lfield(4, lfield(1, "node_create") + lfield(2, "Person") + vfield(3, 1)) +
                          lfield(4, lfield(1, "edge_create") + lfield(2, "Lives") + vfield(3, 1)) +
                          lfield(6, lfield(1, "node_create") + lfield(2, "Person") + vfield(3, 9) + lfield(4, "p")))
    report = exchange(standin, lambda: ws.batch(ops, response="detailed"), reply, sent(15, request))
    assert list(report) == ["applied", "atomic", "counts", "errors", "ids", "operation_count"]
    assert report["applied"] is True and report["operation_count"] == 2 and report["errors"] == []
    assert report["counts"] == {"edge_create": {"Lives": 1}, "node_create": {"Person": 1}}
    assert report["ids"] == [{"id": 9, "model": "Person", "op": "node_create", "ref": "p"}]
