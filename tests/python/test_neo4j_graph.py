"""Neo4jSession node and edge writes and finds.

The argument and catalog checks need no server: they fail before any contact, so they run
against a session whose URI points at a closed port. The rest runs against the real Neo4j
server that scripts/test.sh starts (KIV_NEO4J_URI, KIV_NEO4J_USER, KIV_NEO4J_PASSWORD).
"""
import math

import pytest

import _kivnative as k

NOT_REGISTERED = ("constraint violation: {kind} model '{name}' is not registered in the KIV-owned session "
                  "schema; list or define schema before accessing typed Neo4j data")
TRAVERSAL = ("operation not supported by backend: Neo4j graph sessions support simple node_find only; "
             "traversal is not portable")


def define_schema(s):
    s.model_create("Person", "personId", [
        {"name": "name", "type": "string", "required": False},
        {"name": "age", "type": "int", "required": False},
        {"name": "score", "type": "float", "required": False},
        {"name": "active", "type": "bool", "required": False},
    ])
    s.model_create("City", "cid", [{"name": "name", "type": "string", "required": True}])
    s.link_create("Knows", "Person", "Person", "knowsId", [{"name": "since", "type": "int", "required": False}])
    s.link_create("Lives", "Person", "City", "lid", [])
    return s


@pytest.fixture
def offline():
    """A session whose server cannot be reached: only checks before the database pass silently."""
    return define_schema(k.Neo4jSession(uri="bolt://127.0.0.1:1", user="neo4j", password="secret"))


@pytest.fixture
def db(neo4j):
    """A session with the schema on an emptied database (the server of conftest's neo4j fixture)."""
    return define_schema(neo4j)


def kiv_error(call):
    with pytest.raises(k.KivError) as caught:
        call()
    return str(caught.value)


# ----- no server needed -----

@pytest.mark.parametrize("value", ["+5", 7.0, 5, "-0012"])
def test_edge_create_reads_endpoint_texts(offline, value):
    # Accepted ids reach the operation, which then fails at the unreachable server.
    assert kiv_error(lambda: offline.edge_create("Knows", value, value)).startswith("backend error: Neo4j error: ")


@pytest.mark.parametrize("value", [" 5", "", "-", 1.5, True, 2 ** 63, "5x"])
def test_edge_create_refuses_endpoint_texts(offline, value):
    with pytest.raises(TypeError, match="^from_id must be an int for Neo4jSession$"):
        offline.edge_create("Knows", value, "bad")
    with pytest.raises(TypeError, match="^to_id must be an int for Neo4jSession$"):
        offline.edge_create("Knows", 1, value)


def test_edge_create_argument_order(offline):
    with pytest.raises(TypeError, match="None is not a supported graph value; omit the field instead"):
        offline.edge_create("Knows", None, 1)
    with pytest.raises(TypeError, match="values"):
        offline.edge_create("Knows", "x", 1, [1])


def test_element_ids_are_python_integers(offline):
    # True is the id 1; the model check then fails before the database is contacted.
    assert kiv_error(lambda: offline.node_update("person", True)) == NOT_REGISTERED.format(kind="node", name="person")
    assert kiv_error(lambda: offline.edge_delete("knows", 3)) == NOT_REGISTERED.format(kind="edge", name="knows")
    with pytest.raises(TypeError, match="node_id"):
        offline.node_delete("Person", 1.0)
    with pytest.raises(TypeError, match="node_id"):
        offline.node_update("Person", "5")
    with pytest.raises(TypeError, match="edge_id"):
        offline.edge_update("Knows", "5")
    with pytest.raises(OverflowError):
        offline.node_delete("Person", 2 ** 63)


def test_checks_come_before_the_database(offline):
    prop = "constraint violation: property 'a' must be a string, number, or boolean"
    assert kiv_error(lambda: offline.node_create("nope", {"a": None})) == prop
    assert kiv_error(lambda: offline.node_update("nope", 1, {"a": [1]})) == prop
    assert kiv_error(lambda: offline.edge_create("nope", 1, 2, {"a": {"b": 1}})) == prop
    assert kiv_error(lambda: offline.node_create("person")) == NOT_REGISTERED.format(kind="node", name="person")
    assert kiv_error(lambda: offline.node_find("Knows")) == NOT_REGISTERED.format(kind="node", name="Knows")
    assert kiv_error(lambda: offline.edge_find("Person")) == NOT_REGISTERED.format(kind="edge", name="Person")
    assert (kiv_error(lambda: offline.node_create("Person", {"age": "x", "zzz": 1}))
            == "constraint violation: unknown field 'zzz' for model 'Person'")
    assert kiv_error(lambda: offline.node_update("Person", 1, {"age": "x", "zzz": 1})) == \
        "constraint violation: expected int value"
    assert kiv_error(lambda: offline.node_create("City")) == "constraint violation: missing required field 'name'"
    assert (kiv_error(lambda: offline.edge_create("Knows", 1, 2, {"id": 1}))
            == "constraint violation: unknown field 'id' for relationship model 'Knows'")


