import numpy as np
import pytest

import _kivnative as k

FIND_SIGNATURE = (
    "($self, model_name, filters=None, *, via=None, end_filters=None, edge_filters=None, "
    "return_=None, order=None, limit=None, offset=None)"
)
CAPABILITIES = [
    "graph", "workspace", "atomic_batch", "non_atomic_batch", "traversal", "explain_profile", "persistence",
]


def test_module_exports_and_exception_class():
    assert k.__all__ == ["KivError", "Session", "ServiceSession", "Neo4jSession"]
    assert k.__doc__ == ""
    assert k.KivError.__name__ == "PyKivError"
    assert k.KivError.__module__ == "_kivnative"
    assert issubclass(k.KivError, Exception)


@pytest.mark.parametrize(
    "cls, signature",
    [
        (k.Session, '(*, autocommit=False, autocommit_path=None, autocommit_format="json")'),
        (
            k.ServiceSession,
            '(*, endpoint, workspace_ref, mode="open", workspace_format="binary", tls_ca_cert=None, '
            "tls_domain_name=None, tls_client_cert=None, tls_client_key=None)",
        ),
        (k.Neo4jSession, "(*, uri, user, password)"),
    ],
)
def test_classes(cls, signature):
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == cls.__name__
    assert cls.__doc__ == ""
    assert cls.__text_signature__ == signature
    with pytest.raises(TypeError):
        type("X", (cls,), {})


def test_method_tables():
    assert k.Session.node_find.__text_signature__ == FIND_SIGNATURE
    assert k.Session.node_find.__doc__ is None
    assert k.Session.batch.__text_signature__ == '($self, ops, *, atomic=True, response="summary", allow_deletes=False)'
    assert k.Session.capabilities.__text_signature__ == "($self)"
    session_methods = [n for n in vars(k.Session) if not n.startswith("__")]
    assert len(session_methods) == 33  # 3 getters and 30 methods
    assert len([n for n in vars(k.ServiceSession) if not n.startswith("__")]) == 20
    assert len([n for n in vars(k.Neo4jSession) if not n.startswith("__")]) == 17
    with pytest.raises(AttributeError):
        k.Session().autocommit = True



# Every method's text signature, by name; the node find of Neo4jSession reads only a
# filters dict.
METHOD_SIGNATURES = {
    "batch": '($self, ops, *, atomic=True, response="summary", allow_deletes=False)',
    "edge_create": "($self, model_name, from_id, to_id, values=None)",
    "edge_delete": "($self, model_name, edge_id)",
    "edge_find": "($self, model_name, filters=None)",
    "edge_update": "($self, model_name, edge_id, values=None)",
    "execute_query": "($self, query_text, params=None)",
    "explain_edge_find": "($self, model_name, filters=None)",
    "explain_node_find": FIND_SIGNATURE,
    "export_json": "($self, path)",
    "import_json": "($self, path)",
    "link_create": "($self, name, from_model, to_model, id_field, fields)",
    "link_show": "($self, name)",
    "load_binary": "($self, path)",
    "load_json": "($self, path)",
    "model_create": "($self, name, id_field, fields)",
    "model_show": "($self, name)",
    "node_create": "($self, model_name, values=None)",
    "node_delete": "($self, model_name, node_id)",
    "node_find": FIND_SIGNATURE,
    "node_update": "($self, model_name, node_id, values=None)",
    "profile_edge_find": "($self, model_name, filters=None)",
    "profile_node_find": FIND_SIGNATURE,
    "save_binary": "($self, path)",
    "save_json": "($self, path)",
}
NO_ARGUMENT_METHODS = {
    "capabilities", "endpoint", "export_dict", "indexes", "link_list", "model_list", "node_id_type", "rel_id_type",
    "workspace_ref",
}


@pytest.mark.parametrize("cls", [k.Session, k.ServiceSession, k.Neo4jSession])
def test_every_method_signature(cls):
    methods = {n: m for n, m in vars(cls).items() if not n.startswith("__") and callable(m)}
    assert methods
    for name, method in methods.items():
        expected = "($self)" if name in NO_ARGUMENT_METHODS else METHOD_SIGNATURES[name]
        if cls is k.Neo4jSession and name == "node_find":
            expected = "($self, model_name, filters=None)"
        assert method.__text_signature__ == expected, name
        assert method.__doc__ is None, name


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: k.Session(1), "Session.__new__() takes 0 positional arguments but 1 was given"),
        (lambda s: k.Session(foo=1), "Session.__new__() got an unexpected keyword argument 'foo'"),
        (lambda s: k.Session(autocommit=False, foo=1), "Session.__new__() got an unexpected keyword argument 'foo'"),
        (
            lambda s: s.link_create("A"),
            "Session.link_create() missing 4 required positional arguments: "
            "'from_model', 'to_model', 'id_field', and 'fields'",
        ),
        (lambda s: s.model_show(), "Session.model_show() missing 1 required positional argument: 'name'"),
        (lambda s: s.node_delete(), "Session.node_delete() missing 2 required positional arguments: "
                                    "'model_name' and 'node_id'"),
        (lambda s: s.node_find("A", {}, 3), "Session.node_find() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda s: s.model_show("A", "B"), "Session.model_show() takes 1 positional arguments but 2 were given"),
        (lambda s: s.model_create("A", "id", [], name="B"), "Session.model_create() got multiple values for argument 'name'"),
        (lambda s: k.ServiceSession(), "ServiceSession.__new__() missing 2 required keyword arguments: "
                                       "'endpoint' and 'workspace_ref'"),
        (lambda s: k.Neo4jSession(uri="bolt://x"), "Neo4jSession.__new__() missing 2 required keyword arguments: "
                                                   "'user' and 'password'"),
        (lambda s: k.Session(autocommit=1), "argument 'autocommit': 'int' object cannot be converted to 'PyBool'"),
        (lambda s: k.Session(autocommit_format=None),
         "argument 'autocommit_format': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda s: s.model_show(5), "argument 'name': 'int' object cannot be converted to 'PyString'"),
        (lambda s: s.node_create("A", [1]), "argument 'values': 'list' object cannot be converted to 'PyDict'"),
        (lambda s: s.node_find("A", foo=1), "Session.node_find() got an unexpected keyword argument 'foo'"),
        (lambda s: s.node_find(filters={}), "Session.node_find() missing 1 required positional argument: 'model_name'"),
        (lambda s: s.node_find("A", **{"model_name": "B"}), "Session.node_find() got multiple values for argument "
                                                            "'model_name'"),
        (lambda s: s.node_find("A", {}, 3, limit=1), "Session.node_find() takes from 1 to 2 positional arguments "
                                                     "but 3 were given"),
        (lambda s: s.node_find("A", limit="x"), "argument 'limit': 'str' object cannot be interpreted as an integer"),
    ],
)
def test_binding_texts(call, message):
    with pytest.raises(TypeError) as info:
        call(k.Session())
    assert str(info.value) == message


