import decimal

import pytest

import _kivnative as k

NOT_JSON = "JSON values must be None, bool, int, float, string, dict, or list"


@pytest.mark.parametrize(
    "values, message",
    [
        ({1: "x"}, "mapping keys must be strings"),
        ({"a": {1: "x"}}, "JSON object keys must be strings"),
        ({"a": [(1, 2)]}, NOT_JSON),
        ({"a": 10**400}, NOT_JSON),
        ({"a": b"bytes"}, NOT_JSON),
        ({"a": {"\ud800": 1}}, "JSON object keys must be strings"),
        ({"a": "\ud800"}, NOT_JSON),
    ],
)
def test_values_that_cannot_become_json(values, message):
    with pytest.raises(TypeError) as info:
        k.Session().node_update("Person", 1, values)
    assert str(info.value) == message


def test_self_containing_values_end_in_an_exception():
    loop = []
    loop.append(loop)
    with pytest.raises(RecursionError):
        k.Session().node_update("Person", 1, {"a": loop})


@pytest.mark.parametrize(
    "node_id, error, message",
    [
        (None, TypeError, "None is not a supported graph value; omit the field instead"),
        (b"7", TypeError, "graph values must be str, int, float, or bool"),
        ([7], TypeError, "graph values must be str, int, float, or bool"),
        (7.5, k.KivError, "constraint violation: node id must be an int id"),
        (True, k.KivError, "constraint violation: node id must be an int id"),
        ("abc", k.KivError, "constraint violation: node id must be an int id"),
        (2**63, k.KivError, "constraint violation: node id must be an int id"),
        (decimal.Decimal("7.5"), k.KivError, "constraint violation: node id must be an int id"),
    ],
)
def test_id_arguments(node_id, error, message):
    with pytest.raises(error) as info:
        k.Session().node_delete("Person", node_id)
    assert str(info.value) == message


def test_edge_create_checks_values_type_then_ids_then_values_contents():
    s = k.Session()
    with pytest.raises(TypeError, match="^argument 'values'"):
        s.edge_create("Lives", "x", "y", [1])
    with pytest.raises(k.KivError, match="^constraint violation: from node must be an int id$"):
        s.edge_create("Lives", "x", "y", {1: 2})
    with pytest.raises(k.KivError, match="^constraint violation: to node must be an int id$"):
        s.edge_create("Lives", " 1 ", "y")
