#!/usr/bin/env python3
"""Lists the folder-level include edges of the engine, the service and the module, and
fails when the folders include each other in a cycle.

A folder is a source file's directory relative to its include root (src/, kiv-service-api/src/,
kiv-python/src/); an edge A -> B means some file in A includes a file in B.
Usage: scripts/include_edges.py [--quiet]
"""
import collections
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOTS = {
    "src": "",
    "kiv-service-api/src": "service/",
    "kiv-python/src": "module",
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(root, path, prefix):
    rel = os.path.relpath(os.path.dirname(path), os.path.join(ROOT, root))
    if prefix == "module":
        return "module"
    return prefix + ("" if rel == "." else rel)


def main():
    known = {}
    files = []
    for root, prefix in ROOTS.items():
        for dirpath, _, names in os.walk(os.path.join(ROOT, root)):
            for name in names:
                if name.endswith((".hpp", ".cpp")):
                    path = os.path.join(dirpath, name)
                    files.append((root, prefix, path))
                    known.setdefault(os.path.relpath(path, os.path.join(ROOT, root)), []).append(
                        folder_of(root, path, prefix))
    edges = collections.defaultdict(set)
    climbing = []
    for root, prefix, path in files:
        here = folder_of(root, path, prefix)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for inc in INCLUDE.findall(text):
            if ".." in inc.split("/"):
                climbing.append(f"{os.path.relpath(path, ROOT)}: \"{inc}\"")
            local = os.path.relpath(os.path.join(os.path.dirname(path), inc), os.path.join(ROOT, root))
            targets = known.get(inc) or known.get(local) or []
            for target in set(targets):
                if target != here:
                    edges[here].add(target)
    if "--quiet" not in sys.argv:
        for src in sorted(edges):
            print(f"{src} -> {', '.join(sorted(edges[src]))}")
    # Tarjan's strongly connected components: any component of two or more folders is a cycle.
    index, low, stack, on, comps, counter = {}, {}, [], set(), [], [0]
    nodes = set(edges) | {t for ts in edges.values() for t in ts}

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in edges.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                comps.append(sorted(comp))

    sys.setrecursionlimit(10000)
    for v in sorted(nodes):
        if v not in index:
            visit(v)
    for comp in comps:
        print("cycle: " + " <-> ".join(comp), file=sys.stderr)
    for line in climbing:
        print("include climbs out of its folder: " + line, file=sys.stderr)
    return 1 if comps or climbing else 0


if __name__ == "__main__":
    sys.exit(main())
