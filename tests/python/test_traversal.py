import pytest

import _kivnative as k


def constraint(message):
    return "constraint violation: " + message


@pytest.fixture
def g():
    """Person 1 and 2, City 3; Lives 1->3 (edge 1), 2->3 (2); Knows 1->2 (3), 2->1 (4), 1->1 (5)."""
    s = k.Session()
    s.model_create("Person", "pid", [
        {"name": "age", "type": "int", "required": False},
        {"name": "name", "type": "string", "required": False},
    ])
    s.model_create("City", "cid", [{"name": "name", "type": "string", "required": False}])
    s.link_create("Lives", "Person", "City", "lid", [])
    s.link_create("Knows", "Person", "Person", "kid", [{"name": "since", "type": "int", "required": False}])
    s.node_create("Person", {"name": "ann", "age": 40})
    s.node_create("Person", {"name": "bob", "age": 20})
    s.node_create("City", {"name": "oslo"})
    s.edge_create("Lives", 1, 3)
    s.edge_create("Lives", 2, 3)
    s.edge_create("Knows", 1, 2, {"since": 1})
    s.edge_create("Knows", 2, 1, {"since": 2})
    s.edge_create("Knows", 1, 1, {"since": 3})
    return s


def ids(rows):
    return [row["id"] for row in rows]


LIVES = [{"dir": "out", "link": "Lives", "model": "City"}]


def test_return_modes(g):
    assert ids(g.node_find("Person", via=LIVES)) == [3]
    assert ids(g.node_find("Person", via=LIVES, return_="root")) == [1, 2]
    edges = g.node_find("Person", via=LIVES, return_="edge")
    assert edges[0] == {"id": 1, "type": "Lives", "from": 1, "to": 3, "props": {}}
    assert ids(edges) == [1, 2]
    assert ids(g.node_find("Person", via=LIVES, return_="rel")) == [1, 2]
    assert ids(g.node_find("Person", via=[{"dir": "out", "link": "*", "model": "City"}])) == [3]
    assert ids(g.node_find("City", via=[{"dir": "in", "link": "Lives", "model": "Person"}])) == [1, 2]


def test_via_is_read_from_any_iterable_and_from_a_list_that_changes_while_read(g):
    knows = {"dir": "out", "link": "Knows", "model": "Person"}
    two_hops = ids(g.node_find("Person", via=[knows, dict(knows)]))
    assert two_hops == [1, 2]
    for via in ((knows, knows), (step for step in [knows, knows])):
        assert ids(g.node_find("Person", via=via)) == two_hops

    via = []

    class Shrinker:
        # Compared with "model" while that key is looked up: it empties the list being
        # read, which then ends after the entry in hand, as the list's iterator would.
        def __hash__(self):
            return hash("model")

        def __eq__(self, other):
            via.clear()
            return False

    via.extend([{"dir": "out", "link": "Knows", Shrinker(): None, "model": "Person"}, knows])
    assert ids(g.node_find("Person", via=via)) == ids(g.node_find("Person", via=[knows])) == [2, 1]


def test_both_hop_follows_expansion_order_and_self_loops_once(g):
    both = [{"dir": "both", "link": "Knows", "model": "Person"}]
    assert ids(g.node_find("Person", via=both, return_="edge")) == [3, 5, 4]
    assert ids(g.node_find("Person", via=both, return_="edge", offset=1, limit=1)) == [5]
    assert ids(g.node_find("Person", via=both, return_="edge", order="since:desc")) == [5, 4, 3]


def test_filters_on_root_end_and_edge(g):
    knows = [{"dir": "out", "link": "Knows", "model": "Person"}]
    assert ids(g.node_find("Person", {"name": "bob"}, via=knows)) == [1]
    assert ids(g.node_find("Person", via=knows, end_filters={"age>": 30}, return_="root")) == [1, 2]
    assert ids(g.node_find("Person", via=knows, edge_filters={"since>=": 2}, return_="edge")) == [5, 4]


def test_end_filters_see_every_path_before_duplicates_drop():
    s = k.Session()
    s.model_create("Person", "pid", [{"name": "age", "type": "int", "required": True}])
    s.link_create("Knows", "Person", "Person", "kid", [])
    ann = s.node_create("Person", {"age": 50})["id"]
    young = s.node_create("Person", {"age": 20})["id"]
    old = s.node_create("Person", {"age": 40})["id"]
    s.edge_create("Knows", ann, young)  # ann's first friend is younger than 30
    s.edge_create("Knows", ann, old)    # her second is older
    knows = [{"dir": "out", "link": "Knows", "model": "Person"}]
    assert ids(s.node_find("Person", via=knows, end_filters={"age>": 30}, return_="root")) == [ann]


def test_two_hops(g):
    two = [{"dir": "out", "link": "Knows", "model": "Person"}, {"dir": "out", "link": "Lives", "model": "City"}]
    assert ids(g.node_find("Person", {"name": "bob"}, via=two)) == [3]


def test_filters_only_road_follows_one_step(g):
    assert ids(g.node_find("Person", {"via": "out:Lives:City"})) == [3]
    assert ids(g.node_find("Person", {"via": "out:Lives:City", "return": "root"})) == [1, 2]
    assert ids(g.node_find("Person", {"via": "out:Knows:Person", "end.age>": 30, "return": "root"})) == [1, 2]
    assert ids(g.node_find("Person", {"via": "out:Knows:Person", "edge.since": 3, "return": "root"})) == [1]
    # the options ask for edges: the found edges come back as edge dicts
    edges = g.node_find("Person", {"via": "out:Lives:City", "return": "edge"})
    assert edges == [{"id": 1, "type": "Lives", "from": 1, "to": 3, "props": {}},
                     {"id": 2, "type": "Lives", "from": 2, "to": 3, "props": {}}]
    assert ids(g.node_find("Person", {"via": "out:Lives:City", "return": "rel", "offset": 1})) == [2]
    assert g.node_find("Person", {"via": "out:Lives:City", "return": "edge", "name": "nobody"}) == []


