"""Export and import of the interchange document through the Python API.

Run after `pip install .`:  python3 bench/bench_interchange.py [--nodes N]
Builds N nodes and N edges, then times export_json, export_dict and import_json.
"""

import argparse
import os
import tempfile
import time

import _kivnative as kiv


def timed(label, count, fn):
    start = time.perf_counter()
    result = fn()
    elapsed = time.perf_counter() - start
    rate = count / elapsed if elapsed > 0 else float("inf")
    print(f"{label:<46} {count:>9} items {elapsed:8.3f} s {rate:12.0f} items/s")
    return result


def build_graph(n):
    s = kiv.Session()
    s.model_create("Person", "pid", [
        {"name": "name", "type": "string", "required": True},
        {"name": "age", "type": "int", "required": False},
        {"name": "score", "type": "float", "required": False},
    ])
    s.link_create("Knows", "Person", "Person", "kid", [{"name": "since", "type": "int", "required": False}])
    ids = [s.node_create("Person", {"name": f"p{i}", "age": i % 90, "score": i / 7})["id"] for i in range(n)]
    for i in range(n):
        s.edge_create("Knows", ids[i], ids[(i * 7 + 1) % n], {"since": 2000 + i % 20})
    return s


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nodes", type=int, default=100_000)
    args = parser.parse_args()
    n = args.nodes
    items = 2 * n

    s = build_graph(n)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "graph.json")
        timed("export_json", items, lambda: s.export_json(path))
        print(f"{'file size':<46} {os.path.getsize(path):>9} bytes")
        timed("export_dict", items, s.export_dict)
        copy = kiv.Session()
        timed("import_json (empty session)", items, lambda: copy.import_json(path))
        assert len(copy.export_dict()["data"]["edges"]) == n


if __name__ == "__main__":
    main()
