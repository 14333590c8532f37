import numpy as np
import pytest

import _kivnative as k

FIELDS = [{"name": "age", "type": "int", "required": True}, {"name": "name", "type": "string", "required": False}]


@pytest.mark.parametrize(
    "fields, message",
    [
        ([{"name": "a", "type": "String", "required": True}],
         "unsupported field type 'String', expected one of: string, int, float, bool"),
        ([{"name": "a", "type": " int", "required": True}],
         "unsupported field type ' int', expected one of: string, int, float, bool"),
        ([{"name": "a", "type": "text"}], "unsupported field type 'text', expected one of: string, int, float, bool"),
        ([{"name": "a"}], "missing required key 'type'"),
        ([{"type": "int"}], "missing required key 'name'"),
        ([{"name": "a", "type": "int"}], "missing required key 'required'"),
        ([{"name": "a", "type": "int", "required": 1}], "field 'required' must be a bool"),
        ([{"name": "a", "type": "int", "required": "true"}], "field 'required' must be a bool"),
        ([{"name": 5, "type": "int", "required": True}], "field 'name' must be a string"),
        ([{"name": "a", "type": None, "required": True}], "field 'type' must be a string"),
        ([("a", "int", True)], "field definitions must be dicts with 'name', 'type', and 'required' keys"),
        ({"name": "a", "type": "int", "required": True},
         "field definitions must be dicts with 'name', 'type', and 'required' keys"),
    ],
)
def test_field_definition_errors(fields, message):
    s = k.Session()
    with pytest.raises(TypeError) as info:
        s.model_create("Person", "pid", fields)
    assert str(info.value) == message
    with pytest.raises(TypeError) as info:  # read before the catalog is asked
        s.link_create("Lives", "Nope", "Nada", "lid", fields)
    assert str(info.value) == message
    assert s.model_list() == [] and s.link_list() == []


def test_fields_iterables():
    s = k.Session()
    s.model_create("A", "key", [])
    s.model_create("B", "key", ())
    s.model_create("C", "key", {})
    s.model_create("D", "key", (f for f in FIELDS))
    s.model_create("E", "key", [{"name": "x", "type": "bool", "required": np.bool_(True), "default": 1}])
    assert s.model_show("E")["fields"] == [{"name": "x", "type": "bool", "required": True}]
    with pytest.raises(TypeError, match="not iterable"):
        s.model_create("F", "key", None)


@pytest.mark.parametrize(
    "define, message",
    [
        (lambda s: s.model_create("", "pid", []), "model name cannot be empty"),
        (lambda s: s.model_create("person", "pid", []), "model name must be PascalCase and start with an uppercase letter"),
        (lambda s: s.model_create("Per-son", "pid", []),
         "model name must contain only ASCII letters, digits, or underscores"),
        (lambda s: s.model_create("Thing", "id", []), "field name 'id' is reserved and cannot be used"),
        (lambda s: s.model_create("Thing", "k", [{"name": "k", "type": "int", "required": True}]),
         "field 'k' is defined more than once"),
        (lambda s: s.model_create("Person", "pid", []), "model 'Person' already exists in this session"),
        (lambda s: s.model_create("Lives", "pid", []), "model 'Lives' already exists in this session"),
        (lambda s: s.link_create("Person", "Person", "City", "lid", []), "model 'Person' already exists in this session"),
        (lambda s: s.link_create("Works", "A", "B", "lid", []), "from model 'A' is not defined in this session"),
        (lambda s: s.link_create("Works", "Person", "B", "lid", []), "to model 'B' is not defined in this session"),
        (lambda s: s.link_create("Works", "Lives", "City", "lid", []), "from model 'Lives' is not defined in this session"),
        (lambda s: s.link_create("Works", "Person", "city", "lid", []),
         "model name must be PascalCase and start with an uppercase letter"),
    ],
)
def test_naming_and_catalog_rules(define, message):
    s = k.Session()
    s.model_create("Person", "pid", FIELDS)
    s.model_create("City", "cid", [])
    s.link_create("Lives", "Person", "City", "lid", [])
    before = (s.model_list(), s.link_list())
    with pytest.raises(k.KivError) as info:
        define(s)
    assert str(info.value) == "constraint violation: " + message
    assert (s.model_list(), s.link_list()) == before


def test_model_and_link_dictionaries():
    s = k.Session()
    assert s.model_create("Person", "pid", FIELDS) is None
    s.model_create("City", "cid", [])
    assert s.link_create("Lives", "Person", "City", "lid", [{"name": "since", "type": "float", "required": False}]) is None
    person = s.model_show("Person")
    assert list(person) == ["name", "label", "id_field", "id_type", "fields"]
    assert person == {
        "name": "Person", "label": "Person", "id_field": "pid", "id_type": "int",
        "fields": [{"name": "age", "type": "int", "required": True},
                   {"name": "name", "type": "string", "required": False}],
    }
    assert all(list(f) == ["name", "type", "required"] for f in person["fields"])
    lives = s.link_show("Lives")
    assert list(lives) == ["name", "type", "from_model", "to_model", "id_field", "id_type", "fields"]
    assert lives == {"name": "Lives", "type": "Lives", "from_model": "Person", "to_model": "City",
                     "id_field": "lid", "id_type": "int",
                     "fields": [{"name": "since", "type": "float", "required": False}]}
    assert s.model_show("person") is None
    assert s.model_show("Lives") is None
    assert s.link_show("Person") is None
    assert s.link_list() == [lives]


def test_listing_orders_names_by_bytes():
    s = k.Session()
    for name in ["Zeta", "Alpha_2", "AlphaZ", "ALPHA", "Alpha2"]:
        s.model_create(name, "key", [])
    assert [m["name"] for m in s.model_list()] == ["ALPHA", "Alpha2", "AlphaZ", "Alpha_2", "Zeta"]
    s.link_create("Self", "Zeta", "Zeta", "key", [])
    assert [l["name"] for l in s.link_list()] == ["Self"]
