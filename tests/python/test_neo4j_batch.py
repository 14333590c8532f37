"""Neo4jSession.batch: one transaction per batch, refs between operations, the deletion
guard and the report.

The refusal of a non-atomic request and the argument checks need no server. The rest runs
against the real Neo4j server that scripts/test.sh starts.
"""
import pytest

import _kivnative as k

RECOVERY = "Inspect the failed operation and current KIV-owned session schema, then retry the batch."
NOT_ATOMIC = ("operation not supported by backend: Neo4j batch currently requires atomic=true; graph writes are "
              "committed only after every supported operation succeeds")
PERSON = {"name": "Person", "id_field": "pid", "fields": [{"name": "name", "type": "string", "required": True}]}


def offline():
    return k.Neo4jSession(uri="bolt://127.0.0.1:1", user="neo4j", password="secret")


def define_person(s):
    s.model_create("Person", "pid", [{"name": "name", "type": "string", "required": False}])
    return s


def create(name, ref=None):
    args = {"model": "Person", "props": {"name": name}}
    if ref is not None:
        args["ref"] = ref
    return {"op": "node_create", "args": args}


def failure(report):
    """The single error entry of a failed report, after checking its shape."""
    assert report["applied"] is False and report["atomic"] is True
    assert len(report["errors"]) == 1 and report["errors"][0]["recovery"] == RECOVERY
    return report["errors"][0]["index"], report["errors"][0]["message"]


def node_names(s):
    return sorted(row["props"]["name"] for row in s.node_find("Person"))


# ----- no server needed -----

@pytest.mark.parametrize("ops", [[], [create("Ann")]])
def test_non_atomic_request_is_refused_before_any_contact(ops):
    s = define_person(offline())
    with pytest.raises(k.KivError) as raised:
        s.batch(ops, atomic=False)
    assert str(raised.value) == NOT_ATOMIC


def test_arguments_are_read_before_anything_runs():
    s = offline()
    with pytest.raises(TypeError, match="atomic"):
        s.batch([], atomic=1)
    with pytest.raises(TypeError, match="^invalid batch parameters: unknown variant `Summary`, expected `summary` or "
                                        "`detailed`$"):
        s.batch([], response="Summary")
    with pytest.raises(TypeError, match="^invalid batch parameters: "):
        s.batch([{"op": "node_create"}])


def test_unreachable_server_is_the_calls_error():
    s = offline()
    with pytest.raises(k.KivError, match="^backend error: Neo4j error: "):
        s.batch([{"op": "schema_define_node", "args": PERSON}])
    assert s.model_list() == []


# ----- against the server -----

@pytest.mark.neo4j
def test_empty_batch_reports_in_both_modes(neo4j):
    assert neo4j.batch([]) == {"applied": True, "atomic": True, "counts": {}, "errors": [], "operation_count": 0}
    detailed = neo4j.batch([], response="detailed")
    assert list(detailed) == ["applied", "atomic", "counts", "errors", "ids", "operation_count"]
    assert detailed["ids"] == [] and detailed["applied"] is True


@pytest.mark.neo4j
def test_deletion_guard_rolls_the_whole_batch_back(neo4j):
    s = define_person(neo4j)
    report = s.batch([create("Ann"), create("Bo"), {"op": "node_delete", "args": {"model": "Person", "id": 1}},
                      create("Cy")])
    assert failure(report) == (2, "node_delete requires allow_deletes=true on batch")
    assert report["counts"] == {"node_create": {"Person": 2}} and report["operation_count"] == 4
    assert node_names(s) == []
    # The guard wins over every other check, even an unknown link.
    report = s.batch([{"op": "edge_delete", "args": {"model": "Nowhere", "id": 1}}])
    assert failure(report) == (0, "edge_delete requires allow_deletes=true on batch")


