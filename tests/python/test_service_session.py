"""ServiceSession construction and connection against the stand-in workspace service."""

import os

import pytest

import _kivnative as k
from service_standin import StandIn, handle_reply, lfield, make_certificates, runtime_reply, vfield

TLS_VARS = ["KIV_SERVICE_TLS_CA_CERT", "KIV_SERVICE_TLS_CLIENT_CERT", "KIV_SERVICE_TLS_CLIENT_KEY",
            "KIV_SERVICE_TLS_DOMAIN_NAME"]
DOMAIN = "kiv-service.test"


@pytest.fixture(autouse=True)
def no_tls_environment(monkeypatch):
    for name in TLS_VARS:
        monkeypatch.delenv(name, raising=False)


@pytest.fixture(scope="module")
def plain_service():
    standin = StandIn()
    yield standin
    standin.stop()


@pytest.fixture
def service(plain_service):
    plain_service.clear()
    return plain_service


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_certificates(str(tmp_path_factory.mktemp("certs")))


@pytest.fixture(scope="module")
def tls_service(certs):
    standin = StandIn(tls={"cert": certs["server.pem"], "key": certs["server.key"]})
    yield standin
    standin.stop()


@pytest.fixture(scope="module")
def mtls_service(certs):
    standin = StandIn(tls={"cert": certs["server.pem"], "key": certs["server.key"], "client_ca": certs["ca.pem"]})
    yield standin
    standin.stop()


def connect(standin, endpoint=None, **kwargs):
    standin.clear()
    standin.reply(handle_reply("h1"))
    return k.ServiceSession(endpoint=standin.endpoint if endpoint is None else endpoint, workspace_ref="ws", **kwargs)


@pytest.mark.parametrize("mode, fmt, method, request_bytes", [
    ("open", "binary", "OpenWorkspace", "10 01 1A 04 0A 02 77 73"),
    ("open", "bin", "OpenWorkspace", "10 01 1A 04 0A 02 77 73"),
    ("open", "json", "OpenWorkspace", "1A 04 0A 02 77 73"),
    ("create", "json", "CreateWorkspace", "08 01 12 04 0A 02 77 73"),
    ("create", "binary", "CreateWorkspace", "08 01 12 04 0A 02 77 73 18 01"),
])
def test_construction_sends_one_open_or_create(service, mode, fmt, method, request_bytes):
    session = connect(service, mode=mode, workspace_format=fmt)
    assert service.requests() == [(method, bytes.fromhex(request_bytes))]
    assert session.endpoint() == service.endpoint and session.workspace_ref() == "ws"
    assert session.node_id_type() == "int" and session.rel_id_type() == "int"
    caps = session.capabilities()
    assert caps == ["graph", "workspace", "atomic_batch", "non_atomic_batch", "traversal", "explain_profile"]
    assert caps is not session.capabilities()


def test_empty_workspace_ref_and_empty_handle_are_sent(service):
    service.reply(lfield(1, b""))  # a handle with the empty id
    session = k.ServiceSession(endpoint=service.endpoint, workspace_ref="", workspace_format="json")
    service.reply(runtime_reply(3, vfield(3, 1)))
    assert session.model_list() == []
    assert service.requests() == [("OpenWorkspace", bytes.fromhex("1A 00")),
                                  ("ExecuteWorkspace", bytes.fromhex("0A 00 12 02 1A 00"))]
    assert session.workspace_ref() == ""


@pytest.mark.parametrize("mode, field", [("open", "WorkspaceOpenResponse"), ("create", "WorkspaceCreateResponse")])
def test_reply_without_handle(service, mode, field):
    service.reply(lfield(2, lfield(1, "other")))
    with pytest.raises(k.KivError, match=f"^gRPC response missing required field {field}.handle$"):
        k.ServiceSession(endpoint=service.endpoint, workspace_ref="ws", mode=mode)


def test_error_status_fails_construction_without_second_request(service):
    service.status(5, "no such workspace")
    with pytest.raises(k.KivError) as info:
        k.ServiceSession(endpoint=service.endpoint, workspace_ref="ws")
    assert str(info.value).startswith(
        'gRPC service error: status: NotFound, message: "no such workspace", details: [], metadata: ')
    assert [method for method, _ in service.requests()] == ["OpenWorkspace"]


