"""The local Session at scale: a graph of 2,000,000 nodes and 4,000,000 edges.

Measures, as the graph grows through 1,000 and 500,000 nodes to its full size, a
one-operation atomic batch (time and the peak memory it adds) beside the same batch not
atomic; then traversals of 2, 4 and 16 hops, and save and load in both session file
formats. Each node has two outgoing edges, so an outgoing traversal of h hops walks at
most 2^h paths.

Run with the module importable (installed, or its build folder on PYTHONPATH):
    python3 bench/bench_scale.py            # 2,000,000 nodes, 4,000,000 edges
    python3 bench/bench_scale.py --small    # 1,000,000 nodes, 2,000,000 edges
    python3 bench/bench_scale.py --nodes N  # any size (edges twice the nodes)
"""

import argparse
import ctypes
import gc
import os
import statistics
import tempfile
import time

import _kivnative as kiv

CHUNK = 50_000  # operations per building batch (not atomic)
BATCH_TIME = 1.0  # seconds spent repeating one measured batch, at least one run


def status_kib(field):
    """A field of /proc/self/status in KiB (VmRSS, VmHWM), or None off Linux."""
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def reset_peak():
    """Starts a new peak-memory window: the allocator first hands its free memory back, so
    that VmRSS counts what is in use, then writing 5 to clear_refs resets VmHWM to VmRSS."""
    try:
        ctypes.CDLL(None).malloc_trim(0)
    except (OSError, AttributeError):
        pass
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def mib(kib):
    return "n/a" if kib is None else f"{kib / 1024:8.1f} MiB"


def build_to(s, ids, nodes):
    """Grows the graph to `nodes` Person nodes, each with two Knows edges to nodes created
    before it (or to itself for the first), in batches that are not atomic. `ids[i]` is
    the id of the node named p<i> (the measured creates take ids in between)."""
    have = len(ids) - 1
    ops = []

    def flush(detailed=False):
        report = s.batch(ops, atomic=False, response="detailed" if detailed else "summary")
        assert report["applied"], report["errors"][:1]
        ops.clear()
        if detailed:
            ids.extend(entry["id"] for entry in report["ids"])

    for i in range(have + 1, nodes + 1):
        ops.append({"op": "node_create", "args": {"model": "Person", "props": {"name": f"p{i}", "age": i % 90}}})
        if len(ops) >= CHUNK:
            flush(True)
    if ops:
        flush(True)
    for i in range(have + 1, nodes + 1):
        for salt in (7919, 104729):
            target = ((i * 2654435761 + salt) & 0xFFFFFFFF) % i + 1
            ops.append({"op": "edge_create", "args": {"model": "Knows", "from": ids[i], "to": ids[target]}})
        if len(ops) >= CHUNK:
            flush()
    if ops:
        flush()


def time_batch(s, ops, atomic):
    """The median and fastest time of the batch, repeated for about BATCH_TIME seconds, and
    the peak memory one run adds above the memory in use before it (KiB)."""
    gc.collect()
    reset_peak()
    rss = status_kib("VmRSS")
    start = time.perf_counter()
    s.batch(ops, atomic=atomic)
    times = [time.perf_counter() - start]
    peak = status_kib("VmHWM")
    extra = None if rss is None or peak is None else max(0, peak - rss)
    spent = times[0]
    while spent < BATCH_TIME and len(times) < 1000:
        start = time.perf_counter()
        s.batch(ops, atomic=atomic)
        times.append(time.perf_counter() - start)
        spent += times[-1]
    return statistics.median(times), min(times), len(times), extra, rss


def fmt_time(seconds):
    if seconds < 1e-3:
        return f"{seconds * 1e6:9.1f} us"
    if seconds < 1:
        return f"{seconds * 1e3:9.2f} ms"
    return f"{seconds:9.3f} s "


