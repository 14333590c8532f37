import decimal

import numpy as np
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


class Index:
    def __index__(self):
        return 5


class FloatOnly:
    def __float__(self):
        return 2.5


class StrWithFloat(str):
    def __float__(self):
        return 1.25


def numpy_like_bool(bool_method=None, index_method=None):
    """A class that the boolean test takes for NumPy's boolean scalar."""
    namespace = {"__module__": "numpy"}
    if bool_method is not None:
        namespace["__bool__"] = bool_method
    if index_method is not None:
        namespace["__index__"] = index_method
    return type("bool_", (), namespace)()


def raising(error):
    def method(self):
        raise error
    return method


@pytest.fixture
def texts():
    """A session whose string field shows which JSON value a Python value became."""
    s = k.Session()
    s.model_create("T", "tid", [{"name": "s", "type": "string", "required": False}])
    return s


@pytest.mark.parametrize(
    "value, text",
    [
        (True, "true"),
        (1, "1"),
        (1.0, "1.0"),
        (-0.0, "-0.0"),
        (2**63, "9.223372036854776e18"),  # beyond the signed range: the float test takes it
        (-2**63, "-9223372036854775808"),
        (np.bool_(False), "false"),
        (np.int64(7), "7"),
        (np.float32(0.5), "0.5"),
        (Index(), "5"),
        (FloatOnly(), "2.5"),
        (decimal.Decimal("7"), "7.0"),
        (StrWithFloat("x"), "1.25"),  # the float test comes before the string test
        (numpy_like_bool(lambda self: True), "true"),
        (numpy_like_bool(lambda self: 1, lambda self: 4), "4"),  # not exactly a bool: the next test decides
        (numpy_like_bool(raising(ValueError("x")), lambda self: 4), "4"),
    ],
)
def test_scalar_tests_in_order(texts, value, text):
    assert texts.node_create("T", {"s": value})["props"] == {"s": text}


@pytest.mark.parametrize("value", [numpy_like_bool(lambda self: 1), numpy_like_bool(None), numpy_like_bool(raising(ValueError()))])
def test_numpy_like_bool_that_fails_every_test(texts, value):
    with pytest.raises(TypeError, match="^" + NOT_JSON + "$"):
        texts.node_create("T", {"s": value})
    with pytest.raises(TypeError, match="^graph values must be str, int, float, or bool$"):
        texts.node_delete("T", value)


@pytest.mark.parametrize(
    "value, error",
    [
        (numpy_like_bool(raising(KeyboardInterrupt())), KeyboardInterrupt),
        (numpy_like_bool(raising(SystemExit(3))), SystemExit),
        (type("F", (), {"__float__": raising(SystemExit(4))})(), SystemExit),
    ],
)
def test_exceptions_outside_exception_propagate_from_scalar_tests(texts, value, error):
    with pytest.raises(error):
        texts.node_create("T", {"s": value})
    with pytest.raises(error):
        texts.node_delete("T", value)
    with pytest.raises(error):
        texts.node_find("T", {"s": value}, limit=1)
    assert texts.node_find("T") == []  # nothing was written and the borrow is free


def test_a_value_that_changes_its_dict_is_read_from_a_snapshot():
    s = k.Session()
    s.model_create("T", "tid", [{"name": "n", "type": "int", "required": False}])
    node = s.node_create("T", {"n": 1})
    filters = {}

    class Clears:
        def __index__(self):
            filters.clear()
            filters.update({f"x{i}": i for i in range(50)})
            return node["id"]

    filters["id"] = Clears()
    assert s.node_find("T", filters) == [node]
