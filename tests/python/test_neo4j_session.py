import socket
import threading

import pytest

import _kivnative as k

PREFIX = "backend error: Neo4j error: "


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def session(uri, password="password1"):
    return k.Neo4jSession(uri=uri, user="neo4j", password=password)


# ----- construction: the URI is read, nothing is contacted -----

@pytest.mark.parametrize("uri, message", [
    ("bolt+x://localhost:7687", PREFIX + "Unsupported URI scheme: bolt+x"),
    ("http://localhost:7474", PREFIX + "Unsupported URI scheme: http"),
    ("bolt+s://bad!host:7687", PREFIX + "Invalid DNS name: bad!host"),
    ("neo4j+ssc://bad!host", PREFIX + "Invalid DNS name: bad!host"),
])
def test_construction_errors(uri, message):
    with pytest.raises(k.KivError) as info:
        session(uri)
    assert str(info.value) == message


def test_invalid_port_is_an_invalid_uri():
    with pytest.raises(k.KivError) as info:
        session("bolt://localhost:99999")
    assert str(info.value).startswith(PREFIX + "Invalid URI: ")


@pytest.mark.parametrize("uri", ["bolt://bad!host:7687", "localhost", "bolt://localhost", "neo4j://[::1]:7687",
                                 "bolt+s://127.0.0.1:7687", "bolt+s://[::1]"])
def test_usable_uris_construct(uri):
    assert isinstance(session(uri), k.Neo4jSession)


def test_construction_opens_no_connection():
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        listener.setblocking(False)
        port = listener.getsockname()[1]
        sessions = [session(uri) for uri in [
            f"127.0.0.1:{port}", f"bolt://u:secret@127.0.0.1:{port}", f"neo4j://127.0.0.1:{port}",
            f"bolt+ssc://127.0.0.1:{port}", f"neo4j+s://localhost:{port}"]]
        assert len(sessions) == 5
        with pytest.raises(BlockingIOError):
            listener.accept()


def test_closed_port_fails_each_call_and_the_pool_stays_usable():
    s = session(f"bolt://127.0.0.1:{closed_port()}")
    for _ in range(2):
        with pytest.raises(k.KivError) as info:
            s.execute_query("RETURN 1")
        assert str(info.value).startswith(PREFIX + "an IO error occurred: ")


def test_constructor_arguments_are_keyword_only_texts():
    with pytest.raises(TypeError):
        k.Neo4jSession("bolt://x", "neo4j", "password1")
    with pytest.raises(TypeError):
        k.Neo4jSession(uri="bolt://x", user="neo4j")
    with pytest.raises(TypeError):
        k.Neo4jSession(uri=1, user="neo4j", password="password1")


# ----- introspection and the local catalog -----

def test_id_types_and_capabilities():
    s = session("bolt://localhost")
    assert s.node_id_type() == "int" and s.rel_id_type() == "int"
    first = s.capabilities()
    assert first == ["graph", "atomic_batch", "neo4j_native_query"]
    first.append("x")
    assert s.capabilities() == ["graph", "atomic_batch", "neo4j_native_query"]


def test_models_and_links_live_in_the_session():
    s = session(f"bolt://127.0.0.1:{closed_port()}")
    assert s.model_list() == [] and s.link_list() == []
    assert s.model_create("Zeta", "zid", [{"name": "age", "type": " Int ", "required": True}]) is None
    s.model_create("Alpha", "aid", [{"name": "name", "type": "STRING", "required": False}])
    assert [m["name"] for m in s.model_list()] == ["Alpha", "Zeta"]
    assert s.model_list()[1] == {"name": "Zeta", "label": "Zeta", "id_field": "zid", "id_type": "int",
                                 "fields": [{"name": "age", "type": "int", "required": True}]}
    assert s.link_create("Knows", "Alpha", "Zeta", "kid", [{"name": "since", "type": "float", "required": False}]) is None
    assert s.link_list() == [{"name": "Knows", "type": "Knows", "from_model": "Alpha", "to_model": "Zeta",
                              "id_field": "kid", "id_type": "int",
                              "fields": [{"name": "since", "type": "float", "required": False}]}]


