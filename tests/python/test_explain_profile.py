import pytest

import _kivnative as k

FORMAT_REFUSAL = ("constraint violation: format= is not supported with session.explain or session.profile; "
                  "introspection output is always text")


@pytest.fixture
def town():
    s = k.Session()
    s.model_create("Person", "pid", [
        {"name": "age", "type": "int", "required": False},
        {"name": "name", "type": "string", "required": True},
        {"name": "limit", "type": "int", "required": False},
    ])
    s.model_create("City", "cid", [{"name": "name", "type": "string", "required": True}])
    s.link_create("Lives", "Person", "City", "lid", [{"name": "since", "type": "int", "required": False}])
    s.node_create("Person", {"name": "ann", "age": 31})   # 1
    s.node_create("Person", {"name": "bob", "age": 25})   # 2
    s.node_create("Person", {"name": "cy", "age": 25})    # 3
    s.node_create("City", {"name": "oslo"})               # 4
    s.edge_create("Lives", 1, 4, {"since": 2020})         # 1
    s.edge_create("Lives", 2, 4, {"since": 2001})         # 2
    return s


def keys_sorted_everywhere(value):
    if isinstance(value, dict):
        keys = list(value)
        assert keys == sorted(keys, key=lambda key: key.encode())
        return all(keys_sorted_everywhere(item) for item in value.values())
    if isinstance(value, list):
        return all(keys_sorted_everywhere(item) for item in value)
    return True


def without_durations(metrics):
    return [{key: value for key, value in record.items() if key != "elapsed_micros"} for record in metrics]


def test_indexes_lists_the_seven_system_indexes(town):
    listing = town.indexes()
    assert list(listing) == ["indexes", "note"]
    assert [index["name"] for index in listing["indexes"]] == [
        "system.node.id", "system.node.label", "system.node.property", "system.edge.id", "system.edge.type",
        "system.edge.outgoing_adjacency", "system.edge.incoming_adjacency"]
    assert listing["indexes"][2] == {"derived": True, "durable": False, "entity": "node",
                                     "fields": ["label", "property", "value"], "kind": "system",
                                     "name": "system.node.property"}
    assert listing["note"] == {
        "durability": "system index contents are backend-maintained derived acceleration structures, "
                      "not durable source-of-truth data",
        "user_defined_indexes": "future_work"}
    assert keys_sorted_everywhere(listing)
    assert k.Session().indexes() == listing


def test_explain_node_find_plans_without_running(town):
    doc = town.explain_node_find("Person", {"name": "ann", "age>": 20}, order="age:desc", limit=10)
    assert list(doc) == ["command", "plan", "target"]
    assert doc["command"] == "node.find" and doc["target"] == "Person"
    assert doc["plan"]["text"] == "1. NodePropertySeek v0 Person.name\n2. NodeFilter v0 Person age\n3. Return Node v0"
    assert doc["plan"]["steps"] == ["NodePropertySeek v0 Person.name", "NodeFilter v0 Person age", "Return Node v0"]
    anchor = doc["plan"]["details"][0]
    assert anchor["index"] == "system.node.property"
    assert anchor["planner"] == {
        "candidate_access_paths": ["node_property_index", "node_label_index"], "chosen_anchor": "Person.name",
        "limit": 10, "offset": None, "order": ["age:desc"], "residual_filters": ["age"],
        "selected_access_path": "node_property_index"}
    assert keys_sorted_everywhere(doc)
    # Explain of a model the session lacks fails as the find would.
    with pytest.raises(k.KivError, match="^not found$"):
        town.explain_node_find("Ghost")


def test_explain_node_find_of_a_traversal(town):
    doc = town.explain_node_find("City", via=[{"dir": "in", "link": "Lives", "model": "Person"}], return_="edge")
    assert doc["plan"]["text"] == (
        "1. NodeLabelScan v0 City\n2. ExpandIn v0 <-[v1:Lives]- v2\n3. NodeCheck v2 Person\n4. Return Rel v1")
    assert doc["plan"]["details"][1]["planner"]["selected_access_path"] == "incoming_adjacency"
    plain = town.explain_node_find("Person")
    assert plain["plan"]["text"] == "1. NodeLabelScan v0 Person\n2. Return Node v0"


def test_explain_node_find_reads_no_special_keys(town):
    # "limit" is a property filter here: the plan seeks it.
    doc = town.explain_node_find("Person", {"limit": 2})
    assert doc["plan"]["steps"][0] == "NodePropertySeek v0 Person.limit"
    with pytest.raises(TypeError, match="^return must be one of: root, end, edge$"):
        town.explain_node_find("Person", return_="Root")


