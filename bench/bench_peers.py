"""The local Session beside two embedded peers (NetworkX and Kùzu) on one Python workload.

    pip install -r bench/requirements.txt      # the peers; each is skipped with a message when absent
    python3 bench/bench_peers.py [--sizes 10000,100000] [--with-1m]

Each size builds N Person nodes (name, age) and 2N KNOWS edges in every engine, then times
each operation per call (best of three rounds, each repeating the operation for at
least 50 ms) and prints the ratio to the best peer. The
memory of each graph is measured in a subprocess of its own that builds only that graph.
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


def edge_pairs(n):
    for i in range(n):
        yield i, (i * 7 + 1) % n
        yield i, (i * 13 + 5) % n


def per_call(count, fn, rounds=3, min_round=0.05, timed_part=False):
    # Each round repeats fn until it has run for min_round seconds, so that calls of a
    # microsecond are timed over many repeats and not over one burst of a shared machine.
    # With timed_part, fn returns the seconds of the part of its run that is measured.
    best = float("inf")
    for _ in range(rounds):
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
        best = min(best, (counted if timed_part else elapsed) / repeats)
    return best / count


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

    def create_nodes(self, n):
        create = self.s.node_create
        self.ids = [create("Person", {"name": f"p{i}", "age": i % 90})["id"] for i in range(n)]
        return n

    def create_edges(self, n):
        create, ids = self.s.edge_create, self.ids
        for a, b in edge_pairs(n):
            create("Knows", ids[a], ids[b])
        return 2 * n

    def prepare(self):
        self.s.node_find("Person", {"name": "p1"})

    def lookup(self, i):
        return self.s.node_find("Person", {"id": self.ids[i]})

    def ordered(self):
        return self.s.node_find("Person", {"age>": AGE_ABOVE}, order="name:asc", limit=10)

    def friends_of_friends(self, i):
        return self.s.node_find("Person", {"id": self.ids[i]}, via=[
            {"dir": "out", "link": "Knows", "model": "Person"},
            {"dir": "out", "link": "Knows", "model": "Person"},
        ])

    def equality(self, name):
        return self.s.node_find("Person", {"name": name})

    def write(self, i, age):
        self.s.node_update("Person", self.ids[i], {"age": age})


class NetworkxEngine:
    name = "NetworkX"

    def __init__(self):
        import networkx
        self.g = networkx.DiGraph()

    def create_nodes(self, n):
        add = self.g.add_node
        for i in range(n):
            add(i, name=f"p{i}", age=i % 90)
        return n

    def create_edges(self, n):
        add = self.g.add_edge
        for a, b in edge_pairs(n):
            add(a, b)
        return 2 * n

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

    def __del__(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def _copy(self, header, rows, table):
        path = os.path.join(self.folder, table + ".csv")
        with open(path, "w") as out:
            out.write(header + "\n")
            out.writelines(",".join(map(str, row)) + "\n" for row in rows)
        self.c.execute(f"COPY {table} FROM '{path}' (HEADER=true)")

    # Row-by-row creates are timed on the first rows only; the rest is bulk loaded.
    def create_nodes(self, n):
        timed = min(n, KUZU_TIMED_CREATES)
        for i in range(timed):
            self.c.execute("CREATE (:Person {id: $id, name: $name, age: $age})",
                           {"id": i, "name": f"p{i}", "age": i % 90})
        self._pending_nodes = range(timed, n)
        return timed

    def create_edges(self, n):
        self._copy("id,name,age", ((i, f"p{i}", i % 90) for i in self._pending_nodes), "Person")
        pairs = list(edge_pairs(n))
        timed = min(len(pairs), KUZU_TIMED_CREATES)
        for a, b in pairs[:timed]:
            self.c.execute("MATCH (a:Person {id: $a}), (b:Person {id: $b}) CREATE (a)-[:Knows]->(b)", {"a": a, "b": b})
        self._copy("from,to", pairs[timed:], "Knows")
        return timed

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


def measure(engine, n):
    times = {}
    start = time.perf_counter()
    count = engine.create_nodes(n)
    times["node create"] = (time.perf_counter() - start) / count
    start = time.perf_counter()
    count = engine.create_edges(n)
    times["edge create"] = (time.perf_counter() - start) / count
    engine.prepare()
    probes = [(i * 7919) % n for i in range(200)]
    times["lookup by id"] = per_call(len(probes), lambda: [engine.lookup(i) for i in probes])
    times[f"age > {AGE_ABOVE}, order by name, limit 10"] = per_call(3, lambda: [engine.ordered() for _ in range(3)])
    times["friends of friends"] = per_call(len(probes), lambda: [engine.friends_of_friends(i) for i in probes])
    names = [f"p{i}" for i in probes[:5]]
    times["equality find"] = per_call(len(names), lambda: [engine.equality(x) for x in names])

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

    times["node write, then equality find"] = per_call(len(names), write_then_find)
    times["equality find right after a node write"] = per_call(len(names), find_after_write, timed_part=True)
    return times


def memory_child(name, n):
    gc.collect()
    before = rss_bytes()
    engine = ENGINES[name]()
    engine.create_nodes(n)
    engine.create_edges(n)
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
        table = {}
        for name in names:
            engine = ENGINES[name]()
            table[name] = measure(engine, n)
            del engine
            gc.collect()
        memory = {name: memory_of(name, n) for name in names}
        report(n, names, table, memory)


if __name__ == "__main__":
    main()