def test_reply_that_does_not_decode(service):
    service.reply(bytes.fromhex("08 01"))  # handle with the varint wire type
    with pytest.raises(k.KivError, match="^gRPC service error: status: Internal, message: "
                                         '"failed to decode Protobuf message: WorkspaceOpenResponse.handle: '):
        k.ServiceSession(endpoint=service.endpoint, workspace_ref="ws")


def test_endpoints(service):
    port = service.port
    for endpoint, text in [
        ("", "gRPC transport error: invalid URI"),
        ("http://", "gRPC transport error: invalid URI"),
        ("http://127.0.0.1:1", "gRPC transport error: transport error"),
        (f"127.0.0.1:{port}", "gRPC transport error: transport error"),
        ("/kiv", "gRPC transport error: transport error"),
        (f"https://127.0.0.1:{port}", "gRPC transport error: transport error"),
    ]:
        with pytest.raises(k.KivError) as info:
            k.ServiceSession(endpoint=endpoint, workspace_ref="ws")
        assert str(info.value) == text, endpoint
    assert service.requests() == []
    # A path in the endpoint is not used: the call goes to the fixed method path.
    spelled = f"http://127.0.0.1:{port}/some/prefix"
    session = connect(service, spelled)
    assert session.endpoint() == spelled
    assert [method for method, _ in service.requests()] == ["OpenWorkspace"]


def test_invalid_uri_is_reported_before_tls_files():
    with pytest.raises(k.KivError, match="^gRPC transport error: invalid URI$"):
        k.ServiceSession(endpoint="", workspace_ref="ws", tls_ca_cert="/no/such/ca.pem")


def test_argument_checks_come_first(monkeypatch):
    cases = [
        (dict(mode="Open"), TypeError, "unsupported mode 'Open', expected 'create' or 'open'"),
        (dict(mode="x", workspace_format="y"), TypeError, "unsupported mode 'x', expected 'create' or 'open'"),
        (dict(workspace_format="xml"), TypeError, "unsupported workspace_format 'xml', expected 'binary' or 'json'"),
        (dict(tls_domain_name="a"), TypeError, "tls_ca_cert is required when explicit TLS options are provided"),
        (dict(tls_ca_cert="a", tls_client_key="k"), TypeError,
         "tls_client_cert and tls_client_key must both be provided"),
        (dict(mode=None), TypeError, "argument 'mode': 'NoneType' object cannot be converted to 'PyString'"),
    ]
    monkeypatch.setenv("KIV_SERVICE_TLS_CA_CERT", "/no/such/ca.pem")
    for kwargs, error, text in cases:
        with pytest.raises(error) as info:
            k.ServiceSession(endpoint="", workspace_ref="ws", **kwargs)
        assert str(info.value) == text, kwargs


def test_environment_applies_only_without_tls_arguments(service, certs, monkeypatch):
    monkeypatch.setenv("KIV_SERVICE_TLS_CLIENT_CERT", "c.pem")
    with pytest.raises(k.KivError, match="^backend error: KIV_SERVICE_TLS_CLIENT_CERT and KIV_SERVICE_TLS_CLIENT_KEY "
                                         "must both be set when either is configured$"):
        k.ServiceSession(endpoint=service.endpoint, workspace_ref="ws")
    # A TLS argument wins: the inconsistent environment is not read; http stays clear text.
    session = connect(service, tls_ca_cert=certs["ca.pem"])
    assert session.endpoint() == service.endpoint
    monkeypatch.delenv("KIV_SERVICE_TLS_CLIENT_CERT")
    monkeypatch.setenv("KIV_SERVICE_TLS_CA_CERT", "/no/such/ca.pem")
    with pytest.raises(k.KivError, match="^failed to read TLS file '/no/such/ca.pem': "):
        k.ServiceSession(endpoint=service.endpoint, workspace_ref="ws")


