"""The local Session beside two embedded peers (NetworkX and Kùzu) on one Python workload.

    pip install -r bench/requirements.txt      # the peers; each is skipped with a message when absent
    python3 bench/bench_peers.py [--sizes 10000,100000] [--with-1m]

Each size builds N Person nodes (name, age) and 2N KNOWS edges in every engine, then times
each operation per call (best of five rounds, each repeating the operation for at least
50 ms) and prints the ratio to the best peer. The engines take turns: the graphs are
built a chunk of creates at a time, engine after engine, and the rounds of each operation
alternate between the engines, so that a slow spell of a shared machine falls on all of
them alike instead of on whichever engine it meets. The memory of each graph is measured
in a subprocess of its own that builds only that graph.
"""

import argparse
import gc
import os
import shutil
import subprocess
import sys
import tempfile
import time

AGE_ABOVE = 30
KUZU_TIMED_CREATES = 10_000


CREATE_CHUNK = 1_000
ROUNDS = 5


def edge_pairs(n, lo=0, hi=None):
    # The two edges that leave each node from lo up to hi.
    for i in range(lo, n if hi is None else hi):
        yield i, (i * 7 + 1) % n
        yield i, (i * 13 + 5) % n


def one_round(fn, min_round=0.05, timed_part=False):
    # Repeats fn until it has run for min_round seconds, so that calls of a microsecond
    # are timed over many repeats and not over one burst of a shared machine; returns the
    # seconds of one run. With timed_part, fn returns the seconds of the part of its run
    # that is measured.
    repeats = 0
    counted = 0.0
    start = time.perf_counter()
    while True:
        part = fn()
        repeats += 1
        elapsed = time.perf_counter() - start
        if timed_part:
            counted += part
        if elapsed >= min_round:
            break
    return (counted if timed_part else elapsed) / repeats


class KivEngine:
    name = "Session"

    def __init__(self):
        import _kivnative as kiv
        self.s = kiv.Session()
        self.s.model_create("Person", "pid", [
            {"name": "name", "type": "string", "required": True},
            {"name": "age", "type": "int", "required": False},
        ])
        self.s.link_create("Knows", "Person", "Person", "kid", [])
        self.ids = []

    # Each create call returns the number of creates it timed.
    def create_nodes(self, lo, hi):
        create = self.s.node_create
        self.ids.extend(create("Person", {"name": f"p{i}", "age": i % 90})["id"] for i in range(lo, hi))
        return hi - lo

    def create_edges(self, pairs):
        create, ids = self.s.edge_create, self.ids
        for a, b in pairs:
            create("Knows", ids[a], ids[b])
        return len(pairs)

    def finish(self):
        pass

    def prepare(self):
        self.s.node_find("Person", {"name": "p1"})

    def lookup(self, i):
        return self.s.node_find("Person", {"id": self.ids[i]})

    def ordered(self):
        return self.s.node_find("Person", {"age>": AGE_ABOVE}, order="name:asc", limit=10)

    # The steps are the query, made once, as Kùzu's query text is.
    FRIENDS_OF_FRIENDS = [
        {"dir": "out", "link": "Knows", "model": "Person"},
        {"dir": "out", "link": "Knows", "model": "Person"},
    ]

    def friends_of_friends(self, i):
        return self.s.node_find("Person", {"id": self.ids[i]}, via=self.FRIENDS_OF_FRIENDS)

    def equality(self, name):
        return self.s.node_find("Person", {"name": name})

    def write(self, i, age):
        self.s.node_update("Person", self.ids[i], {"age": age})


class NetworkxEngine:
    name = "NetworkX"

    def __init__(self):
        import networkx
        self.g = networkx.DiGraph()

    def create_nodes(self, lo, hi):
        add = self.g.add_node
        for i in range(lo, hi):
            add(i, name=f"p{i}", age=i % 90)
        return hi - lo

    def create_edges(self, pairs):
        add = self.g.add_edge
        for a, b in pairs:
            add(a, b)
        return len(pairs)

    def finish(self):
        pass

    def prepare(self):
        pass

    def lookup(self, i):
        return self.g.nodes[i]

    def ordered(self):
        import heapq
        rows = ((data["name"], node) for node, data in self.g.nodes(data=True) if data["age"] > AGE_ABOVE)
        return heapq.nsmallest(10, rows)

    def friends_of_friends(self, i):
        succ = self.g.succ
        return {b for a in succ[i] for b in succ[a]}

    def equality(self, name):
        return [node for node, data in self.g.nodes(data=True) if data["name"] == name]

    def write(self, i, age):
        self.g.nodes[i]["age"] = age