@pytest.mark.parametrize(
    "via, message",
    [
        ([{"dir": "out", "link": "Lives", "model": "Town"}], "unknown traversal end model 'Town'"),
        ([{"dir": "out", "link": "Works", "model": "City"}], "unknown traversal link 'Works'"),
        ([{"dir": "in", "link": "Lives", "model": "City"}], "link 'Lives' does not connect Person to City in In direction"),
        ([{"dir": "out", "link": "*", "model": "Person"}], None),
        ([{"dir": "in", "link": "*", "model": "City"}], "no link connects Person to City in the requested direction"),
    ],
)
def test_traversal_compilation_messages(g, via, message):
    if message is None:
        assert ids(g.node_find("Person", via=via)) == [2, 1]
        return
    with pytest.raises(k.KivError) as info:
        g.node_find("Person", via=via)
    assert str(info.value) == constraint(message)


def test_ambiguous_star_and_filters_without_steps(g):
    g.link_create("Visits", "Person", "City", "vid", [])
    with pytest.raises(k.KivError) as info:
        g.node_find("Person", via=[{"dir": "out", "link": "*", "model": "City"}])
    assert str(info.value) == constraint(
        "multiple links connect Person to City; use an explicit link name instead of '*'")
    with pytest.raises(k.KivError) as info:
        g.node_find("Person", end_filters={"age": 1})
    assert str(info.value) == constraint("traversal filters require at least one traversal step")


def test_root_filter_on_float_zero_finds_both_zeros():
    s = k.Session()
    s.model_create("P", "pid", [{"name": "x", "type": "float", "required": False}])
    s.link_create("L", "P", "P", "lid", [])
    a = s.node_create("P", {"x": -0.0})["id"]
    b = s.node_create("P", {"x": 0.0})["id"]
    s.edge_create("L", a, b)
    s.edge_create("L", b, a)
    out = [{"dir": "out", "link": "L", "model": "P"}]
    assert ids(s.node_find("P", {"x": 0.0}, via=out, return_="root")) == [a, b]


def _reference_rows(ages, edges, roots, dirs, ret, end_above, edge_from):
    """Every walk in path order, each returned element kept at its first passing path."""

    def expand(node, direction):
        out = [(e, e[2]) for e in edges if e[1] == node] if direction != "in" else []
        taken = {e[0] for e, _ in out}
        into = [(e, e[1]) for e in edges if e[2] == node and e[0] not in taken] if direction != "out" else []
        return out + into

    kept = []

    def walk(root, node, depth, last):
        if depth == len(dirs):
            rel, end = last
            if end_above is not None and not ages[end] > end_above:
                return
            if edge_from is not None and not rel[3] >= edge_from:
                return
            element = {"root": root, "end": end, "edge": rel[0]}[ret]
            if element not in kept:
                kept.append(element)
            return
        for rel, far in expand(node, dirs[depth]):
            walk(root, far, depth + 1, (rel, far))

    for root in roots:
        walk(root, root, 0, None)
    return kept


def test_walks_match_a_plain_enumeration_of_every_path():
    import random

    rng = random.Random(3405)
    checked = 0
    for trial in range(150):
        s = k.Session()
        s.model_create("Person", "pid", [{"name": "age", "type": "int", "required": True}])
        s.link_create("Knows", "Person", "Person", "kid", [{"name": "since", "type": "int", "required": True}])
        ages = {}
        for _ in range(rng.randint(1, 6)):
            age = rng.randint(0, 3)
            ages[s.node_create("Person", {"age": age})["id"]] = age
        people = sorted(ages)
        edges = []
        for _ in range(rng.randint(0, 12)):
            a, b = rng.choice(people), rng.choice(people)
            since = rng.randint(0, 3)
            edges.append((s.edge_create("Knows", a, b, {"since": since})["id"], a, b, since))
        dirs = [rng.choice(["out", "in", "both"]) for _ in range(rng.randint(1, 4))]
        via = [{"dir": d, "link": "Knows", "model": "Person"} for d in dirs]
        ret = rng.choice(["root", "end", "edge"])
        end_above = rng.choice([None, 0, 1, 2])
        edge_from = rng.choice([None, 1, 2])
        root = rng.choice([None, rng.choice(people)])
        offset = rng.choice([None, 0, 1, 2])
        limit = rng.choice([None, 0, 1, 3])
        kwargs = {"return_": ret}
        if end_above is not None:
            kwargs["end_filters"] = {"age>": end_above}
        if edge_from is not None:
            kwargs["edge_filters"] = {"since>=": edge_from}
        if offset is not None:
            kwargs["offset"] = offset
        if limit is not None:
            kwargs["limit"] = limit
        expected = _reference_rows(ages, edges, people if root is None else [root], dirs, ret, end_above, edge_from)
        expected = expected[offset or 0:]
        if limit is not None:
            expected = expected[:limit]
        found = s.node_find("Person", {} if root is None else {"id": root}, via=via, **kwargs)
        assert ids(found) == expected, (trial, dirs, ret, end_above, edge_from, root, offset, limit)
        checked += bool(expected)
    assert checked > 45
