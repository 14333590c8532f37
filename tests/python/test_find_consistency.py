"""Finds agree with a direct reading of the stored nodes after random writes.

The finds narrow their candidates through the label, property and adjacency indexes;
this checks those narrowed results against the node dicts the session returned, over
a fixed pseudo-random sequence of creates, updates and deletes.
"""

import operator
import random

import pytest

import _kivnative as k

OPS = {"": operator.eq, "!": operator.ne, ">": operator.gt, ">=": operator.ge, "<": operator.lt, "<=": operator.le}


def matches(props, field, suffix, value):
    if field not in props:
        return False
    if suffix == "~":
        return value in props[field]
    return OPS[suffix](props[field], value)


def order_key(node_id, props):
    """The order "n:asc,tag:desc": a missing value sorts as the greatest, ties by id."""
    n_key = (1, 0) if "n" not in props else (0, props["n"])
    # Descending by bytes: negate each byte, and let a longer text with the same start
    # come first; a missing tag is the greatest, so it leads in descending order.
    tag_key = (0,) if "tag" not in props else (1,) + tuple(-b for b in props["tag"].encode()) + (1,)
    return n_key, tag_key, node_id


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_random_writes_then_finds(seed):
    rng = random.Random(seed)
    s = k.Session()
    s.model_create("Item", "iid", [
        {"name": "n", "type": "int", "required": False},
        {"name": "tag", "type": "string", "required": False},
    ])
    s.model_create("Other", "oid", [{"name": "n", "type": "int", "required": False}])
    s.link_create("Next", "Item", "Item", "nid", [])
    items = {}
    for _ in range(300):
        action = rng.random()
        if action < 0.5 or not items:
            values = {}
            if rng.random() < 0.8:
                values["n"] = rng.randrange(6)
            if rng.random() < 0.8:
                values["tag"] = rng.choice(["a", "ab", "b", ""])
            node = s.node_create("Item", values)
            items[node["id"]] = node["props"]
            s.node_create("Other", {"n": rng.randrange(6)})
        elif action < 0.8:
            node_id = rng.choice(list(items))
            node = s.node_update("Item", node_id, {"n": rng.randrange(6)})
            items[node_id] = node["props"]
        else:
            node_id = rng.choice(list(items))
            s.node_delete("Item", node_id)
            del items[node_id]
        if items and rng.random() < 0.3:
            s.edge_create("Next", rng.choice(list(items)), rng.choice(list(items)))

        field, suffix, value = rng.choice([
            ("n", rng.choice(list(OPS)), rng.randrange(6)),
            ("tag", rng.choice(["", "!"]), rng.choice(["a", "ab", "b", ""])),
            ("tag", "~", rng.choice(["a", "b", ""])),
        ])
        expected = sorted(i for i, props in items.items() if matches(props, field, suffix, value))
        assert [n["id"] for n in s.node_find("Item", {field + suffix: value})] == expected
        ordered = s.node_find("Item", {field + suffix: value}, order="n:asc,tag:desc")
        assert [n["id"] for n in ordered] == sorted(expected, key=lambda i: order_key(i, items[i]))

    # every surviving edge joins surviving nodes, and a root filter agrees with the edges
    edges = s.edge_find("Next")
    assert all(e["from"] in items and e["to"] in items for e in edges)
    roots = sorted({e["from"] for e in edges if items[e["from"]].get("n") == 3})
    via = [{"dir": "out", "link": "Next", "model": "Item"}]
    assert sorted(n["id"] for n in s.node_find("Item", {"n": 3}, via=via, return_="root")) == roots


@pytest.mark.parametrize("seed", [4, 5])
def test_property_index_kept_in_place_across_reloads(seed, tmp_path):
    """Equality finds after every write, through an index built once and then kept in
    place, and through one rebuilt after a reload; ordered windows agree with a sort of
    the stored nodes cut to the same window."""
    rng = random.Random(seed)
    s = k.Session()
    s.model_create("Item", "iid", [
        {"name": "n", "type": "int", "required": False},
        {"name": "tag", "type": "string", "required": False},
    ])
    items = {}
    for step in range(400):
        action = rng.random()
        if action < 0.5 or not items:
            values = {"n": rng.randrange(4)} if rng.random() < 0.9 else {}
            if rng.random() < 0.8:
                values["tag"] = rng.choice(["a", "ab", "b"])
            node = s.node_create("Item", values)
            items[node["id"]] = node["props"]
        elif action < 0.85:
            node_id = rng.choice(list(items))
            values = {"n": rng.randrange(4)} if rng.random() < 0.5 else {"tag": rng.choice(["a", "b"])}
            items[node_id] = s.node_update("Item", node_id, values)["props"]
        else:
            node_id = rng.choice(list(items))
            s.node_delete("Item", node_id)
            del items[node_id]
        if step % 100 == 99:
            path = str(tmp_path / f"step{step}.json")
            s.save_json(path)
            s = k.Session()
            s.load_json(path)

        n = rng.randrange(4)
        expected = sorted(i for i, props in items.items() if props.get("n") == n)
        assert [row["id"] for row in s.node_find("Item", {"n": n})] == expected
        tag = rng.choice(["a", "ab", "b"])
        expected_tag = sorted(i for i, props in items.items() if props.get("tag") == tag)
        assert [row["id"] for row in s.node_find("Item", {"tag": tag})] == expected_tag

        offset, limit = rng.randrange(4), rng.randrange(1, 6)
        window = s.node_find("Item", {"n>=": 1}, order="n:asc,tag:desc", offset=offset, limit=limit)
        matching = sorted((i for i, props in items.items() if props.get("n", -1) >= 1),
                          key=lambda i: order_key(i, items[i]))
        assert [row["id"] for row in window] == matching[offset:offset + limit]
