"""Deep traversals on a small dense graph and friends of friends on a large one.

Run against a build:  PYTHONPATH=build/dev python3 bench/bench_traversal.py [--hops 12,16] [--nodes N]

The small graph has 30 nodes and 60 relationships (seeded), so a walk of many hops in
both directions meets each node by a great many paths; the time of a 16-hop traversal
over that of a 12-hop one shows whether the cost follows the paths or the graph.
"""

import argparse
import random
import time

import _kivnative as kiv


def timed(label, count, fn):
    start = time.perf_counter()
    result = fn()
    elapsed = time.perf_counter() - start
    print(f"{label:<52} {count:>7} calls {elapsed:9.4f} s {elapsed / count * 1e3:10.3f} ms/call", flush=True)
    return elapsed, result


def person_session():
    s = kiv.Session()
    s.model_create("Person", "pid", [
        {"name": "name", "type": "string", "required": True},
        {"name": "age", "type": "int", "required": False},
    ])
    s.link_create("Knows", "Person", "Person", "kid", [{"name": "since", "type": "int", "required": False}])
    return s


def small_graph(nodes=30, edges=60, seed=34):
    """A ring through every node (so an outgoing walk never ends) and random chords."""
    rng = random.Random(seed)
    s = person_session()
    ids = [s.node_create("Person", {"name": f"p{i}", "age": i % 90})["id"] for i in range(nodes)]
    for i in range(edges):
        a, b = (i, (i + 1) % nodes) if i < nodes else (rng.randrange(nodes), rng.randrange(nodes))
        s.edge_create("Knows", ids[a], ids[b], {"since": 2000 + i % 20})
    return s, ids


def steps(count, direction):
    return [{"dir": direction, "link": "Knows", "model": "Person"}] * count


def deep_traversals(hops_list, repeat, every_root):
    s, ids = small_graph()
    times = {}
    for hops in hops_list:
        for direction in ("out", "both"):
            via = steps(hops, direction)
            elapsed, rows = timed(f"{hops}-hop {direction}, one root, end nodes", repeat,
                                  lambda: [s.node_find("Person", {"id": ids[0]}, via=via) for _ in range(repeat)])
            times[(hops, direction)] = elapsed
            timed(f"{hops}-hop {direction}, one root, roots with age<40 ends", repeat,
                  lambda: [s.node_find("Person", {"id": ids[0]}, via=via, end_filters={"age<": 40}, return_="root")
                           for _ in range(repeat)])
            if every_root:
                timed(f"{hops}-hop {direction}, every root, edges since>=2010", 1,
                      lambda: s.node_find("Person", via=via, edge_filters={"since>=": 2010}, return_="edge"))
    for direction in ("out", "both"):
        low, high = min(hops_list), max(hops_list)
        if low != high and times.get((low, direction)):
            print(f"ratio {high}-hop / {low}-hop {direction}: {times[(high, direction)] / times[(low, direction)]:.2f}")


def friends_of_friends(nodes, probes):
    s = person_session()
    ids = [s.node_create("Person", {"name": f"p{i}", "age": i % 90})["id"] for i in range(nodes)]
    for i in range(nodes):
        s.edge_create("Knows", ids[i], ids[(i * 7 + 1) % nodes], {"since": 2000 + i % 20})
        s.edge_create("Knows", ids[i], ids[(i * 13 + 5) % nodes], {"since": 2000 + i % 17})
    rng = random.Random(7)
    picks = [ids[rng.randrange(nodes)] for _ in range(probes)]
    for hops in (2, 4):
        via = steps(hops, "out")
        timed(f"friends of friends, {hops} hops out, {nodes} nodes", probes,
              lambda: [s.node_find("Person", {"id": p}, via=via) for p in picks])
        via = steps(hops, "both")
        timed(f"friends of friends, {hops} hops both, {nodes} nodes", probes,
              lambda: [s.node_find("Person", {"id": p}, via=via) for p in picks])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hops", default="12,16", help="hop counts of the deep traversals, comma separated")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--one-root-only", action="store_true",
                        help="leave out the traversals from every root (minutes each on a walk of every path)")
    parser.add_argument("--skip-fof", action="store_true", help="leave out friends of friends")
    parser.add_argument("--nodes", type=int, default=100_000, help="nodes of the friends-of-friends graph")
    parser.add_argument("--probes", type=int, default=1000)
    args = parser.parse_args()
    print(f"module {kiv.__file__}")
    deep_traversals([int(h) for h in args.hops.split(",")], args.repeat, not args.one_root_only)
    if not args.skip_fof:
        friends_of_friends(args.nodes, args.probes)


if __name__ == "__main__":
    main()
