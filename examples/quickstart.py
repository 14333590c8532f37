"""A short tour of a local Session: models and links, nodes and edges, finds, a traversal,
a batch, a query plan, saving and loading a session file, and moving the graph to another
session through an interchange file."""

import os
import tempfile

import _kivnative as kiv

session = kiv.Session()
print("capabilities:", session.capabilities())

# Models (node types) and links (edge types), each with an id field and typed fields.
session.model_create(
    "Person",
    "person_id",
    [
        {"name": "name", "type": "string", "required": True},
        {"name": "age", "type": "int", "required": False},
    ],
)
session.model_create("City", "city_id", [{"name": "name", "type": "string", "required": True}])
session.link_create("LivesIn", "Person", "City", "lives_id", [{"name": "since", "type": "int", "required": False}])
session.link_create("Knows", "Person", "Person", "knows_id", [])
print("models:", [model["name"] for model in session.model_list()])
print("links:", [link["name"] for link in session.link_list()])

# Nodes and edges: each create returns the stored record with its new id.
ada = session.node_create("Person", {"name": "Ada", "age": 36})
alan = session.node_create("Person", {"name": "Alan", "age": 41})
grace = session.node_create("Person", {"name": "Grace", "age": 29})
london = session.node_create("City", {"name": "London"})
print("created:", ada)
session.edge_create("LivesIn", ada["id"], london["id"], {"since": 1840})
session.edge_create("LivesIn", alan["id"], london["id"], {"since": 1930})
session.edge_create("Knows", ada["id"], alan["id"])
session.edge_create("Knows", alan["id"], grace["id"])
session.node_update("Person", grace["id"], {"age": 30})


def names(rows):
    return [row["props"]["name"] for row in rows]


# A filtered find: operators are key suffixes ("age>" is greater than), with order and limit.
print("older than 30:", names(session.node_find("Person", {"age>": 30}, order="age:desc")))
print("edges since 1900:", session.edge_find("LivesIn", {"since>": 1900}))

# A traversal: from Ada, follow Knows twice to reach the people two steps away.
two_steps = [
    {"dir": "out", "link": "Knows", "model": "Person"},
    {"dir": "out", "link": "Knows", "model": "Person"},
]
print("two steps from Ada:", names(session.node_find("Person", {"name": "Ada"}, via=two_steps)))
print("who lives in London:", names(session.node_find("City", {"name": "London"},
                                                      via=[{"dir": "in", "link": "LivesIn", "model": "Person"}])))

# A batch: several writes in one call, all or nothing; refs name nodes created earlier in the batch.
report = session.batch([
    {"op": "node_create", "args": {"model": "Person", "props": {"name": "Edsger", "age": 40}, "ref": "e"}},
    {"op": "node_create", "args": {"model": "City", "props": {"name": "Austin"}, "ref": "austin"}},
    {"op": "edge_create", "args": {"model": "LivesIn", "from": "e", "to": "austin", "props": {"since": 1984}}},
])
print("batch:", report["applied"], report["counts"])

# Explain: how a find would run, without running it.
plan = session.explain_node_find("Person", {"name": "Ada"}, via=two_steps)
print("plan:\n" + plan["plan"]["text"])

# Save and load: the whole session in one file (JSON here; save_binary and load_binary are compact).
with tempfile.TemporaryDirectory() as folder:
    saved = os.path.join(folder, "session.json")
    session.save_json(saved)
    restored = kiv.Session()
    restored.load_json(saved)
print("loaded:", [m["name"] for m in restored.model_list()], len(restored.node_find("Person")), "people")

# Export and import: the interchange document moves the whole graph into an empty session.
with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "graph.json")
    session.export_json(path)
    copy = kiv.Session()
    copy.import_json(path)
document = copy.export_dict()
print("imported:", len(document["data"]["nodes"]), "nodes and", len(document["data"]["edges"]), "edges")
print("same graph:", document == session.export_dict())
print("next node id in the copy:", copy.node_create("City", {"name": "Paris"})["id"])
