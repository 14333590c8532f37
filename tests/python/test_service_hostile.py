"""ServiceSession against hostile and stalled services: every client runs in a process of its
own with a time bound (a call that hangs must fail the test, not stop the suite), every fake
service in another."""

import pytest

from service_standin import (RawService, StallingProxy, StandIn, bounded, handle_reply, interrupt_when,
                             make_certificates, run_client, runtime_reply, start_client, tell, vfield)

DOMAIN = "kiv-service.test"
HANDLE = handle_reply("h1").hex()
EMPTY_SCHEMA = runtime_reply(3, vfield(3, 1)).hex()  # a SchemaList reply without models


@pytest.fixture(autouse=True)
def no_tls_environment(monkeypatch):
    for name in ["KIV_SERVICE_TLS_CA_CERT", "KIV_SERVICE_TLS_CLIENT_CERT", "KIV_SERVICE_TLS_CLIENT_KEY",
                 "KIV_SERVICE_TLS_DOMAIN_NAME"]:
        monkeypatch.delenv(name, raising=False)


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_certificates(str(tmp_path_factory.mktemp("certs")))


@pytest.fixture
def raw():
    services = []

    def start(*script, tls=None):
        services.append(RawService(*script, tls=tls))
        return services[-1]

    yield start
    for service in services:
        service.stop()


# Calls model_list twice on a new session: the first outcome (result or error text), then the second.
TWO_CALLS = """
session = k.ServiceSession(endpoint=sys.argv[1] if len(sys.argv) > 1 else ENDPOINT, workspace_ref="ws")
for _ in range(2):
    try:
        say(json.dumps(session.model_list()))
    except k.KivError as error:
        say(str(error))
"""


def two_calls(endpoint):
    return run_client(f"ENDPOINT = {endpoint!r}\n" + TWO_CALLS)


@pytest.mark.parametrize("first, text", [
    (f"two:{EMPTY_SCHEMA}",
     'gRPC service error: status: Internal, message: "Protocol error: a unary reply held more than one message"'),
    ("status:99", 'gRPC service error: status: Unknown, message: "scripted"'),
    ("status:17", 'gRPC service error: status: Unknown, message: "scripted"'),
    ("status:4294967295", 'gRPC service error: status: Unknown, message: "scripted"'),
    ("bigmeta:9000", "gRPC service error: status: ResourceExhausted, "),  # past gRPC's 8 KiB of metadata
])
def test_hostile_reply_fails_the_call_and_the_next_call_works(raw, first, text):
    service = raw(f"msg:{HANDLE}", first, f"msg:{EMPTY_SCHEMA}")
    failed, then = two_calls(service.endpoint)
    assert failed.startswith(text)
    assert then == "[]"


def test_reply_with_two_messages_from_grpcio():
    service = StandIn()
    try:
        service.reply(handle_reply("h1"))
        service.twice(bytes.fromhex(EMPTY_SCHEMA))
        service.reply(bytes.fromhex(EMPTY_SCHEMA))
        failed, then = two_calls(service.endpoint)
        assert failed.startswith('gRPC service error: status: Internal, message: "Protocol error: a unary reply '
                                 'held more than one message"')
        assert then == "[]"
    finally:
        service.stop()


@pytest.mark.parametrize("secure", [False, True])
def test_calls_carry_the_endpoints_authority(raw, certs, secure):
    tls = {"cert": certs["server.pem"], "key": certs["server.key"]} if secure else None
    service = raw(f"msg:{HANDLE}", f"msg:{EMPTY_SCHEMA}", tls=tls)
    options = f", tls_ca_cert={certs['ca.pem']!r}, tls_domain_name={DOMAIN!r}" if secure else ""
    out = run_client(f"""
session = k.ServiceSession(endpoint={service.endpoint!r}, workspace_ref="ws"{options})
say(json.dumps(session.model_list()))
""")
    assert out == ["[]"]
    for call in service.wait_calls(2):
        assert call[":authority"] == f"127.0.0.1:{service.port}"
        assert call[":scheme"] == ("https" if secure else "http")
        assert call[":method"] == "POST"


def test_tls_certificate_is_still_checked_against_the_domain_name(raw, certs):
    service = raw(f"msg:{HANDLE}", tls={"cert": certs["server.pem"], "key": certs["server.key"]})
    out = run_client(f"""
try:
    k.ServiceSession(endpoint={service.endpoint!r}, workspace_ref="ws", tls_ca_cert={certs['ca.pem']!r},
                     tls_domain_name="other.test")
except k.KivError as error:
    say(str(error))
""")
    assert out == ["gRPC transport error: transport error"]


def test_tls_certificate_of_another_ca_is_refused(raw, certs, tmp_path):
    # A CA of its own that also issued a certificate for the same name: trusting it must not
    # make the service's certificate (from the first CA) pass, whatever the name.
    other = make_certificates(str(tmp_path))
    service = raw(f"msg:{HANDLE}", tls={"cert": certs["server.pem"], "key": certs["server.key"]})
    out = run_client(f"""
try:
    k.ServiceSession(endpoint={service.endpoint!r}, workspace_ref="ws", tls_ca_cert={other['ca.pem']!r},
                     tls_domain_name={DOMAIN!r})
    say("connected")
except k.KivError as error:
    say(str(error))
""")
    assert out == ["gRPC transport error: transport error"]


