"""Node creates and an equality find on a Neo4jSession against a real server, beside the
local Session doing the same work.

Run after `pip install .`, with a server reachable through the environment that
scripts/test.sh exports (KIV_NEO4J_URI, KIV_NEO4J_USER, KIV_NEO4J_PASSWORD):
    python3 bench/bench_neo4j.py [--nodes N] [--finds F]
Without a reachable server only the local Session is measured. The benchmark deletes every
node of its label "BenchPerson" before and after it runs.
"""

import argparse
import os
import time

import _kivnative as kiv

FIELDS = [
    {"name": "name", "type": "string", "required": True},
    {"name": "age", "type": "int", "required": False},
]


def timed(label, count, fn):
    start = time.perf_counter()
    result = fn()
    elapsed = time.perf_counter() - start
    rate = count / elapsed if elapsed > 0 else float("inf")
    print(f"{label:<44} {count:>8} ops {elapsed:8.3f} s {rate:10.0f} ops/s")
    return result


def run(label, s, n, finds):
    s.model_create("BenchPerson", "pid", FIELDS)
    timed(f"{label} node_create", n,
          lambda: [s.node_create("BenchPerson", {"name": f"p{i}", "age": i % 90}) for i in range(n)])
    found = timed(f"{label} node_find age=42", finds,
                  lambda: [s.node_find("BenchPerson", {"age": 42}) for _ in range(finds)])
    expected = len(range(42, n, 90))
    assert all(len(rows) == expected for rows in found), "the find returned an unexpected number of nodes"


def neo4j_session():
    uri = os.environ.get("KIV_NEO4J_URI")
    if not uri:
        print("no Neo4j server: KIV_NEO4J_URI is not set (scripts/test.sh exports it); skipping Neo4jSession")
        return None
    s = kiv.Neo4jSession(uri=uri, user=os.environ.get("KIV_NEO4J_USER", "neo4j"),
                         password=os.environ.get("KIV_NEO4J_PASSWORD", ""))
    try:
        s.execute_query("MATCH (n:BenchPerson) DETACH DELETE n")
    except kiv.KivError as error:
        print(f"no Neo4j server reachable at {uri}: {error}; skipping Neo4jSession")
        return None
    return s


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nodes", type=int, default=2_000)
    parser.add_argument("--finds", type=int, default=100)
    args = parser.parse_args()

    run("Session", kiv.Session(), args.nodes, args.finds)
    s = neo4j_session()
    if s is not None:
        try:
            run("Neo4jSession", s, args.nodes, args.finds)
        finally:
            s.execute_query("MATCH (n:BenchPerson) DETACH DELETE n")


if __name__ == "__main__":
    main()
