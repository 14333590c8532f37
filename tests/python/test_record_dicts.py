"""The dicts of found and created nodes: keys, key order, value types, on every road that builds them."""
import math

import pytest

import _kivnative as k


def _session(fields):
    s = k.Session()
    s.model_create("P", "pid", [{"name": name, "type": kind, "required": False} for name, kind in fields])
    return s


@pytest.mark.parametrize(
    "kind, value",
    [
        ("int", 0),
        ("int", 1),
        ("int", -1),
        ("int", 257),
        ("int", 2**63 - 1),
        ("int", -(2**63)),
        ("float", 1.0),
        ("float", -0.0),
        ("float", 0.1),
        ("float", 1e300),
        ("string", ""),
        ("string", "x"),
        ("string", "é€𝄞"),
        ("string", "a long value that is kept out of any small-string buffer"),
        ("bool", True),
        ("bool", False),
    ],
)
def test_values_keep_their_type_and_sign(kind, value):
    s = _session([("v", kind)])
    created = s.node_create("P", {"v": value})
    for found in (s.node_find("P", {"id": created["id"]}), s.node_find("P", {"v": value}), s.node_find("P")):
        assert found == [created]
        got = found[0]["props"]["v"]
        assert type(got) is type(value)
        if kind == "float":
            assert math.copysign(1.0, got) == math.copysign(1.0, value)
    assert list(created) == ["id", "labels", "props"]
    assert created["labels"] == ["P"]


def test_many_property_names_come_back_under_their_own_keys():
    # More names than the key cache has slots, so names share slots and replace each other.
    names = [f"f{i}" for i in range(300)] + ["a" * 40, "_x", "Z"]
    s = _session([(name, "int") for name in names])
    values = {name: i for i, name in enumerate(names)}
    node = s.node_create("P", values)
    other = _session([("f1", "string"), ("g1", "string")])
    other_node = other.node_create("P", {"f1": "x", "g1": "y"})
    for _ in range(3):
        found = s.node_find("P", {"id": node["id"]})[0]
        assert found["props"] == values
        assert list(found["props"]) == sorted(names, key=lambda n: n.encode())
        assert other.node_find("P", {"id": other_node["id"]}) == [{"id": other_node["id"], "labels": ["P"],
                                                                  "props": {"f1": "x", "g1": "y"}}]


def test_id_lookups_that_take_the_general_road():
    s = _session([("v", "int")])
    node = s.node_create("P", {"v": 1})
    key = "".join(["i", "d"])  # an "id" that is not the interned str
    assert s.node_find("P", {key: node["id"]}) == [node]
    assert s.node_find("P", {"id": node["id"] + 1}) == []
    with pytest.raises(k.KivError, match="^constraint violation: id must be an int id$"):
        s.node_find("P", {"id": 2**70})
    with pytest.raises(k.KivError):
        s.node_find("Q", {"id": node["id"]})


@pytest.mark.parametrize("options", [{"limit": 5}, {"order": "v:asc"}, {"offset": 0}])
@pytest.mark.parametrize(
    "value, outcome",
    [
        ("first", "first"),
        (2**63 - 1, []),
        (-(2**63), []),
        (2**63, "id must be an int id"),
        (" 1 ", "first"),  # an id given as text is trimmed and read
        (1.0, "id must be an int id"),
        (True, "id must be an int id"),
        (None, "null property values are not supported by runtime operations"),
        ([1], "structured property values are not supported by runtime operations"),
    ],
)
def test_id_filter_with_keyword_options(options, value, outcome):
    # The keyword road reads a sole int id directly and any other value through the
    # filters; both must give what the filters give.
    s = _session([("v", "int")])
    first = s.node_create("P", {"v": 1})
    assert first["id"] == 1
    s.node_create("P", {"v": 2})
    value = first["id"] if value == "first" else value
    for filters in ({"id": value}, {"pid": value}, {"id": value, "v": 1}):
        if isinstance(outcome, str) and outcome != "first":
            message = outcome.replace("id must", f"{'pid' if 'pid' in filters else 'id'} must")
            with pytest.raises(k.KivError, match=f"^constraint violation: {message}$"):
                s.node_find("P", filters, **options)
        else:
            expected = [first] if outcome == "first" else outcome
            assert s.node_find("P", filters, **options) == expected