@pytest.mark.parametrize("which", ["tls_ca_cert", "tls_client_cert", "tls_client_key"])
def test_endless_tls_file_is_refused(certs, which):
    files = {"tls_ca_cert": certs["ca.pem"], "tls_client_cert": certs["client.pem"],
             "tls_client_key": certs["client.key"], which: "/dev/zero"}
    out = run_client(f"""
try:
    k.ServiceSession(endpoint="https://127.0.0.1:1", workspace_ref="ws", **{files!r})
except k.KivError as error:
    say(str(error))
""")
    assert out == ["failed to read TLS file '/dev/zero': the file is larger than 4194304 bytes"]


# A session whose second call meets a service that never answers, interrupted; then a third call.
STALLED_CALL = """
session = k.ServiceSession(endpoint=ENDPOINT, workspace_ref="ws")
say(json.dumps(session.model_list()))
try:
    say("WAITING")  # inside the try: a signal that comes before the call is still caught here
    session.model_list()
    say("returned")
except KeyboardInterrupt:
    say("KeyboardInterrupt")
say(json.dumps(session.model_list()))
"""


def test_ctrl_c_stops_a_call_on_a_raw_service_that_never_answers(raw):
    service = raw(f"msg:{HANDLE}", f"msg:{EMPTY_SCHEMA}", "hang", f"msg:{EMPTY_SCHEMA}")
    process = start_client(f"ENDPOINT = {service.endpoint!r}\n" + STALLED_CALL)
    assert process.stdout.readline().strip() == "[]"
    out = interrupt_when(process, lambda: service.wait_calls(3))
    assert out == ["KeyboardInterrupt", "[]"]


def test_ctrl_c_stops_a_call_whose_grpcio_handler_sleeps():
    service = StandIn()
    try:
        service.reply(handle_reply("h1"))
        service.reply(bytes.fromhex(EMPTY_SCHEMA))
        service.sleep(600)
        service.reply(bytes.fromhex(EMPTY_SCHEMA))
        process = start_client(f"ENDPOINT = {service.endpoint!r}\n" + STALLED_CALL)
        assert process.stdout.readline().strip() == "[]"
        out = interrupt_when(process, lambda: None)
        assert out == ["KeyboardInterrupt", "[]"]
    finally:
        service.stop()


def test_ctrl_c_stops_a_connect_to_a_listener_that_never_answers(raw):
    silent = raw("silent")
    working = raw(f"msg:{HANDLE}", f"msg:{EMPTY_SCHEMA}")
    process = start_client(f"""
try:
    say("WAITING")
    k.ServiceSession(endpoint={silent.endpoint!r}, workspace_ref="ws")
    say("connected")
except KeyboardInterrupt:
    say("KeyboardInterrupt")
session = k.ServiceSession(endpoint={working.endpoint!r}, workspace_ref="ws")
say(json.dumps(session.model_list()))
""")
    out = interrupt_when(process, lambda: None)
    assert out == ["KeyboardInterrupt", "[]"]


def test_after_ctrl_c_the_next_call_does_not_wait_on_a_stalled_connection():
    # The proxy stalls the session's open connection before the second call, so that call
    # waits on a connection that still looks ready; the call after Ctrl-C must dial again
    # (the proxy passes new connections) and get the service's answer within a few seconds.
    service = StandIn()
    proxy = StallingProxy(service.port)
    try:
        service.reply(handle_reply("h1"))
        service.reply(bytes.fromhex(EMPTY_SCHEMA))
        service.reply(bytes.fromhex(EMPTY_SCHEMA))
        process = start_client(f"""
import socket
session = k.ServiceSession(endpoint={proxy.endpoint!r}, workspace_ref="ws")
say(json.dumps(session.model_list()))
with socket.create_connection(("127.0.0.1", {proxy.control})) as control, control.makefile("rw") as lines:
    lines.write("stall\\n")
    lines.flush()
    assert lines.readline() == "stalled\\n"
try:
    say("WAITING")
    session.model_list()
    say("returned")
except KeyboardInterrupt:
    say("KeyboardInterrupt")
say(json.dumps(session.model_list()))
""")
        assert process.stdout.readline().strip() == "[]"
        out = interrupt_when(process, lambda: None, timeout=10)
        assert out == ["KeyboardInterrupt", "[]"]
        # The stalled request never reached the service; the call after it did.
        assert [method for method, _ in service.requests()] == ["OpenWorkspace", "ExecuteWorkspace",
                                                               "ExecuteWorkspace"]
    finally:
        proxy.stop()
        service.stop()


# A worker thread's call waits on a service that never answers. The main thread runs on
# meanwhile (it counts ticks); its own call on the session waits for its turn behind the
# worker's, and Ctrl-C ends that wait with KeyboardInterrupt while the worker still waits.
# The process then exits as the program says, with the worker (a daemon thread) still
# inside its call.
WORKER_WAITS = """
import threading, time
session = k.ServiceSession(endpoint=ENDPOINT, workspace_ref="ws")
worker = threading.Thread(target=lambda: say("worker", session.model_list()), daemon=True)
worker.start()
sys.stdin.readline()  # the service holds the worker's call now
ticks = 0
while ticks < 20:
    time.sleep(0.01)
    ticks += 1
try:
    say("WAITING")
    session.model_list()
    say("returned")
except KeyboardInterrupt:
    say("KeyboardInterrupt", ticks, worker.is_alive())
sys.exit(0)
"""


def test_ctrl_c_reaches_the_main_thread_while_a_worker_waits_on_the_service():
    service = StandIn()
    try:
        service.reply(handle_reply("h1"))
        service.sleep(600)
        process = start_client(f"ENDPOINT = {service.endpoint!r}\n" + WORKER_WAITS)
        with bounded(process):
            service.wait_requests(2)
            tell(process)
        out = interrupt_when(process, lambda: None, quiet=True)
        assert out == ["KeyboardInterrupt 20 True"]
    finally:
        service.stop()
