import pytest

import _kivnative as k


def constraint(message):
    return "constraint violation: " + message


@pytest.fixture
def people():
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
    s.node_create("Person", {"name": "cy"})               # 3, no age
    s.node_create("Person", {"name": "dee", "age": 25})   # 4
    s.node_create("City", {"name": "oslo"})               # 5
    s.edge_create("Lives", 1, 5, {"since": 2001})         # 1
    s.edge_create("Lives", 2, 5, {"since": 1999})         # 2
    s.edge_create("Lives", 4, 5)                          # 3
    return s


def names(rows):
    return [row["props"]["name"] for row in rows]


def test_plain_find_returns_node_dicts_in_id_order(people):
    rows = people.node_find("Person")
    assert names(rows) == ["ann", "bob", "cy", "dee"]
    assert rows[0] == {"id": 1, "labels": ["Person"], "props": {"age": 31, "name": "ann"}}


@pytest.mark.parametrize("road", ["filters", "keywords"])
def test_ordering_and_paging(people, road):
    def find(**options):
        if road == "filters":
            return people.node_find("Person", {k_: v for k_, v in options.items()})
        return people.node_find("Person", **options)

    assert names(find(order="age:asc")) == ["bob", "dee", "ann", "cy"]
    assert names(find(order="age:asc,name:desc")) == ["dee", "bob", "ann", "cy"]
    assert names(find(order="age:desc")) == ["cy", "ann", "bob", "dee"]  # a missing value sorts as the greatest
    assert names(find(order="age:asc", offset=1, limit=2)) == ["dee", "ann"]
    assert find(limit=0) == []
    assert names(find(offset=1, limit=2**63 - 1)) == ["bob", "cy", "dee"]


def test_largest_window_does_not_wrap(people):
    assert names(people.node_find("Person", offset=1, limit=2**64 - 1)) == ["bob", "cy", "dee"]
    # a dict value beyond the signed range becomes a float, which is no limit text
    with pytest.raises(k.KivError, match="limit must be a non-negative integer"):
        people.node_find("Person", {"limit": 2**64 - 1})


@pytest.mark.parametrize(
    "filters, expected",
    [
        ({"age!": 25}, ["ann"]),
        ({"name~": ""}, ["ann", "bob", "cy", "dee"]),
        ({"name~": "e"}, ["dee"]),
        ({"age>": 30}, ["ann"]),
        ({"age>=": 25, "age<": 31}, ["bob", "dee"]),
        ({"age": " 31 "}, ["ann"]),
        ({"age": 25}, ["bob", "dee"]),
        ({"name": "cy"}, ["cy"]),
        ({"id": 3}, ["cy"]),
        ({"pid": 2}, ["bob"]),
        ({"id": 5}, []),
    ],
)
def test_filter_operators_on_both_roads(people, filters, expected):
    assert names(people.node_find("Person", filters)) == expected
    assert names(people.node_find("Person", filters, order="name:asc")) == expected


@pytest.mark.parametrize(
    "filters, message",
    [
        ({"age": "abc"}, constraint("expected int value")),
        ({"age": 31.0}, constraint("expected int value")),
        ({"pid>": "x"}, constraint("backend id filter 'pid' only supports '='")),
        ({"height": 1}, constraint("unknown field 'height' for model 'Person'")),
    ],
)
def test_filter_errors(people, filters, message):
    with pytest.raises(k.KivError) as info:
        people.node_find("Person", filters, limit=10)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "filters, message",
    [
        ({"limit": 5.0}, "limit must be a non-negative integer"),
        ({"offset": -1}, "offset must be a non-negative integer"),
        ({"order": "a:asc,a:sideways"}, "duplicate order field 'a'"),
        ({"order": "a:sideways"}, "order direction must be asc or desc"),
        ({"order": "a"}, "order must use order=<field>:asc|desc[,<field>:asc|desc ...]"),
        ({"via": "out::City"}, "via link model cannot be empty"),
        ({"via": "out:Lives:"}, "via end model cannot be empty"),
        ({"via": "up:Lives:City"}, "via direction must be one of: out, in, both"),
        ({"via": "out:Lives"}, "via must use via=<out|in|both>:<LinkName|*>:<EndModel>"),
        ({"return": "all"}, "return must be one of: root, end, edge"),
        ({"id": "x"}, "id must be an int id"),
        ({"id": 2**63}, "id must be an int id"),
        ({"id": 1.0}, "id must be an int id"),
        ({"id": True}, "id must be an int id"),
        ({"limit": -1}, "limit must be a non-negative integer"),
        ({"id>": 1}, "backend id filter 'id' only supports '='"),
        ({"b": None, "order": "bad"}, "null property values are not supported by runtime operations"),
        ({"a": [1]}, "structured property values are not supported by runtime operations"),
    ],
)
def test_filters_only_road_option_errors(people, filters, message):
    for model in ["Person", "Unknown"]:  # option errors come before the model is looked up
        with pytest.raises(k.KivError) as info:
            people.node_find(model, filters)
        assert str(info.value) == constraint(message)