@pytest.mark.parametrize("filters", [{"return": "end"}, {"via": "out:Knows:Person"}, {"end.name": "x"},
                                     {"edge.since": 1}, {"rel.since": 1}])
def test_traversal_is_refused_before_the_model(offline, filters):
    assert kiv_error(lambda: offline.node_find("Nope", filters)) == TRAVERSAL


@pytest.mark.parametrize("model, filters, message", [
    ("Person", {"personId!": 1}, "node id filter 'personId' only supports equality"),
    ("Person", {"personId": " 7"}, "personId filter must be an integer backend id"),
    ("Person", {"id": 5, "personId": 6}, "conflicting node id filters 'id' and 'personId'"),
    ("Person", {"age~": "3"}, "contains filter 'age' requires a string field"),
    ("Person", {"zzz": 1}, "unknown field 'zzz' for model 'Person'"),
    ("Person", {"order": "zzz:asc"}, "unknown order field 'zzz' for model 'Person'"),
])
def test_node_find_checks(offline, model, filters, message):
    assert kiv_error(lambda: offline.node_find(model, filters)) == "constraint violation: " + message


@pytest.mark.parametrize("filters, message", [
    ({"knowsId<": 1}, "edge id filter 'knowsId' only supports equality"),
    ({"id": 1, "knowsId": "2"}, "conflicting edge id filters 'id' and 'knowsId'"),
    ({"order": "weight:desc"}, "unknown order field 'weight' for link 'Knows'"),
    ({"since": "x"}, "expected int value"),
])
def test_edge_find_checks(offline, filters, message):
    assert kiv_error(lambda: offline.edge_find("Knows", filters)) == "constraint violation: " + message


# ----- against the real server -----

@pytest.mark.neo4j
def test_node_create_coerces_and_returns_the_node(db):
    node = db.node_create("Person", {"age": " 42 ", "score": 5, "active": "TRUE", "name": "Ann"})
    assert list(node) == ["id", "labels", "props"]
    assert node["labels"] == ["Person"]
    assert node["props"] == {"active": True, "age": 42, "name": "Ann", "score": 5.0}
    assert type(node["props"]["score"]) is float and type(node["props"]["age"]) is int
    assert db.node_find("Person", {"id": node["id"]}) == [node]
    bare = db.node_create("Person")
    assert bare["props"] == {}


@pytest.mark.neo4j
@pytest.mark.parametrize("value, text", [
    (0.1, "0.1"), (1e16, "1e16"), (1e15, "1000000000000000.0"), (1e-6, "1e-6"), (0.00001, "0.00001"),
    (-0.0, "-0.0"), (250.0, "250.0"), (True, "true"), (-5, "-5"),
])
def test_string_field_stores_the_shortest_text(db, value, text):
    assert db.node_create("Person", {"name": value})["props"]["name"] == text


@pytest.mark.neo4j
def test_non_finite_float_stores_nothing(db):
    message = "mapping error: unsupported Neo4j parameter value: null"
    assert kiv_error(lambda: db.node_create("Person", {"score": "NaN"})) == message
    assert db.node_find("Person") == []
    node = db.node_create("Person", {"score": 1.5})
    assert kiv_error(lambda: db.node_update("Person", node["id"], {"score": "inf"})) == message
    assert db.node_find("Person") == [node]
    # A find's NaN filter value becomes a null parameter, which cannot be sent.
    assert kiv_error(lambda: db.node_find("Person", {"score": "NaN"})) == message
    assert db.node_find("Person", {"score": "1.5"}) == [node]