def test_keyword_arguments_bind_as_positional_ones():
    s = k.Session()
    s.model_create("P", "pid", [{"name": "name", "type": "string", "required": True}])
    node = s.node_create("P", {"name": "a"})
    for call in (
        lambda: s.node_find("P", {"id": node["id"]}),
        lambda: s.node_find(model_name="P", filters={"id": node["id"]}),
        lambda: s.node_find(filters={"id": node["id"]}, model_name="P"),
        lambda: s.node_find("P", **{"filters": {"id": node["id"]}, "limit": None}),
    ):
        assert call() == [node]
    assert s.model_show(name="P") == s.model_show("P")


def test_session_construction_and_getters():
    s = k.Session()
    assert (s.autocommit, s.autocommit_path, s.autocommit_format) == (False, None, None)
    k.Session(autocommit_path=None)
    s = k.Session(autocommit=False, autocommit_path="/nowhere", autocommit_format="xml")
    assert (s.autocommit, s.autocommit_path, s.autocommit_format) == (False, None, None)
    k.Session(autocommit=np.bool_(False))
    with pytest.raises(TypeError, match="^autocommit_path is required when autocommit is enabled$"):
        k.Session(autocommit=True, autocommit_format="xml")
    with pytest.raises(TypeError, match="^autocommit_format must be 'json' or 'binary'$"):
        k.Session(autocommit=True, autocommit_path="x", autocommit_format="JSON")
    with pytest.raises(TypeError, match="^argument 'autocommit_path': 'PosixPath' object cannot be converted"):
        import pathlib
        k.Session(autocommit=True, autocommit_path=pathlib.Path("x"))


def test_id_types_and_capabilities():
    s = k.Session()
    assert s.node_id_type() == "int" and s.rel_id_type() == "int"
    caps = s.capabilities()
    assert caps == CAPABILITIES
    caps.append("extra")
    caps[0] = "changed"
    assert s.capabilities() == CAPABILITIES


def test_reentrant_call_during_exclusive_borrow_is_refused():
    s = k.Session()
    seen = []

    class Sneaky:
        def __index__(self):
            try:
                s.model_list()
            except RuntimeError as error:
                seen.append(str(error))
            return 7

    with pytest.raises(k.KivError):
        s.node_update("Person", Sneaky())  # the body is refused later; the id is converted first
    assert seen == ["Already mutably borrowed"]
    assert s.model_list() == []  # the borrow was released

    seen.clear()

    def fields():
        try:
            s.model_create("B", "key", [])
        except RuntimeError as error:
            seen.append(str(error))
        yield {"name": "a", "type": "int", "required": True}

    s.model_create("A", "key", fields())
    assert seen == ["Already borrowed"]
    assert [m["name"] for m in s.model_list()] == ["A"]


def test_keyboard_interrupt_while_reading_a_value_propagates():
    class Interrupting:
        def __index__(self):
            raise KeyboardInterrupt

    class Failing:
        def __index__(self):
            raise ValueError("ignored")

    s = k.Session()
    with pytest.raises(KeyboardInterrupt):
        s.node_update("Person", Interrupting())
    with pytest.raises(TypeError, match="^graph values must be str, int, float, or bool$"):
        s.node_update("Person", Failing())
    assert s.model_list() == []


def test_boolean_parameters_and_exceptions_outside_exception():
    class Meta(type):
        def __getattribute__(cls, name):
            if name == "__module__":
                raise KeyboardInterrupt
            return super().__getattribute__(name)

    class Odd(metaclass=Meta):
        pass

    with pytest.raises(KeyboardInterrupt):
        k.Session(autocommit=Odd())
    numpy_like = type("bool_", (), {"__module__": "numpy"})
    with pytest.raises(TypeError) as info:
        k.Session(autocommit=numpy_like())
    assert str(info.value) == "argument 'autocommit': object of type 'bool_' does not define a '__bool__' conversion"
    assert k.Session(autocommit=np.bool_(False)).autocommit is False