def test_filters_only_road_reads_special_keys(people):
    assert names(people.node_find("Person", {"limit": 2})) == ["ann", "bob"]
    first = people.node_find("Person")[0]
    assert people.node_find("Person", {"id": first["id"]}) == [first]
    assert people.node_find("City", {"id": first["id"]}) == []  # a node of another model
    with pytest.raises(k.KivError, match="^not found$"):
        people.node_find("Nope", {"id": first["id"]})
    assert people.node_find("Person", {"id": f" {first['id']} "}) == [first]
    assert people.node_find("Person", {"id": -first["id"]}) == []
    assert names(people.node_find("Person", {"limit": " 2 ", "format": "table"})) == ["ann", "bob"]
    # with a keyword option every key is a property filter
    assert people.node_find("Person", {"limit": 2}, order="name:asc") == []
    assert people.node_find("Person", {"limit": 2}, limit=None, offset=None) == people.node_find("Person", {"limit": 2})
    # an empty via list or end_filters dict is given, so the keyword road is taken
    assert people.node_find("Person", {"limit": 2}, via=[]) == []
    assert people.node_find("Person", {"limit": 2}, end_filters={}) == []


def test_unknown_model_and_precedence(people):
    with pytest.raises(k.KivError, match="^not found$"):
        people.node_find("Nope", {"order": "age:asc", "limit": 1})
    with pytest.raises(k.KivError, match="^not found$"):
        people.node_find("Nope", {"height": 1}, order="height:asc")
    with pytest.raises(k.KivError, match="^" + constraint("unknown field 'height' for model 'Person'") + "$"):
        people.node_find("Person", {"height": 1}, order="height:asc")
    with pytest.raises(k.KivError, match="^" + constraint("unknown order field 'height' for model 'Person'") + "$"):
        people.node_find("Person", {"name": "nobody"}, order="height:asc")


@pytest.mark.parametrize(
    "options, error, message",
    [
        ({"order": "name"}, TypeError, "order must use order=<field>:asc|desc[,<field>:asc|desc ...]"),
        ({"order": ""}, TypeError, "order must use order=<field>:asc|desc[,<field>:asc|desc ...]"),
        ({"order": "name:asc,name:bogus"}, TypeError, "duplicate order field 'name'"),
        ({"order": "name:ASC"}, TypeError, "order direction must be asc or desc"),
        ({"return_": "Root"}, TypeError, "return must be one of: root, end, edge"),
        ({"via": 5}, TypeError, "via must be a list of dicts with 'dir', 'link', and 'model' keys"),
        ({"via": "out"}, TypeError, "via entries must be dicts with 'dir', 'link', and 'model' keys"),
        ({"via": [{"dir": "sideways", "link": "Lives"}]}, TypeError, "via entries require key 'model'"),
        ({"via": [{"dir": "OUT", "link": "Lives", "model": "City"}]}, TypeError,
         "via direction must be one of: out, in, both"),
        ({"via": [{"dir": "out", "link": 1, "model": "City"}]}, TypeError, "via entry 'link' must be a string"),
        ({"limit": 2.0}, TypeError, "argument 'limit': 'float' object cannot be interpreted as an integer"),
        ({"end_filters": [1]}, TypeError, "argument 'end_filters': 'list' object cannot be converted to 'PyDict'"),
        ({"order": 1}, TypeError, "argument 'order': 'int' object cannot be converted to 'PyString'"),
        # several bad arguments: the types first (return_ before order), then filters, via, order, return
        ({"order": 1, "return_": 1}, TypeError, "argument 'return_': 'int' object cannot be converted to 'PyString'"),
        ({"via": 5, "edge_filters": {"a": (1,)}}, TypeError,
         "JSON values must be None, bool, int, float, string, dict, or list"),
        ({"via": 5, "order": "x"}, TypeError, "via must be a list of dicts with 'dir', 'link', and 'model' keys"),
        ({"order": "x", "return_": "bad"}, TypeError, "order must use order=<field>:asc|desc[,<field>:asc|desc ...]"),
    ],
)
def test_keyword_road_argument_errors(people, options, error, message):
    with pytest.raises(error) as info:
        people.node_find("Person", **options)
    assert str(info.value) == message