def test_schema_errors():
    s = session("bolt://localhost")
    s.model_create("Person", "pid", [])
    for from_model, to_model in [("Nope", "Person"), ("Person", "Nope")]:
        with pytest.raises(k.KivError) as info:
            s.link_create("Link", from_model, to_model, "lid", "not a list")
        assert str(info.value) == "not found"
    with pytest.raises(k.KivError) as info:
        s.model_create("Person", "other", [{"name": "x", "type": "int", "required": False}])
    assert str(info.value) == "constraint violation: model 'Person' already exists in this session"
    assert s.model_list()[0]["id_field"] == "pid"
    with pytest.raises(TypeError) as info:
        s.model_create("Thing", "tid", [{"name": "x", "type": "integer", "required": False}])
    assert str(info.value) == "unsupported field type 'integer', expected one of: string, int, float, bool"
    assert [m["name"] for m in s.model_list()] == ["Person"]


def test_parameter_checks_before_any_contact():
    s = session(f"bolt://127.0.0.1:{closed_port()}")
    with pytest.raises(TypeError) as info:
        s.execute_query("RETURN 1", {1: "x"})
    assert str(info.value) == "query parameter keys must be strings"
    with pytest.raises(TypeError) as info:
        s.execute_query("RETURN 1", [1])
    assert "params" in str(info.value)


# ----- against the real server -----

@pytest.mark.neo4j
def test_row_counts(neo4j):
    assert neo4j.execute_query("RETURN 1") == 1
    assert neo4j.execute_query("MATCH (n) RETURN n") == 0
    assert neo4j.execute_query("UNWIND range(1, 450) AS x RETURN x") == 450
    assert neo4j.execute_query("CREATE (:Item)") == 0
    assert neo4j.execute_query("MATCH (n:Item) RETURN n") == 1
    assert neo4j.execute_query("CREATE (n:Item {name: $name}) RETURN n", {"name": "a"}) == 1
    for params in [None, {}]:
        assert neo4j.execute_query("MATCH (n:Item) RETURN n", params) == 2
    assert neo4j.execute_query("MATCH (n:Item) RETURN n ORDER BY n.name") == 2


@pytest.mark.neo4j
def test_syntax_error_commits_nothing(neo4j):
    with pytest.raises(k.KivError) as info:
        neo4j.execute_query("CREATE (:Item) RETRUN 1")
    assert str(info.value).startswith(PREFIX + "Neo4j error `Neo.ClientError.Statement.SyntaxError`: ")
    assert neo4j.execute_query("MATCH (n) RETURN n") == 0


@pytest.mark.neo4j
def test_failure_while_rows_are_pulled(neo4j):
    with pytest.raises(k.KivError) as info:
        neo4j.execute_query("UNWIND [1, 0] AS x CREATE (:Item) RETURN 1 / x")
    assert str(info.value).startswith(PREFIX + "unexpected response for PULL: ")
    assert neo4j.execute_query("MATCH (n) RETURN n") == 0


@pytest.mark.neo4j
def test_wrong_password_fails_the_first_call(neo4j_server):
    uri, user, _ = neo4j_server
    s = k.Neo4jSession(uri=uri, user=user, password="not-the-password")
    with pytest.raises(k.KivError) as info:
        s.execute_query("RETURN 1")
    assert str(info.value).startswith(PREFIX)


@pytest.mark.neo4j
def test_scheme_neo4j_and_credentials_in_the_uri(neo4j_server):
    uri, user, password = neo4j_server
    host = uri.removeprefix("bolt://")
    for other in [f"neo4j://{host}", f"bolt://someone:wrong@{host}", host]:
        assert k.Neo4jSession(uri=other, user=user, password=password).execute_query("RETURN 1") == 1


@pytest.mark.neo4j
@pytest.mark.parametrize("params, shown", [
    ({"a": None}, "null"),
    ({"b": None, "a": [0.5, 1e16, "q", True]}, '[0.5,1e16,"q",true]'),
    ({"m": {"inner": {"x": [1]}}}, "[1]"),
    ({"f": float("nan")}, "null"),
])
def test_unsupported_parameters(neo4j, params, shown):
    with pytest.raises(k.KivError) as info:
        neo4j.execute_query("CREATE (:Item) RETURN 1", params)
    assert str(info.value) == "mapping error: unsupported Neo4j parameter value: " + shown
    assert neo4j.execute_query("MATCH (n) RETURN n") == 0


