"""Outside input that once broke the module: deep values, long order texts, large integers in range filters."""

import sys

import pytest

import _kivnative as k

MAX_DEPTH = 100


def nested(depth, make):
    value = 0
    for _ in range(depth):
        value = make(value)
    return value


@pytest.fixture
def high_recursion_limit():
    old = sys.getrecursionlimit()
    sys.setrecursionlimit(200_000)
    yield
    sys.setrecursionlimit(old)


STRUCTURED = "^constraint violation: structured property values are not supported by runtime operations$"


@pytest.mark.parametrize("make", [lambda v: [v], lambda v: {"x": v}], ids=["list", "dict"])
def test_values_nest_to_the_limit_and_no_deeper(make):
    s = k.Session()
    # A value at the limit converts (and reaches the engine, which refuses structure).
    with pytest.raises(k.KivError, match=STRUCTURED):
        s.node_create("P", {"a": nested(MAX_DEPTH, make)})
    with pytest.raises(RecursionError, match="^maximum nesting depth exceeded while converting a Python value$"):
        s.node_create("P", {"a": nested(MAX_DEPTH + 1, make)})
    loop = []
    loop.append(loop)
    with pytest.raises(RecursionError):
        s.node_create("P", {"a": loop})


@pytest.mark.parametrize("make", [lambda v: [v], lambda v: {"x": v}], ids=["list", "dict"])
def test_very_deep_values_are_refused_cleanly(high_recursion_limit, make):
    s = k.Session()
    deep = nested(100_000, make)
    with pytest.raises(RecursionError):
        s.node_create("P", {"a": deep})
    with pytest.raises(RecursionError):
        s.node_find("P", {"a": deep})
    s.model_create("P", "pid", [{"name": "a", "type": "int", "required": False}])
    assert s.node_create("P", {"a": 1})["props"] == {"a": 1}


def test_long_order_texts_are_read_and_refused():
    s = k.Session()
    s.model_create("P", "pid", [{"name": "f0", "type": "int", "required": False}])
    fields = ",".join(f"f{i}:asc" for i in range(100_000))
    with pytest.raises(k.KivError, match="^constraint violation: duplicate order field 'f0'$"):
        s.node_find("P", {"order": fields + ",f0:asc"})
    with pytest.raises(k.KivError, match="^constraint violation: unknown order field 'f1' for model 'P'$"):
        s.node_find("P", {"order": fields})


TWO_53 = 2**53
BIG = [TWO_53 + 1, 2**63 - 1]


@pytest.fixture
def big_ints():
    s = k.Session()
    s.model_create("N", "nid", [{"name": "i", "type": "int", "required": True}])
    for value in [TWO_53 - 1, TWO_53, *BIG]:
        s.node_create("N", {"i": value})
    return s


@pytest.mark.parametrize(
    "filters, expected",
    [
        ({"i>": TWO_53}, BIG),
        ({"i>=": TWO_53 + 1}, BIG),
        ({"i<=": TWO_53}, [TWO_53 - 1, TWO_53]),
        ({"i<": TWO_53 + 1}, [TWO_53 - 1, TWO_53]),
        ({"i>": 2**63 - 2}, [2**63 - 1]),
        ({"i>=": 2**63 - 1}, [2**63 - 1]),
        ({"i<": 2**63 - 1}, [TWO_53 - 1, TWO_53, TWO_53 + 1]),
    ],
)
def test_range_filters_compare_integers_exactly(big_ints, filters, expected):
    def values(rows):
        return [row["props"]["i"] for row in rows]

    assert values(big_ints.node_find("N", filters)) == expected
    assert values(big_ints.node_find("N", filters, order="i:asc")) == expected


def test_order_sorts_large_integers_exactly(big_ints):
    rows = big_ints.node_find("N", order="i:desc")
    assert [row["props"]["i"] for row in rows] == [2**63 - 1, TWO_53 + 1, TWO_53, TWO_53 - 1]