def test_via_texts_are_held_while_later_keys_are_looked_up(people):
    link = "".join(["Li", "ves"])
    step = {"dir": "out", "link": link}

    class Meddler:
        # Compared with "model" while that key is looked up; once armed, it drops the
        # dict's only other reference to the link text read just before.
        armed = False

        def __hash__(self):
            return hash("model")

        def __eq__(self, other):
            if Meddler.armed:
                step["link"] = "Nowhere"
            return False

    step[Meddler()] = None
    step["model"] = "City"
    Meddler.armed = True
    del link
    expected = people.node_find("Person", via=[{"dir": "out", "link": "Lives", "model": "City"}])
    assert expected
    assert people.node_find("Person", via=[step]) == expected


def test_negative_limit_is_the_interpreters_overflow(people):
    with pytest.raises(OverflowError):
        people.node_find("Person", limit=-1)


def test_edge_find(people):
    edges = people.edge_find("Lives")
    assert [e["id"] for e in edges] == [1, 2, 3]
    assert edges[0] == {"id": 1, "type": "Lives", "from": 1, "to": 5, "props": {"since": 2001}}
    assert [e["id"] for e in people.edge_find("Lives", {"from": 2})] == [2]
    assert [e["id"] for e in people.edge_find("Lives", {"to": "5", "order": "since:desc"})] == [3, 1, 2]
    assert [e["id"] for e in people.edge_find("Lives", {"id": 3})] == [3]
    assert [e["id"] for e in people.edge_find("Lives", {"lid": 2})] == [2]
    assert [e["id"] for e in people.edge_find("Lives", {"since>": 2000})] == [1]
    assert [e["id"] for e in people.edge_find("Lives", {"format": "table", "limit": 1, "offset": 1})] == [2]
    with pytest.raises(k.KivError, match="^" + constraint("special filter 'from' only supports '='") + "$"):
        people.edge_find("Lives", {"from>": 1})
    with pytest.raises(k.KivError, match="^not found$"):
        people.edge_find("Person")
    with pytest.raises(k.KivError, match="^" + constraint("null property values are not supported by runtime operations") + "$"):
        people.edge_find("Lives", {"since": None})


def test_finds_change_nothing_and_free_the_borrow(people):
    before = people.node_find("Person")
    people.node_find("Person", {"age>": 1}, order="age:desc")
    people.edge_find("Lives", {"since": 1999})
    assert people.node_find("Person") == before
    assert people.node_create("Person", {"name": "eve"})["id"] == 6


@pytest.mark.parametrize("value", [0.0, -0.0])
def test_float_zero_finds_both_signs(value):
    s = k.Session()
    s.model_create("Reading", "rid", [{"name": "v", "type": "float", "required": True}])
    s.node_create("Reading", {"v": 0.0})
    s.node_create("Reading", {"v": -0.0})
    s.node_create("Reading", {"v": 1.5})
    assert [row["id"] for row in s.node_find("Reading", {"v": value})] == [1, 2]
    assert [row["id"] for row in s.node_find("Reading", {"v": value}, order="rid:desc")] == [2, 1]