@pytest.mark.neo4j
def test_parameter_values(neo4j):
    params = {"big": 18446744073709551615, "neg": -5, "f": 0.5, "s": "x", "b": True, "m": {"k": 1}}
    assert neo4j.execute_query(
        "CREATE (n:Item {big: $big, neg: $neg, f: $f, s: $s, b: $b, k: $m.k}) RETURN n", params) == 1
    assert neo4j.execute_query(
        "MATCH (n:Item) WHERE n.big = 18446744073709551616.0 AND valueType(n.big) STARTS WITH 'FLOAT' "
        "AND n.neg = -5 AND n.f = 0.5 AND n.s = 'x' AND n.b AND n.k = 1 RETURN n") == 1


@pytest.mark.neo4j
def test_unreadable_node_fails_and_is_not_committed(neo4j):
    with pytest.raises(k.KivError) as info:
        neo4j.execute_query("CREATE (n:Item {p: point({x: 1, y: 2})}) RETURN n")
    assert str(info.value).startswith("mapping error: Neo4j value mapping error: ")
    assert neo4j.execute_query("MATCH (n) RETURN n") == 0
    # The point under another column is not read.
    assert neo4j.execute_query("RETURN point({x: 1, y: 2}) AS p") == 1


@pytest.mark.neo4j
def test_a_dropped_transaction_is_abandoned_at_once(neo4j, neo4j_server):
    uri, user, password = neo4j_server
    neo4j.execute_query("CREATE (:Lock {k: 1})")
    # The failing statement has written (and locked) the node before its row cannot be read.
    with pytest.raises(k.KivError):
        neo4j.execute_query("MATCH (n:Lock) SET n.k = 2, n.p = point({x: 1, y: 2}) RETURN n")
    other = k.Neo4jSession(uri=uri, user=user, password=password)
    # The server holds no transaction but the one that asks, so the node's lock is free.
    assert other.execute_query("SHOW TRANSACTIONS") == 1
    assert other.execute_query("MATCH (n:Lock) SET n.k = 3 RETURN n") == 1
    assert neo4j.execute_query("MATCH (n:Lock {k: 3}) WHERE n.p IS NULL RETURN n") == 1


@pytest.mark.neo4j
def test_a_find_larger_than_one_fetch_returns_every_row(neo4j):
    # A find commits in the same round trip as its first pull of 200 rows; a longer
    # result is read again a fetch at a time.
    neo4j.model_create("Item", "iid", [{"name": "k", "type": "int", "required": True}])
    neo4j.execute_query("UNWIND range(1, 450) AS x CREATE (:Item {k: x % 2})")
    for filters, count in [({}, 450), ({"k": 1}, 225), ({"k": 1, "limit": 200}, 200), ({"k": 1, "limit": 201}, 201)]:
        assert len(neo4j.node_find("Item", filters)) == count
    assert neo4j.execute_query("SHOW TRANSACTIONS") == 1


@pytest.mark.neo4j
def test_two_threads_share_one_session(neo4j):
    # Each thread writes its own nodes and finds each one right after it is written: no write
    # is lost and no find gives a row of the other thread or of another call.
    neo4j.model_create("Item", "iid", [{"name": "worker", "type": "int", "required": True},
                                       {"name": "k", "type": "int", "required": True}])
    calls, failures = 300, []

    def work(worker):
        try:
            for k_ in range(calls):
                node = neo4j.node_create("Item", {"worker": worker, "k": k_})
                assert node["props"] == {"worker": worker, "k": k_}, node
                assert neo4j.node_find("Item", {"worker": worker, "k": k_}) == [node]
        except BaseException as error:  # reported by the main thread
            failures.append(error)

    threads = [threading.Thread(target=work, args=(worker,), daemon=True) for worker in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert not any(thread.is_alive() for thread in threads), "the threads did not end in time"
    assert failures == []
    for worker in range(2):
        found = neo4j.node_find("Item", {"worker": worker})
        assert sorted(node["props"]["k"] for node in found) == list(range(calls))