@pytest.mark.neo4j
def test_node_update_and_delete_check_the_node(db):
    ann = db.node_create("Person", {"name": "Ann", "age": 30})
    city = db.node_create("City", {"name": "Oslo"})
    updated = db.node_update("Person", ann["id"], {"age": "31", "id": 99, "personId": 98})
    assert updated == {"id": ann["id"], "labels": ["Person"], "props": {"age": 31, "name": "Ann"}}
    assert db.node_update("Person", ann["id"]) == updated
    for call in (lambda: db.node_update("Person", city["id"], {"age": 1}), lambda: db.node_delete("Person", city["id"])):
        assert kiv_error(call) == f"constraint violation: node '{city['id']}' does not match model 'Person'"
    for call in (lambda: db.node_update("Person", -5), lambda: db.node_delete("Person", -5)):
        assert kiv_error(call) == "constraint violation: node '-5' was not found"
    assert db.node_delete("Person", ann["id"]) is None
    assert db.node_find("Person") == []
    assert db.node_find("City") == [city]


@pytest.mark.neo4j
def test_edge_writes_check_their_ends_and_links(db):
    ann = db.node_create("Person", {"name": "Ann"})
    bob = db.node_create("Person", {"name": "Bob"})
    oslo = db.node_create("City", {"name": "Oslo"})
    cases = [
        ((-5, -6), "from node '-5' was not found"),
        ((oslo["id"], -6), f"from node '{oslo['id']}' does not match model 'Person'"),
        ((ann["id"], -6), "to node '-6' was not found"),
        ((ann["id"], oslo["id"]), f"to node '{oslo['id']}' does not match model 'Person'"),
    ]
    for (from_id, to_id), message in cases:
        assert kiv_error(lambda: db.edge_create("Knows", from_id, to_id)) == "constraint violation: " + message
    assert db.edge_find("Knows") == []

    knows = db.edge_create("Knows", str(ann["id"]), bob["id"], {"since": "2000"})
    assert list(knows) == ["id", "type", "from", "to", "props"]
    assert knows == {"id": knows["id"], "type": "Knows", "from": ann["id"], "to": bob["id"],
                     "props": {"since": 2000}}
    loop = db.edge_create("Knows", bob["id"], bob["id"])
    assert (loop["from"], loop["to"]) == (bob["id"], bob["id"])
    lives = db.edge_create("Lives", ann["id"], oslo["id"])

    updated = db.edge_update("Knows", knows["id"], {"since": 2001, "from": 1, "to": 2, "knowsId": 3})
    assert updated["props"] == {"since": 2001} and updated["from"] == ann["id"]
    wrong = f"constraint violation: edge '{lives['id']}' was not found for model 'Knows'"
    assert kiv_error(lambda: db.edge_update("Knows", lives["id"], {"since": 1})) == wrong
    assert kiv_error(lambda: db.edge_delete("Knows", lives["id"])) == wrong
    assert kiv_error(lambda: db.edge_delete("Knows", -1)) == \
        "constraint violation: edge '-1' was not found for model 'Knows'"
    assert db.edge_delete("Knows", loop["id"]) is None
    assert db.edge_find("Knows") == [updated]

    # A node delete takes the node's relationships with it.
    db.node_delete("Person", ann["id"])
    assert db.edge_find("Knows") == [] and db.edge_find("Lives") == []
    assert len(db.node_find("Person")) == 1


@pytest.mark.neo4j
def test_finds_with_order_paging_and_anchors(db):
    people = [db.node_create("Person", {"name": n, "age": a}) for n, a in
              [("Ann", 30), ("Bob", 25), ("Cid", 35), ("Dee", 30)]]
    ann, bob, cid, dee = people
    oslo = db.node_create("City", {"name": "Oslo"})
    names = lambda rows: [row["props"]["name"] for row in rows]  # noqa: E731

    assert names(db.node_find("Person", {"age>=": "30", "order": "age:desc,name:asc"})) == ["Cid", "Ann", "Dee"]
    assert names(db.node_find("Person", {"order": "name:asc", "offset": 1, "limit": 2})) == ["Bob", "Cid"]
    assert names(db.node_find("Person", {"order": "personId:desc", "limit": 0})) == []
    # The id field orders by the database's ids, which it may reuse after deletes.
    by_id = [p["props"]["name"] for p in sorted(people, key=lambda p: p["id"], reverse=True)]
    assert names(db.node_find("Person", {"order": "personId:desc"})) == by_id
    assert names(db.node_find("Person", {"name~": "e", "age!": 35})) == ["Dee"]
    assert db.node_find("Person", {"personId": str(bob["id"])}) == [bob]
    assert db.node_find("Person", {"id": bob["id"], "personId": bob["id"]}) == [bob]
    # An id of a node of another model finds nothing.
    assert db.node_find("Person", {"id": oslo["id"]}) == []

    e1 = db.edge_create("Knows", ann["id"], bob["id"], {"since": 2000})
    e2 = db.edge_create("Knows", ann["id"], cid["id"], {"since": 2010})
    e3 = db.edge_create("Knows", bob["id"], ann["id"], {"since": 2020})
    assert db.edge_find("Knows", {"from": ann["id"], "order": "to:desc"}) == sorted([e1, e2], key=lambda e: -e["to"])
    assert db.edge_find("Knows", {"to": ann["id"]}) == [e3]
    assert db.edge_find("Knows", {"since>": "2005", "order": "since:desc"}) == [e3, e2]
    assert db.edge_find("Knows", {"order": "knowsId:asc"}) == sorted([e1, e2, e3], key=lambda e: e["id"])
    assert db.edge_find("Knows", {"knowsId": e1["id"]}) == [e1]
    by_from = sorted([e1, e2, e3], key=lambda e: (-e["from"], e["props"]["since"]))
    assert db.edge_find("Knows", {"order": "from:desc,since:asc", "offset": 1, "limit": 1}) == by_from[1:2]
    assert db.edge_find("Lives") == []