def test_profile_node_find_runs_the_find(town):
    doc = town.profile_node_find("Person", {"age": 25, "name!": "bob"})
    assert list(doc) == ["command", "elapsed", "per_step_metrics", "plan", "result_rows", "target"]
    assert doc["result_rows"] == len(town.node_find("Person", {"age": 25, "name!": "bob"}, limit=100)) == 1
    assert isinstance(doc["elapsed"]["micros"], int)
    assert doc["elapsed"]["display"].endswith(("us", "ms", "s"))
    assert without_durations(doc["per_step_metrics"]) == [
        {"access_path": "node_property_index", "input_rows": 0, "kind": "NodePropertySeek", "output_rows": 2,
         "step_index": 0},
        {"access_path": "scan", "input_rows": 2, "kind": "NodeFilter", "output_rows": 1, "step_index": 1},
        {"access_path": None, "input_rows": 1, "kind": "Return", "output_rows": 1, "step_index": 2}]
    assert all(isinstance(record["elapsed_micros"], int) for record in doc["per_step_metrics"])
    assert keys_sorted_everywhere(doc)


def test_profile_node_find_of_a_traversal_has_phase_timings(town):
    doc = town.profile_node_find("City", via=[{"dir": "in", "link": "Lives", "model": "Person"}],
                                 end_filters={"age>": 30})
    assert sorted(doc["phase_timings"]) == ["anchor_metric", "execute_node_query", "explain", "metric_push",
                                            "profile_value"]
    assert doc["result_rows"] == 1
    last = doc["per_step_metrics"][-1]
    assert last["kind"] == "Return" and last["output_rows"] == 1 and last["input_rows"] is None


def test_explain_and_profile_edge_find(town):
    doc = town.explain_edge_find("Lives", {"from": 1, "to": 4})
    assert doc["command"] == "edge.find" and doc["target"] == "Lives"
    anchor = doc["plan"]["details"][0]
    assert anchor["display"] == "RelationshipEndpointSeek v0 :Lives from=1 to=4"
    assert anchor["access_path"] == "relationship_endpoint_adjacency" and anchor["index"] is None
    assert anchor["planner"]["candidate_access_paths"] == ["outgoing_adjacency", "incoming_adjacency",
                                                           "relationship_type_index"]
    # Filter values travel in their positional text form: 2020.0 is "2020".
    profile = town.profile_edge_find("Lives", {"since": 2020.0})
    assert profile["result_rows"] == 1
    assert "phase_timings" not in profile
    assert [record["kind"] for record in profile["per_step_metrics"]] == [
        "RelationshipTypeScan", "RelationshipFilter", "Return"]
    assert town.profile_edge_find("Lives")["result_rows"] == 2


@pytest.mark.parametrize("method", ["explain_edge_find", "profile_edge_find"])
def test_edge_explain_and_profile_refuse_format(town, method):
    with pytest.raises(k.KivError) as err:
        getattr(town, method)("Lives", {"format": "table"})
    assert str(err.value) == FORMAT_REFUSAL
    with pytest.raises(k.KivError) as err:
        getattr(town, method)("Nowhere", {"format": "table"})
    assert str(err.value) == FORMAT_REFUSAL
    with pytest.raises(TypeError, match="^None is not a supported graph value; omit the field instead$"):
        getattr(town, method)("Lives", {"since": None})
    with pytest.raises(TypeError, match="^mapping keys must be strings$"):
        getattr(town, method)("Lives", {1: 2})
    # edge_find itself ignores the key.
    assert len(town.edge_find("Lives", {"format": "table"})) == 2


def test_explain_and_profile_change_nothing(town):
    before = (town.node_find("Person"), town.edge_find("Lives"), town.model_list(), town.link_list())
    town.explain_node_find("Person", {"name": "ann"})
    town.profile_node_find("Person", via=[{"dir": "out", "link": "Lives", "model": "City"}])
    town.profile_edge_find("Lives", {"id": 1})
    town.explain_edge_find("Lives")
    assert (town.node_find("Person"), town.edge_find("Lives"), town.model_list(), town.link_list()) == before


def test_argument_errors_name_the_parameter(town):
    with pytest.raises(TypeError, match="argument 'filters'"):
        town.explain_edge_find("Lives", [1])
    with pytest.raises(TypeError, match="argument 'model_name'"):
        town.profile_node_find(3)
    with pytest.raises(OverflowError):
        town.profile_node_find("Person", limit=-1)