class KuzuEngine:
    name = "Kùzu"

    def __init__(self):
        import kuzu
        self.folder = tempfile.mkdtemp()
        self.db = kuzu.Database(os.path.join(self.folder, "db"))
        self.c = kuzu.Connection(self.db)
        self.c.execute("CREATE NODE TABLE Person(id INT64, name STRING, age INT64, PRIMARY KEY(id))")
        self.c.execute("CREATE REL TABLE Knows(FROM Person TO Person)")
        self._nodes_end, self._nodes_loaded, self._pending_edges, self._timed_edges = 0, 0, [], 0

    def __del__(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def _copy(self, header, rows, table):
        path = os.path.join(self.folder, table + ".csv")
        with open(path, "w") as out:
            out.write(header + "\n")
            out.writelines(",".join(map(str, row)) + "\n" for row in rows)
        self.c.execute(f"COPY {table} FROM '{path}' (HEADER=true)")

    # Row-by-row creates are timed on the first rows only; the rest is bulk loaded by
    # finish, untimed.
    def create_nodes(self, lo, hi):
        timed = range(lo, min(hi, KUZU_TIMED_CREATES))
        for i in timed:
            self.c.execute("CREATE (:Person {id: $id, name: $name, age: $age})",
                           {"id": i, "name": f"p{i}", "age": i % 90})
        self._nodes_end = hi
        return len(timed)

    def create_edges(self, pairs):
        # The nodes were bulk loaded by finish before the first edge.
        timed = max(0, min(len(pairs), KUZU_TIMED_CREATES - self._timed_edges))
        for a, b in pairs[:timed]:
            self.c.execute("MATCH (a:Person {id: $a}), (b:Person {id: $b}) CREATE (a)-[:Knows]->(b)", {"a": a, "b": b})
        self._timed_edges += timed
        self._pending_edges.extend(pairs[timed:])
        return timed

    def finish(self):
        # The nodes past the timed ones, up to the last one asked for, are loaded once.
        untimed = range(max(self._nodes_loaded, KUZU_TIMED_CREATES), self._nodes_end)
        if untimed:
            self._copy("id,name,age", ((i, f"p{i}", i % 90) for i in untimed), "Person")
        self._nodes_loaded = self._nodes_end
        if self._pending_edges:
            self._copy("from,to", self._pending_edges, "Knows")
            self._pending_edges = []

    def prepare(self):
        pass

    def _all(self, query, params=None):
        return self.c.execute(query, params or {}).get_all()

    def lookup(self, i):
        return self._all("MATCH (p:Person) WHERE p.id = $id RETURN p", {"id": i})

    def ordered(self):
        return self._all("MATCH (p:Person) WHERE p.age > $k RETURN p ORDER BY p.name LIMIT 10", {"k": AGE_ABOVE})

    def friends_of_friends(self, i):
        return self._all("MATCH (a:Person)-[:Knows]->(:Person)-[:Knows]->(c:Person) WHERE a.id = $id "
                         "RETURN DISTINCT c", {"id": i})

    def equality(self, name):
        return self._all("MATCH (p:Person) WHERE p.name = $name RETURN p", {"name": name})

    def write(self, i, age):
        self.c.execute("MATCH (p:Person) WHERE p.id = $id SET p.age = $age", {"id": i, "age": age})


ENGINES = {"Session": KivEngine, "NetworkX": NetworkxEngine, "Kùzu": KuzuEngine}
IMPORTS = {"Session": "_kivnative", "NetworkX": "networkx", "Kùzu": "kuzu"}


def available():
    names = []
    for name, module in IMPORTS.items():
        try:
            __import__(module)
            names.append(name)
        except ImportError:
            print(f"{name}: skipped ({module} is not installed; pip install -r bench/requirements.txt)")
    return names


def build(engines, n):
    # Every engine creates the same chunk before the next chunk; the node creates all come
    # before the edge creates. Returns each engine's seconds per node and per edge create.
    spent = {name: {"node create": [0.0, 0], "edge create": [0.0, 0]} for name in engines}

    def turn(op, create, arg):
        for name, engine in engines.items():
            start = time.perf_counter()
            count = getattr(engine, create)(*arg)
            total = spent[name][op]
            total[0] += time.perf_counter() - start
            total[1] += count

    for lo in range(0, n, CREATE_CHUNK):
        turn("node create", "create_nodes", (lo, min(n, lo + CREATE_CHUNK)))
    for engine in engines.values():
        engine.finish()
    for lo in range(0, n, CREATE_CHUNK):
        turn("edge create", "create_edges", (list(edge_pairs(n, lo, min(n, lo + CREATE_CHUNK))),))
    for engine in engines.values():
        engine.finish()
        engine.prepare()
    return {name: {op: seconds / count for op, (seconds, count) in ops.items()} for name, ops in spent.items()}


def operations(engine, n):
    # Each timed operation: (calls per run, the run, whether the run returns its timed part).
    probes = [(i * 7919) % n for i in range(200)]
    names = [f"p{i}" for i in probes[:5]]
    turn = [0]

    def write_then_find():
        # Every repeat writes a new age, so no write leaves its node as it was.
        turn[0] += 1
        for k, x in enumerate(names):
            engine.write(probes[k], 1 + (k + turn[0]) % 80)
            engine.equality(x)

    def find_after_write():
        # The same steps, with only the finds timed.
        turn[0] += 1
        spent = 0.0
        for k, x in enumerate(names):
            engine.write(probes[k], 1 + (k + turn[0]) % 80)
            start = time.perf_counter()
            engine.equality(x)
            spent += time.perf_counter() - start
        return spent

    return {
        "lookup by id": (len(probes), lambda: [engine.lookup(i) for i in probes], False),
        f"age > {AGE_ABOVE}, order by name, limit 10": (3, lambda: [engine.ordered() for _ in range(3)], False),
        "friends of friends": (len(probes), lambda: [engine.friends_of_friends(i) for i in probes], False),
        "equality find": (len(names), lambda: [engine.equality(x) for x in names], False),
        "node write, then equality find": (len(names), write_then_find, False),
        "equality find right after a node write": (len(names), find_after_write, True),
    }


def measure(engines, n):
    table = build(engines, n)
    ops = {name: operations(engine, n) for name, engine in engines.items()}
    for op in next(iter(ops.values())):
        best = dict.fromkeys(engines, float("inf"))
        for _ in range(ROUNDS):
            for name in engines:
                count, run, timed_part = ops[name][op]
                best[name] = min(best[name], one_round(run, timed_part=timed_part) / count)
        for name in engines:
            table[name][op] = best[name]
    return table


def memory_child(name, n):
    gc.collect()
    before = rss_bytes()
    engine = ENGINES[name]()
    # In chunks, as the timed build makes them: a list of every edge at once would stay
    # in the process's memory and count as the graph's.
    for lo in range(0, n, CREATE_CHUNK):
        engine.create_nodes(lo, min(n, lo + CREATE_CHUNK))
    engine.finish()
    for lo in range(0, n, CREATE_CHUNK):
        engine.create_edges(list(edge_pairs(n, lo, min(n, lo + CREATE_CHUNK))))
    engine.finish()
    engine.prepare()
    engine.equality("p1")
    gc.collect()
    print(rss_bytes() - before)


def rss_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def memory_of(name, n):
    out = subprocess.run([sys.executable, __file__, "--memory-child", name, str(n)],
                         capture_output=True, text=True, check=False)
    if out.returncode != 0:
        return None
    return int(out.stdout.strip().splitlines()[-1])


def show(value, unit):
    if value is None:
        return "-"
    if unit == "time":
        if value >= 1e-3:
            return f"{value * 1e3:.2f} ms"
        return f"{value * 1e6:.2f} µs"
    return f"{value / 2**20:.0f} MB"


def report(n, names, table, memory):
    peers = [name for name in names if name != "Session"]
    print(f"\n== {n:,} nodes, {2 * n:,} edges ==")
    print(f"{'operation (per call)':<40}" + "".join(f"{name:>14}" for name in names) + f"{'vs best peer':>14}")
    for op in table[names[0]]:
        row = [table[name].get(op) for name in names]
        line = f"{op:<40}" + "".join(f"{show(v, 'time'):>14}" for v in row)
        best = min((table[p][op] for p in peers), default=None)
        if "Session" in table and best:
            line += f"{table['Session'][op] / best:>13.2f}x"
        print(line)
    line = f"{'memory of the graph':<40}" + "".join(f"{show(memory[name], 'mem'):>14}" for name in names)
    best = min((memory[p] for p in peers if memory[p]), default=None)
    if memory.get("Session") and best:
        line += f"{memory['Session'] / best:>13.2f}x"
    print(line)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--memory-child":
        memory_child(sys.argv[2], int(sys.argv[3]))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10000,100000")
    parser.add_argument("--with-1m", action="store_true", help="also run 1,000,000 nodes (slow)")
    parser.add_argument("--engines", default=",".join(ENGINES))
    args = parser.parse_args()
    sizes = [int(x) for x in args.sizes.split(",") if x]
    if args.with_1m:
        sizes.append(1_000_000)
    names = [name for name in available() if name in args.engines.split(",")]
    for n in sizes:
        engines = {name: ENGINES[name]() for name in names}
        table = measure(engines, n)
        del engines
        gc.collect()
        memory = {name: memory_of(name, n) for name in names}
        report(n, names, table, memory)


if __name__ == "__main__":
    main()
