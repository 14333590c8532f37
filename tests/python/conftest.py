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


# ----- the real Neo4j server that scripts/test.sh starts (scripts/neo4j_test_server.sh) -----

def pytest_configure(config):
    config.addinivalue_line("markers", "neo4j: needs the Neo4j test server started by scripts/test.sh")


@pytest.fixture(scope="session")
def neo4j_server():
    """Where the shared test server listens: (uri, user, password)."""
    import os

    uri = os.environ.get("KIV_NEO4J_URI")
    if not uri:
        reason = os.environ.get("KIV_NEO4J_SKIP")
        if reason:
            pytest.skip(reason)
        if os.environ.get("CI") == "true":
            pytest.fail("KIV_NEO4J_URI is not set: run the tests through scripts/test.sh")
        pytest.skip("KIV_NEO4J_URI is not set: scripts/test.sh starts the Neo4j test server")
    return uri, os.environ.get("KIV_NEO4J_USER", "neo4j"), os.environ["KIV_NEO4J_PASSWORD"]


@pytest.fixture
def neo4j(neo4j_server):
    """A Neo4jSession on an emptied database."""
    uri, user, password = neo4j_server
    s = k.Neo4jSession(uri=uri, user=user, password=password)
    s.execute_query("MATCH (n) DETACH DELETE n")
    return s
