"""Round trip of node_create and node_find through the stand-in workspace service, beside the
same calls on the local Session.

Run after `pip install .` (needs grpcio for the stand-in):
    python3 bench/bench_service.py [--calls N]
The stand-in answers from a queue that is filled before each timed loop, so the timings cover
the client, the loopback connection and the stand-in's Python handler.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "python"))

import _kivnative as kiv  # noqa: E402
from service_standin import StandIn, handle_reply, lfield, runtime_reply, vfield  # noqa: E402


def timed(label, count, fn):
    start = time.perf_counter()
    fn()
    elapsed = time.perf_counter() - start
    rate = count / elapsed if elapsed > 0 else float("inf")
    print(f"{label:<46} {count:>9} ops {elapsed:8.3f} s {rate:12.0f} ops/s {elapsed / count * 1e6:10.1f} us/op")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=500)
    n = parser.parse_args().calls

    local = kiv.Session()
    local.model_create("Person", "pid", [{"name": "name", "type": "string", "required": True}])
    timed("local node_create", n, lambda: [local.node_create("Person", {"name": f"p{i}"}) for i in range(n)])
    timed("local node_find (name equality)", n, lambda: [local.node_find("Person", {"name": "p1"}) for _ in range(n)])

    standin = StandIn()
    try:
        standin.reply(handle_reply("bench"))
        remote = kiv.ServiceSession(endpoint=standin.endpoint, workspace_ref="bench")
        stored = vfield(1, 1) + lfield(2, "Person") + lfield(3, lfield(1, lfield(1, "name") + lfield(2, lfield(1, "p1"))))
        for _ in range(n):
            standin.reply(runtime_reply(4, lfield(1, stored)))
        timed("service node_create", n, lambda: [remote.node_create("Person", {"name": f"p{i}"}) for i in range(n)])
        found = lfield(1, "Person") + lfield(2, stored)
        for _ in range(n):
            standin.reply(runtime_reply(7, found))
        timed("service node_find (name equality)", n, lambda: [remote.node_find("Person", {"name": "p1"}) for _ in range(n)])
    finally:
        standin.stop()


if __name__ == "__main__":
    main()
