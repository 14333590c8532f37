"""Neo4jSession beside the official Neo4j Python driver, on one real server: a lookup by id,
an edge find by its start node and a node create, each the same Cypher and the same kind of
transaction on both sides, measured in alternating rounds with the ratio printed.

Needs the driver (`neo4j` in bench/requirements.txt; the tests never import it) and a server.
From the repository root, with the module built (`pip install .`, or PYTHONPATH pointing at a
build folder holding _kivnative):
    python3 -m pip install -r bench/requirements.txt
    bash scripts/deps.sh                          # once: builds the Neo4j test server's launcher
    . scripts/neo4j_test_server.sh; neo4j_test_server_start; neo4j_test_server_wait
    python3 bench/bench_neo4j_driver.py [--nodes N] [--edges-per-node E] [--ops K] [--rounds R]
                                        [--profile]
(the last two lines in one shell: the server stops when that shell exits). Another server works
too: set KIV_NEO4J_URI, KIV_NEO4J_USER and KIV_NEO4J_PASSWORD.

Every round times K calls of each operation on one side and then on the other, the side that
goes first alternating from round to round; each line shows both times and the ratio
Neo4jSession/driver (below 1: Neo4jSession is faster). The summary adds up all rounds.
--profile also prints the server's PROFILE of the edge find by start node in the statement
shape that reads every relationship of the type and in the anchored shape that both sides
use here (database hits and operators), on the benchmark's graph.

The driver is used as its guide advises: one driver, a session on the named database, and
managed transactions (execute_read / execute_write), whose BEGIN, RUN, PULL and COMMIT are
what Neo4jSession sends for each call. The driver's notifications are switched off (the
statements use id(), which the server reports as deprecated). Both sides return what their
caller reads: Neo4jSession dictionaries, the driver its Node and Relationship objects.

The benchmark deletes every node of its label "BenchDrvPerson" before and after it runs.
"""

import argparse
import os
import statistics
import sys
import time
import warnings

import _kivnative as kiv

try:
    import neo4j
except ImportError:
    sys.exit("the official driver is missing: python3 -m pip install -r bench/requirements.txt")

LABEL = "BenchDrvPerson"
LINK = "BenchDrvKnows"
FIELDS = [
    {"name": "name", "type": "string", "required": True},
    {"name": "age", "type": "int", "required": False},
]
# The statements Neo4jSession sends for these calls, which the driver runs as they are.
LOOKUP = f"MATCH (n:`{LABEL}`) WHERE id(n) = $kiv_id RETURN n"
EDGES_FROM = f"MATCH (a)-[r:`{LINK}`]->(b) WHERE id(a) = $from_id RETURN r ORDER BY id(r) ASC"
EDGES_FROM_SCAN = f"MATCH ()-[r:`{LINK}`]->() WHERE id(startNode(r)) = $from_id RETURN r"
CREATE = f"CREATE (n:`{LABEL}`) SET n += $props RETURN n"


def server():
    uri = os.environ.get("KIV_NEO4J_URI")
    if not uri:
        sys.exit("no Neo4j server: KIV_NEO4J_URI is not set (see the top of this file)")
    return uri, os.environ.get("KIV_NEO4J_USER", "neo4j"), os.environ.get("KIV_NEO4J_PASSWORD", "")


def build_graph(driver, nodes, edges_per_node):
    """nodes people, each the start of edges_per_node relationships to others, made in bulk
    (not timed) and interleaved so that each node's relationships are spread over the ids;
    returns the node ids in order of creation."""
    with driver.session(database="neo4j") as session:
        session.run(f"MATCH (n:`{LABEL}`) DETACH DELETE n").consume()
        session.run(f"UNWIND range(0, $n - 1) AS i CREATE (:`{LABEL}` {{name: 'p' + i, age: i % 90, k: i}})",
                    n=nodes).consume()
        session.run(f"CREATE INDEX bench_drv_k IF NOT EXISTS FOR (n:`{LABEL}`) ON (n.k)").consume()
        session.run("CALL db.awaitIndexes()").consume()
        for j in range(edges_per_node):
            session.run(f"MATCH (a:`{LABEL}`), (b:`{LABEL}`) WHERE b.k = (a.k * 7 + $j * 13 + 1) % $n "
                        f"CREATE (a)-[:`{LINK}` {{since: $j}}]->(b)", n=nodes, j=j).consume()
        return [record["i"] for record in session.run(f"MATCH (n:`{LABEL}`) RETURN id(n) AS i ORDER BY n.k")]


