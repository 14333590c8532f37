"""A batch of node creates beside the same creates as separate calls.

Run after `pip install .`:  python3 bench/bench_batch.py [--nodes N] [--repeat R]
"""

import argparse
import time

import _kivnative as kiv


def fresh_session():
    s = kiv.Session()
    s.model_create("Person", "pid", [
        {"name": "name", "type": "string", "required": True},
        {"name": "age", "type": "int", "required": False},
    ])
    return s


def best_of(repeat, fn):
    """The shortest of `repeat` runs, each on a fresh session."""
    best = float("inf")
    for _ in range(repeat):
        s = fresh_session()
        start = time.perf_counter()
        fn(s)
        best = min(best, time.perf_counter() - start)
    return best


def report(label, count, elapsed):
    print(f"{label:<40} {count:>9} nodes {elapsed:8.3f} s {count / elapsed:12.0f} nodes/s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nodes", type=int, default=10_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    n = args.nodes
    values = [{"name": f"p{i}", "age": i % 90} for i in range(n)]
    ops = [{"op": "node_create", "args": {"model": "Person", "props": v}} for v in values]

    def separate(s):
        for v in values:
            s.node_create("Person", v)

    def batch(atomic, response):
        def run(s):
            result = s.batch(ops, atomic=atomic, response=response)
            assert result["applied"], result["errors"][:1]
        return run

    report("node_create, one call each", n, best_of(args.repeat, separate))
    report("batch, atomic, summary", n, best_of(args.repeat, batch(True, "summary")))
    report("batch, not atomic, summary", n, best_of(args.repeat, batch(False, "summary")))
    report("batch, atomic, detailed", n, best_of(args.repeat, batch(True, "detailed")))


if __name__ == "__main__":
    main()
