"""A Neo4jSession's lookup of its host's name that the name server never answers: Ctrl-C ends
the main thread's lookup with KeyboardInterrupt, long before the resolver would give up,
and a worker thread's lookup waits on for the resolver's own answer.

The client runs in a private user, mount and network namespace (unshare), where
/etc/resolv.conf names a UDP socket on the namespace's own loopback that takes queries and
answers none, and /etc/nsswitch.conf sends host names to that name server alone. No Bolt
server is needed: no lookup ever gives an address."""

import os
import subprocess
import sys

import pytest

from service_standin import CLIENT_PRELUDE, interrupt_when

PREFIX = "backend error: Neo4j error: "

# Run by `sh -c` inside the namespaces: $1 and $2 stand in for the resolver's and the name
# service's configuration, the rest is the command to run there.
NAMESPACE_SETUP = ('ip link set lo up && mount --bind "$1" /etc/resolv.conf && '
                   'mount --bind "$2" /etc/nsswitch.conf && shift 2 && exec "$@"')

# The name server: bound in the client before its lookup, and read only to tell whether a
# query came.
SILENT_NAME_SERVER = """
import socket, time
name_server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
name_server.bind(("127.0.0.1", 53))
def asked():
    name_server.setblocking(False)
    try:
        return len(name_server.recv(512)) > 0
    except BlockingIOError:
        return False
# A session connects with its first call.
session = k.Neo4jSession(uri="bolt://graph.test:7687", user="neo4j", password="pw")
"""


def start_in_silent_namespace(tmp_path, resolver_timeout, code):
    """Starts a client (service_standin.start_client's prelude and `code`) whose resolver
    asks only a name server that never answers, waiting `resolver_timeout` seconds for it;
    skips the test where such namespaces cannot be made."""
    resolv = tmp_path / "resolv.conf"
    resolv.write_text(f"nameserver 127.0.0.1\noptions timeout:{resolver_timeout} attempts:1\n")
    nsswitch = tmp_path / "nsswitch.conf"
    nsswitch.write_text("hosts: dns\n")
    command = ["unshare", "--user", "--map-root-user", "--mount", "--net", "sh", "-c", NAMESPACE_SETUP, "sh",
               str(resolv), str(nsswitch)]
    try:
        probe = subprocess.run(command + ["true"], capture_output=True, text=True, timeout=30)
    except OSError as error:
        pytest.skip(f"unshare cannot be run here: {error}")
    if probe.returncode != 0:
        pytest.skip(f"a private user, mount and network namespace cannot be set up here: {probe.stderr.strip()}")
    import _kivnative
    env = dict(os.environ, PYTHONPATH=os.path.dirname(_kivnative.__file__))
    return subprocess.Popen(command + [sys.executable, "-c", CLIENT_PRELUDE + SILENT_NAME_SERVER + code],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)


MAIN_THREAD_LOOKUP = """
try:
    say("WAITING")
    session.execute_query("RETURN 1")
    say("returned")
except KeyboardInterrupt:
    say("KeyboardInterrupt")
say("asked", asked())
"""


def test_ctrl_c_ends_a_lookup_that_the_name_server_never_answers(tmp_path):
    # The resolver would wait 30 s; the client must end within a few seconds of the signal.
    process = start_in_silent_namespace(tmp_path, 30, MAIN_THREAD_LOOKUP)
    assert interrupt_when(process, lambda: None, timeout=5, quiet=True) == ["KeyboardInterrupt", "asked True"]


# A worker's lookup waits through a Ctrl-C of the main thread, then ends with the resolver's
# own error once its time-out passes, with the text it always had.
WORKER_LOOKUP = """
import threading
def look_up():
    try:
        session.execute_query("RETURN 1")
        say("worker connected")
    except k.KivError as error:
        say("worker", error)
worker = threading.Thread(target=look_up)
worker.start()
try:
    say("WAITING")
    time.sleep(60)
except KeyboardInterrupt:
    say("KeyboardInterrupt", worker.is_alive())
worker.join()
say("asked", asked())
"""


def test_a_worker_threads_lookup_waits_for_the_resolver_through_ctrl_c(tmp_path):
    # The signal comes half a second after the worker began; the resolver waits 5 s.
    process = start_in_silent_namespace(tmp_path, 5, WORKER_LOOKUP)
    assert interrupt_when(process, lambda: None, quiet=True) == [
        "KeyboardInterrupt True", "worker " + PREFIX + "an IO error occurred: Temporary failure in name resolution",
        "asked True"
    ]