@pytest.mark.neo4j
def test_edge_finds_by_end_node_keep_the_order_of_the_relationship_ids(db):
    # The find starts from the given end node, whose relationships the server walks newest
    # first; rows the order leaves tied still come in the order of their ids, as from a scan
    # of every relationship of the type.
    ann, bob, cid = [db.node_create("Person", {"name": n}) for n in ("Ann", "Bob", "Cid")]
    edges = []
    for i in range(12):
        ends = [(ann, bob), (bob, cid), (ann, cid), (cid, ann), (ann, ann)][i % 5]
        edges.append(db.edge_create("Knows", ends[0]["id"], ends[1]["id"], {"since": i % 2}))
    db.edge_create("Lives", ann["id"], db.node_create("City", {"name": "Oslo"})["id"])
    by_id = sorted(edges, key=lambda e: e["id"])
    of = lambda rows, key, node: [e for e in rows if e[key] == node["id"]]  # noqa: E731
    assert db.edge_find("Knows", {"from": ann["id"]}) == of(by_id, "from", ann)
    assert db.edge_find("Knows", {"to": cid["id"]}) == of(by_id, "to", cid)
    assert db.edge_find("Knows", {"from": ann["id"], "to": ann["id"]}) == of(of(by_id, "from", ann), "to", ann)
    assert db.edge_find("Knows", {"from": ann["id"], "order": "since:desc"}) == \
        sorted(of(by_id, "from", ann), key=lambda e: -e["props"]["since"])
    assert db.edge_find("Knows", {"to": ann["id"], "order": "from:asc", "offset": 1, "limit": 3}) == \
        sorted(of(by_id, "to", ann), key=lambda e: e["from"])[1:4]
    assert db.edge_find("Knows", {"from": ann["id"], "order": "knowsId:desc"}) == of(by_id, "from", ann)[::-1]
    assert db.edge_find("Knows", {"from": bob["id"], "to": ann["id"]}) == []


@pytest.mark.neo4j
def test_a_failed_call_commits_nothing_and_the_next_call_works(db):
    ann = db.node_create("Person", {"name": "Ann"})
    # The start node passes its check, the end node fails: no relationship is committed.
    assert kiv_error(lambda: db.edge_create("Knows", ann["id"], -1)).endswith("to node '-1' was not found")
    assert kiv_error(lambda: db.edge_create("Knows", ann["id"], ann["id"], {"since": "x"})) == \
        "constraint violation: expected int value"
    # A statement the server refuses leaves the connection usable for the next call.
    assert kiv_error(lambda: db.execute_query("RETURN $x +", {"x": 1})).startswith("backend error: Neo4j error: ")
    assert db.edge_find("Knows") == []
    assert db.node_find("Person") == [ann]
    assert db.edge_create("Knows", ann["id"], ann["id"])["from"] == ann["id"]
    # Many failed calls in a row do not use up the connection pool.
    for _ in range(20):
        kiv_error(lambda: db.node_update("Person", -1))
    assert db.node_update("Person", ann["id"], {"age": 3})["props"]["age"] == 3
    assert not math.isnan(db.node_create("Person", {"score": 2})["props"]["score"])