@pytest.mark.neo4j
def test_schema_refs_and_detailed_ids_in_one_batch(neo4j):
    s = neo4j
    report = s.batch([
        {"op": "schema_define_node",
         "args": {"name": "Person", "id_field": "pid",
                  "fields": [{"name": "name", "type": " STRING ", "required": False}]}},
        create("Ann", ref="a"),
        ["node_create", ["Person", {"name": "Bo"}]],
        create("Cy", ref="A"),
        {"op": "schema_define_edge",
         "args": {"name": "Knows", "from_model": "Person", "to_model": "Person", "id_field": "kid"}},
        {"op": "edge_create", "args": {"model": "Knows", "from": "a", "to": "A"}},
    ], response="detailed")
    assert report["applied"] is True and report["errors"] == [] and report["operation_count"] == 6
    assert report["counts"] == {"edge_create": {"Knows": 1}, "node_create": {"Person": 3},
                                "schema_define_edge": {"Knows": 1}, "schema_define_node": {"Person": 1}}
    assert list(report["counts"]) == ["edge_create", "node_create", "schema_define_edge", "schema_define_node"]
    ids = report["ids"]
    assert [(e["op"], e["model"], e.get("ref")) for e in ids] == [
        ("node_create", "Person", "a"), ("node_create", "Person", None), ("node_create", "Person", "A"),
        ("edge_create", "Knows", None)]
    assert [list(e) for e in ids] == [["id", "model", "op", "ref"], ["id", "model", "op"],
                                      ["id", "model", "op", "ref"], ["id", "model", "op"]]
    assert s.model_list() == [{"name": "Person", "label": "Person", "id_field": "pid", "id_type": "int",
                               "fields": [{"name": "name", "type": "string", "required": False}]}]
    assert [link["name"] for link in s.link_list()] == ["Knows"]
    edges = s.edge_find("Knows")
    assert [(e["from"], e["to"]) for e in edges] == [(ids[0]["id"], ids[2]["id"])]
    assert node_names(s) == ["Ann", "Bo", "Cy"]

    # Edits and deletes of committed elements, with the endpoint given as an id.
    report = s.batch([
        {"op": "node_update", "args": {"model": "Person", "id": ids[1]["id"], "props": {"name": "Bob"}}},
        {"op": "edge_create", "args": {"model": "Knows", "from": ids[1]["id"], "to": ids[0]["id"]}},
        {"op": "edge_update", "args": {"model": "Knows", "id": ids[3]["id"], "props": {"kid": 9}}},
        {"op": "edge_delete", "args": {"model": "Knows", "id": ids[3]["id"]}},
        {"op": "node_delete", "args": {"model": "Person", "id": ids[2]["id"]}},
    ], allow_deletes=True)
    assert report["applied"] is True, report
    assert report["counts"] == {"edge_create": {"Knows": 1}, "edge_delete": {"Knows": 1}, "edge_update": {"Knows": 1},
                                "node_delete": {"Person": 1}, "node_update": {"Person": 1}}
    assert node_names(s) == ["Ann", "Bob"]
    assert [(e["from"], e["to"]) for e in s.edge_find("Knows")] == [(ids[1]["id"], ids[0]["id"])]


@pytest.mark.neo4j
def test_failed_batch_leaves_catalog_and_database_as_they_were(neo4j):
    s = neo4j
    report = s.batch([{"op": "schema_define_node", "args": PERSON}, create("Ann"),
                      {"op": "node_update", "args": {"model": "Person", "id": -5}}], response="detailed")
    index, message = failure(report)
    assert (index, message) == (2, "constraint violation: node '-5' was not found")
    assert report["counts"] == {"node_create": {"Person": 1}, "schema_define_node": {"Person": 1}}
    assert len(report["ids"]) == 1
    assert s.model_list() == []
    assert s.execute_query("MATCH (n) RETURN n") == 0


@pytest.mark.neo4j
@pytest.mark.parametrize("ops, expected", [
    ([create("Ann", "a"), create("Bo", "a")], (1, "constraint violation: duplicate batch ref 'a'")),
    # The duplicate ref is found before the unknown model.
    ([create("Ann", "a"), {"op": "node_create", "args": {"model": "Nobody", "ref": "a"}}],
     (1, "constraint violation: duplicate batch ref 'a'")),
    ([create("Ann", "a"), {"op": "edge_create", "args": {"model": "Knows", "from": "A", "to": "a"}}],
     (1, "constraint violation: from ref 'A' was not created earlier in this batch")),
    # The refs are resolved before the link is looked up.
    ([create("Ann", "a"), {"op": "edge_create", "args": {"model": "Nowhere", "from": "a", "to": "b"}}],
     (1, "constraint violation: to ref 'b' was not created earlier in this batch")),
    ([{"op": "schema_define_edge", "args": {"name": "Likes", "from_model": "Person", "to_model": "Thing",
                                            "id_field": "lid"}}],
     (0, "constraint violation: to model 'Thing' is not defined in this session")),
    ([create("Ann"), {"op": "schema_define_node",
                      "args": {"name": "Thing", "id_field": "tid", "fields": [["size", " Flaot ", False]]}}],
     (1, "constraint violation: unsupported field type ' Flaot ', expected one of: string, int, float, bool")),
    # In a batch the model is checked before the values.
    ([{"op": "node_create", "args": {"model": "Nobody", "props": {"name": [1]}}}],
     (0, "constraint violation: node model 'Nobody' is not registered in the KIV-owned session schema; list or "
         "define schema before accessing typed Neo4j data")),
    ([{"op": "node_create", "args": {"model": "Person", "props": {"name": [1]}}}],
     (0, "constraint violation: property 'name' must be a string, number, or boolean")),
    ([create("Ann", "a"), {"op": "edge_create", "args": {"model": "Knows", "from": "a", "to": -3}}],
     (1, "constraint violation: to node '-3' was not found")),
])
def test_failing_operation_is_reported_at_its_index(neo4j, ops, expected):
    s = define_person(neo4j)
    s.link_create("Knows", "Person", "Person", "kid", [])
    report = s.batch(ops)
    assert failure(report) == expected
    assert node_names(s) == []
    assert [m["name"] for m in s.model_list()] == ["Person"]


