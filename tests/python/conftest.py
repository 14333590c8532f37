import pytest

import _kivnative as k


@pytest.fixture
def graph():
    """Person (age Int required, name String), City (name), Lives (Person -> City, since Int)."""
    s = k.Session()
    s.model_create("Person", "pid", [
        {"name": "age", "type": "int", "required": True},
        {"name": "name", "type": "string", "required": False},
    ])
    s.model_create("City", "cid", [{"name": "name", "type": "string", "required": True}])
    s.link_create("Lives", "Person", "City", "lid", [{"name": "since", "type": "int", "required": False}])
    return s