def timed(label, fn):
    gc.collect()
    start = time.perf_counter()
    result = fn()
    elapsed = time.perf_counter() - start
    print(f"  {label:<44} {fmt_time(elapsed)}", flush=True)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--small", action="store_true", help="1,000,000 nodes and 2,000,000 edges")
    parser.add_argument("--nodes", type=int, help="the full size in nodes (edges twice that)")
    args = parser.parse_args()
    full = args.nodes or (1_000_000 if args.small else 2_000_000)
    stages = [n for n in (1_000, 500_000) if n < full] + [full]

    s = kiv.Session()
    s.model_create("Person", "pid", [
        {"name": "name", "type": "string", "required": True},
        {"name": "age", "type": "int", "required": False},
    ])
    s.link_create("Knows", "Person", "Person", "kid", [])
    create = [{"op": "node_create", "args": {"model": "Person", "props": {"name": "x", "age": 1}}}]
    create_then_fail = create + [{"op": "node_create", "args": {"model": "Nope"}}]

    print(f"module: {kiv.__file__}")
    print(f"peak memory window: {'VmHWM reset per batch' if reset_peak() else 'unavailable'}")
    ids = [None]
    atomic_at = {}
    for nodes in stages:
        start = time.perf_counter()
        build_to(s, ids, nodes)
        have = nodes
        print(f"\n{nodes:,} nodes, {2 * nodes:,} edges (built in {time.perf_counter() - start:.1f} s, "
              f"process {mib(status_kib('VmRSS')).strip()})", flush=True)
        rows = [("one-op atomic batch", create, True), ("one-op batch, not atomic", create, False),
                ("atomic batch: create, then a failure", create_then_fail, True)]
        for label, ops, atomic in rows:
            median, fastest, runs, extra, rss = time_batch(s, ops, atomic)
            share = "" if extra is None or not rss else f" ({100.0 * extra / rss:5.1f}% of {mib(rss).strip()})"
            print(f"  {label:<44} median {fmt_time(median)}  min {fmt_time(fastest)}  runs {runs:4}  "
                  f"peak +{mib(extra).strip()}{share}", flush=True)
            if label == "one-op atomic batch":
                atomic_at[nodes] = (median, extra, rss)

    # Large batches at full size, one run each: an atomic one costs what the same batch
    # not atomic costs, and its undo what it changed.
    many = [{"op": "node_create", "args": {"model": "Person", "props": {"name": f"b{i}", "age": i % 90}}}
            for i in range(CHUNK)]
    rows = [(f"atomic batch of {CHUNK:,} creates", many, True),
            (f"batch of {CHUNK:,} creates, not atomic", many, False),
            (f"atomic batch of {CHUNK:,} creates, then a failure", many + create_then_fail[1:], True)]
    for label, ops, atomic in rows:
        gc.collect()
        reset_peak()
        rss = status_kib("VmRSS")
        start = time.perf_counter()
        s.batch(ops, atomic=atomic)
        elapsed = time.perf_counter() - start
        peak = status_kib("VmHWM")
        extra = None if rss is None or peak is None else max(0, peak - rss)
        print(f"  {label:<44} {fmt_time(elapsed)}  peak +{mib(extra).strip()}", flush=True)
    del many

    if 1_000 in atomic_at and 500_000 in atomic_at:
        small, large = atomic_at[1_000], atomic_at[500_000]
        print(f"\none-op atomic batch at 500,000 nodes / at 1,000 nodes: {large[0] / small[0]:.2f}x time; "
              f"extra peak at 500,000 nodes: {100.0 * large[1] / large[2]:.1f}% (check: within 5x, at most 20%)")

    print(f"\ntraversals on {have:,} nodes (outgoing Knows, from the node named p{have})")
    step = {"dir": "out", "link": "Knows", "model": "Person"}
    for hops in (2, 4, 16):
        found = timed(f"{hops}-hop traversal", lambda: s.node_find("Person", {"name": f"p{have}"}, via=[step] * hops))
        print(f"  {'':<44} {len(found):,} rows")

    with tempfile.TemporaryDirectory() as folder:
        paths = {fmt: os.path.join(folder, "graph." + fmt) for fmt in ("json", "binary")}
        for fmt, path in paths.items():
            timed(f"save_{fmt}", lambda: getattr(s, "save_" + fmt)(path))
        # The graph is dropped before the loads, so that each load has the memory it had.
        del s
        gc.collect()
        for fmt, path in paths.items():
            loaded = kiv.Session()
            timed(f"load_{fmt} ({os.path.getsize(path) / 2**20:.0f} MiB)", lambda: getattr(loaded, "load_" + fmt)(path))
            del loaded
            gc.collect()


if __name__ == "__main__":
    main()