# ----- node creates travel without waiting for each reply -----

@pytest.mark.neo4j
def test_many_creates_with_refs_and_edges(neo4j):
    define_person(neo4j)
    neo4j.link_create("Knows", "Person", "Person", "kid", [])
    ops = [create(f"p{i}", ref=f"r{i}") for i in range(300)]
    ops += [{"op": "edge_create", "args": {"model": "Knows", "from": f"r{i}", "to": f"r{i + 1}"}}
            for i in range(0, 299, 50)]
    ops += [create(f"q{i}") for i in range(5)]
    report = neo4j.batch(ops, response="detailed")
    assert report["applied"] is True, report
    ids = [entry for entry in report["ids"] if entry["op"] == "node_create"]
    assert [entry.get("ref") for entry in ids] == [f"r{i}" for i in range(300)] + [None] * 5
    assert len({entry["id"] for entry in ids}) == 305
    assert neo4j.execute_query("MATCH (n:Person) RETURN n") == 305
    assert neo4j.execute_query("MATCH (:Person)-[r:Knows]->(:Person) RETURN r") == 6
    found = {row["props"]["name"]: row["id"] for row in neo4j.node_find("Person")}
    assert neo4j.edge_find("Knows", {"from": found["p50"]})[0]["to"] == found["p51"]


@pytest.mark.neo4j
@pytest.mark.parametrize("bad", [0, 1, 150, 299])
def test_a_failure_among_creates_in_flight_names_its_operation(neo4j, bad):
    define_person(neo4j)
    ops = [create(f"p{i}") for i in range(300)]
    ops[bad] = {"op": "node_create", "args": {"model": "Person", "props": {"nope": 1}}}
    index, message = failure(neo4j.batch(ops))
    assert (index, message) == (bad, "constraint violation: unknown field 'nope' for model 'Person'")
    assert neo4j.execute_query("MATCH (n:Person) RETURN n") == 0


@pytest.mark.neo4j
def test_a_server_failure_among_creates_in_flight_names_its_operation(neo4j, neo4j_server):
    define_person(neo4j)
    neo4j.execute_query("CREATE CONSTRAINT batch_unique_name IF NOT EXISTS FOR (n:Person) REQUIRE n.name IS UNIQUE")
    try:
        ops = [create(f"p{i}") for i in range(200)] + [create("p7")] + [create(f"z{i}") for i in range(50)]
        index, message = failure(neo4j.batch(ops))
        assert index == 200
        # The server reports it while the create's row is pulled, as for any statement.
        assert message.startswith("backend error: Neo4j error: unexpected response for PULL: FAILURE {"), message
        assert "Neo.ClientError.Schema.ConstraintValidationFailed" in message
        # While the session idles, the server holds no transaction of it: only the one that asks.
        uri, user, password = neo4j_server
        assert k.Neo4jSession(uri=uri, user=user, password=password).execute_query("SHOW TRANSACTIONS") == 1
        assert neo4j.execute_query("MATCH (n:Person) RETURN n") == 0
        # The connection is in step afterwards.
        assert neo4j.batch([create("after")])["applied"] is True
        assert node_names(neo4j) == ["after"]
    finally:
        neo4j.execute_query("DROP CONSTRAINT batch_unique_name IF EXISTS")