def profile(driver, start_id):
    """PROFILE of both edge-find shapes: database hits and the operators, leaf first."""
    def walk(plan):
        hits, ops = plan.get("dbHits", 0), [plan["operatorType"].split("@")[0]]
        for child in plan.get("children", []):
            child_hits, child_ops = walk(child)
            hits, ops = hits + child_hits, child_ops + ops
        return hits, ops

    with driver.session(database="neo4j") as session:
        for name, text in (("scan of the type", EDGES_FROM_SCAN), ("anchored", EDGES_FROM)):
            result = session.run("PROFILE " + text, from_id=start_id)
            rows = len(list(result))
            hits, ops = walk(result.consume().profile)
            print(f"PROFILE edge find by from, {name:<16} {rows:>4} rows {hits:>8} db hits  {' > '.join(ops)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nodes", type=int, default=3_000)
    parser.add_argument("--edges-per-node", type=int, default=10)
    parser.add_argument("--ops", type=int, default=300, help="calls of each operation per round and side")
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--profile", action="store_true")
    args = parser.parse_args()

    uri, user, password = server()
    s = kiv.Neo4jSession(uri=uri, user=user, password=password)
    s.model_create(LABEL, "pid", FIELDS)
    s.link_create(LINK, LABEL, LABEL, "kid", [{"name": "since", "type": "int", "required": False}])
    driver = neo4j.GraphDatabase.driver(uri, auth=(user, password), notifications_min_severity="OFF")
    try:
        driver.verify_connectivity()
        ids = build_graph(driver, args.nodes, args.edges_per_node)
        print(f"server {driver.get_server_info().agent}; {len(ids)} nodes, "
              f"{len(ids) * args.edges_per_node} relationships; {args.ops} calls per side and round")
        if args.profile:
            profile(driver, ids[len(ids) // 2])
        run_rounds(s, driver, ids, args)
    finally:
        with driver.session(database="neo4j") as session:
            session.run(f"MATCH (n:`{LABEL}`) DETACH DELETE n").consume()
            session.run("DROP INDEX bench_drv_k IF EXISTS").consume()
        driver.close()


def run_rounds(s, driver, ids, args):
    k = args.ops
    picks = [ids[(i * 7919) % len(ids)] for i in range(k)]
    created = [0, 0]

    def kiv_lookup():
        for i in picks:
            rows = s.node_find(LABEL, {"id": i})
        assert len(rows) == 1

    def kiv_edges():
        for i in picks:
            rows = s.edge_find(LINK, {"from": i})
        assert len(rows) == args.edges_per_node

    def kiv_create():
        for i in range(k):
            s.node_create(LABEL, {"name": f"c{i}", "age": i % 90})
        created[0] += k

    with driver.session(database="neo4j") as session:
        def read_nodes(tx, node_id):
            return [record["n"] for record in tx.run(LOOKUP, kiv_id=node_id)]

        def read_edges(tx, start_id):
            return [record["r"] for record in tx.run(EDGES_FROM, from_id=start_id)]

        def create_node(tx, props):
            return tx.run(CREATE, props=props).single()["n"]

        def driver_lookup():
            for i in picks:
                rows = session.execute_read(read_nodes, i)
            assert len(rows) == 1

        def driver_edges():
            for i in picks:
                rows = session.execute_read(read_edges, i)
            assert len(rows) == args.edges_per_node

        def driver_create():
            for i in range(k):
                session.execute_write(create_node, {"name": f"c{i}", "age": i % 90})
            created[1] += k

        # The same rows on both sides before anything is timed (the driver's numeric id is
        # deprecated, but it is the id Neo4jSession reports).
        probe = ids[len(ids) // 3]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            ours = [e["id"] for e in s.edge_find(LINK, {"from": probe})]
            theirs = [r.id for r in session.execute_read(read_edges, probe)]
            assert ours == theirs, (ours, theirs)
            assert [n["id"] for n in s.node_find(LABEL, {"id": probe})] == \
                [n.id for n in session.execute_read(read_nodes, probe)]

        operations = [("lookup by id", kiv_lookup, driver_lookup),
                      ("edge find by from", kiv_edges, driver_edges),
                      ("node create", kiv_create, driver_create)]
        # One untimed round warms both sides' connections and the server's query caches.
        for _, ours_fn, theirs_fn in operations:
            ours_fn()
            theirs_fn()
        totals = {name: [[], []] for name, _, _ in operations}
        for r in range(args.rounds):
            for name, ours_fn, theirs_fn in operations:
                sides = [(0, ours_fn), (1, theirs_fn)]
                if r % 2:
                    sides.reverse()
                times = [0.0, 0.0]
                for side, fn in sides:
                    start = time.perf_counter()
                    fn()
                    times[side] = time.perf_counter() - start
                totals[name][0].append(times[0])
                totals[name][1].append(times[1])
                print(f"round {r + 1} {name:<18} Neo4jSession {times[0] / k * 1e6:8.1f} us/op   "
                      f"driver {times[1] / k * 1e6:8.1f} us/op   ratio {times[0] / times[1]:5.2f}")
    print("summary (all rounds)")
    for name, (ours_times, theirs_times) in totals.items():
        ours_total, theirs_total = sum(ours_times), sum(theirs_times)
        ratios = [a / b for a, b in zip(ours_times, theirs_times)]
        print(f"  {name:<18} Neo4jSession {ours_total / (k * args.rounds) * 1e6:8.1f} us/op   "
              f"driver {theirs_total / (k * args.rounds) * 1e6:8.1f} us/op   "
              f"ratio {ours_total / theirs_total:5.2f} (per round {min(ratios):.2f}..{max(ratios):.2f}, "
              f"median {statistics.median(ratios):.2f})")


if __name__ == "__main__":
    main()