def test_tls(tls_service, certs, tmp_path):
    ca = certs["ca.pem"]
    empty = tmp_path / "empty.pem"
    empty.write_text("")
    failing = [
        {},  # https without TLS settings
        {"tls_ca_cert": ca},  # the certificate names another server than "localhost"
        {"tls_ca_cert": str(empty), "tls_domain_name": DOMAIN},  # never the system's roots
        {"tls_ca_cert": certs["client.key"], "tls_domain_name": DOMAIN},  # no certificate in the CA file
        {"tls_ca_cert": ca, "tls_domain_name": DOMAIN, "tls_client_cert": certs["client.pem"],
         "tls_client_key": certs["client.pem"]},  # a key file without a key
    ]
    for kwargs in failing:
        with pytest.raises(k.KivError) as info:
            connect(tls_service, **kwargs)
        assert str(info.value) == "gRPC transport error: transport error", kwargs
    session = connect(tls_service, tls_ca_cert=ca, tls_domain_name=DOMAIN)
    assert [method for method, _ in tls_service.requests()] == ["OpenWorkspace"]
    tls_service.reply(runtime_reply(3, vfield(3, 1)))
    assert session.model_list() == []
    connect(tls_service, f"https://localhost:{tls_service.port}", tls_ca_cert=ca, tls_domain_name=DOMAIN)


def test_tls_from_environment(tls_service, certs, monkeypatch):
    monkeypatch.setenv("KIV_SERVICE_TLS_CA_CERT", certs["ca.pem"])
    monkeypatch.setenv("KIV_SERVICE_TLS_DOMAIN_NAME", DOMAIN)
    assert connect(tls_service).workspace_ref() == "ws"


def test_tls_path_with_nul_is_refused_before_connecting(tls_service, certs):
    with pytest.raises(k.KivError, match="^failed to read TLS file '.*': file name contained an unexpected NUL byte$"):
        connect(tls_service, tls_ca_cert=certs["ca.pem"] + "\0x", tls_domain_name=DOMAIN)
    assert tls_service.requests() == []


def test_mutual_tls(mtls_service, certs):
    with pytest.raises(k.KivError, match="^gRPC transport error: transport error$"):
        connect(mtls_service, tls_ca_cert=certs["ca.pem"], tls_domain_name=DOMAIN)
    session = connect(mtls_service, tls_ca_cert=certs["ca.pem"], tls_domain_name=DOMAIN,
                      tls_client_cert=certs["client.pem"], tls_client_key=certs["client.key"])
    assert session.workspace_ref() == "ws"


def test_reply_size_limit(service):
    session = connect(service)
    # A SchemaList reply padded with an unknown field to the exact size.
    body = runtime_reply(3, vfield(3, 1))
    for size, ok in [(4194304, True), (4194305, False)]:
        header = bytes([0x7A])  # field 15, length-delimited: skipped
        padding = size - len(body) - len(header) - 4
        service.reply(body + header + bytes([0x80 | (padding & 0x7F), 0x80 | ((padding >> 7) & 0x7F),
                                             0x80 | ((padding >> 14) & 0x7F), padding >> 21]) + bytes(padding))
        if ok:
            assert session.model_list() == []
        else:
            with pytest.raises(k.KivError) as info:
                session.model_list()
            assert str(info.value).startswith(
                'gRPC service error: status: OutOfRange, message: "Error, decoded message length too large: '
                'found 4194305 bytes, the limit is: 4194304 bytes"')


def test_ok_without_message_and_missing_response(service):
    session = connect(service)
    service.empty()
    with pytest.raises(k.KivError, match='^gRPC service error: status: Internal, message: "Missing response message."'):
        session.model_list()
    service.reply(b"")
    with pytest.raises(k.KivError, match="^gRPC response missing required field WorkspaceRuntimeResponse.response$"):
        session.model_list()


def test_restarted_service_is_reached_again(service):
    session = connect(service)
    service.restart()  # same port, new process
    service.reply(runtime_reply(3, vfield(3, 1)))
    service.reply(runtime_reply(3, vfield(3, 1)))
    try:
        first = session.model_list()
    except k.KivError as error:
        # The transport's reason varies ("Broken pipe", "Socket closed", "GOAWAY received").
        assert str(error).startswith('gRPC service error: status: Unavailable, message: "')
        first = None
    assert first in (None, [])
    assert session.model_list() == []
    assert all(method == "ExecuteWorkspace" for method, _ in service.requests())


def test_service_down_then_back(service):
    session = connect(service)
    port = service.port
    service.stop()
    with pytest.raises(k.KivError, match="^gRPC service error: "):
        session.model_list()
    service.port = port
    service.start()
    service.reply(runtime_reply(3, vfield(3, 1)))
    assert session.model_list() == []
