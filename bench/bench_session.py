"""Throughput of the local Session through the Python API.

Run after `pip install .`:  python3 bench/bench_session.py [--nodes N]
"""

import argparse
import os
import tempfile
import threading
import time

import _kivnative as kiv


def timed(label, count, fn):
    start = time.perf_counter()
    result = fn()
    elapsed = time.perf_counter() - start
    rate = count / elapsed if elapsed > 0 else float("inf")
    print(f"{label:<46} {count:>9} ops {elapsed:8.3f} s {rate:12.0f} ops/s")
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nodes", type=int, default=100_000)
    args = parser.parse_args()
    n = args.nodes

    s = kiv.Session()
    s.model_create("Person", "pid", [
        {"name": "name", "type": "string", "required": True},
        {"name": "age", "type": "int", "required": False},
    ])
    s.link_create("Knows", "Person", "Person", "kid", [{"name": "since", "type": "int", "required": False}])

    def create_nodes():
        return [s.node_create("Person", {"name": f"p{i}", "age": i % 90})["id"] for i in range(n)]

    ids = timed("node_create", n, create_nodes)

    def create_edges():
        for i in range(n):
            s.edge_create("Knows", ids[i], ids[(i * 7 + 1) % n], {"since": 2000 + i % 20})

    timed("edge_create", n, create_edges)

    for label, fn in extra_benchmarks(s, n):
        timed(label, 1, fn)

    for label, fn in order_text_benchmarks(s):
        timed(label, 1, fn)
    session_file_benchmarks(s, n)
    autocommit_benchmarks()


def extra_benchmarks(s, n):
    """Finds over the graph built above; each is one call."""
    try:
        s.node_find("Person", {"age": 42})
    except kiv.KivError:
        return []
    return [
        ("node_find age=42 (property index)", lambda: s.node_find("Person", {"age": 42})),
        ("node_find name=p77 (property index)", lambda: s.node_find("Person", {"name": "p77"})),
        ("node_find age>85 (scan)", lambda: s.node_find("Person", {"age>": 85})),
        ("node_find age=42, order name:desc, limit 10",
         lambda: s.node_find("Person", {"age": 42}, order="name:desc", limit=10)),
        ("two-hop traversal from name=p77", lambda: s.node_find("Person", {"name": "p77"}, via=TWO_HOPS)),
        ("two-hop traversal from age=42", lambda: s.node_find("Person", {"age": 42}, via=TWO_HOPS)),
        ("edge_find since=2005", lambda: s.edge_find("Knows", {"since": 2005})),
        ("explain_node_find age>85", lambda: s.explain_node_find("Person", {"age>": 85})),
        ("profile_node_find age>85 (scan)", lambda: s.profile_node_find("Person", {"age>": 85})),
        ("profile_node_find two-hop from age=42",
         lambda: s.profile_node_find("Person", {"age": 42}, via=TWO_HOPS)),
        ("profile_edge_find since=2005", lambda: s.profile_edge_find("Knows", {"since": 2005})),
    ]


def session_file_benchmarks(s, n):
    """Save and load of the whole session (n nodes, n edges) in both session file formats."""
    with tempfile.TemporaryDirectory() as folder:
        for fmt in ("json", "binary"):
            path = os.path.join(folder, "graph." + fmt)
            timed(f"save_{fmt} ({n} nodes, {n} edges)", 1, lambda: getattr(s, "save_" + fmt)(path))
            size = os.path.getsize(path)
            loaded = kiv.Session()
            timed(f"load_{fmt} ({size} bytes)", 1, lambda: getattr(loaded, "load_" + fmt)(path))


def order_text_benchmarks(s):
    """Long order texts on the filters road: reading them must stay linear in their length.

    Each find reads the whole text and is then refused (a repeated field at the end, or
    the first undeclared field); ten times the items should take about ten times as long.
    """
    def refused(filters):
        try:
            s.node_find("Person", filters)
        except kiv.KivError:
            return
        raise AssertionError("the order text was accepted")

    benchmarks = []
    for items in (10_000, 100_000):
        fields = ",".join(f"f{i}:asc" for i in range(items))
        benchmarks.append((f"order text of {items} items, repeat at the end",
                           lambda fields=fields: refused({"order": fields + ",f0:desc"})))
        benchmarks.append((f"order text of {items} items, undeclared fields",
                           lambda fields=fields: refused({"order": fields})))
    return benchmarks


TWO_HOPS = [
    {"dir": "out", "link": "Knows", "model": "Person"},
    {"dir": "out", "link": "Knows", "model": "Person"},
]


if __name__ == "__main__":
    main()


def autocommit_benchmarks(count=10_000):
    """Node creates with autocommit on (one flushed log line each) beside the same without,
    and the reopen that replays that log."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "graph.json")
        for label, session in (("node_create, autocommit off", kiv.Session()),
                               ("node_create, autocommit on", kiv.Session(autocommit=True, autocommit_path=path))):
            session.model_create("Person", "pid", [{"name": "name", "type": "string", "required": True}])
            timed(label, count, lambda: [session.node_create("Person", {"name": f"p{i}"}) for i in range(count)])
        timed(f"reopen with {count} log lines to replay", 1,
              lambda: kiv.Session(autocommit=True, autocommit_path=path))
        # Each write lets the interpreter lock go while its log line reaches the disk: beside
        # a thread that keeps running Python, it waits for that thread's turn to end (the
        # interpreter's switch interval) to go on.
        busy_session = kiv.Session(autocommit=True, autocommit_path=os.path.join(folder, "busy.json"))
        busy_session.model_create("Person", "pid", [{"name": "name", "type": "string", "required": True}])
        stop = threading.Event()

        def keep_busy():
            while not stop.is_set():
                sum(range(1000))

        busy = threading.Thread(target=keep_busy, daemon=True)
        busy.start()
        timed("node_create, autocommit on, beside a busy thread", 200,
              lambda: [busy_session.node_create("Person", {"name": f"p{i}"}) for i in range(200)])
        stop.set()
        busy.join()
