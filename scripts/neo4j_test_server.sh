# Starts one real Neo4j server for a test run; sourced by scripts/test.sh, which calls
# neo4j_test_server_start (the server starts in the background) and later
# neo4j_test_server_wait (ready, or a clear reason why not).
#
# The server is the small Java launcher under tests/neo4j (an embedded Neo4j 5 community
# DBMS from Maven Central, built by scripts/deps.sh). It listens for Bolt on a free
# loopback port, keeps its data in a temporary folder, and its "neo4j" user gets a fresh
# test password. The tests find it through KIV_NEO4J_URI, KIV_NEO4J_USER and
# KIV_NEO4J_PASSWORD; a machine without Java sets KIV_NEO4J_SKIP to the reason instead.
# In CI (CI=true) a server that fails to start fails the run. The server is stopped when
# the sourcing shell exits.

neo4j_test_server_stop() {
  if [ -n "${KIV_NEO4J_SERVER_PID:-}" ]; then
    kill "$KIV_NEO4J_SERVER_PID" 2>/dev/null || true
    wait "$KIV_NEO4J_SERVER_PID" 2>/dev/null || true
    KIV_NEO4J_SERVER_PID=
  fi
  if [ -n "${KIV_NEO4J_SERVER_DIR:-}" ]; then
    rm -rf "$KIV_NEO4J_SERVER_DIR"
    KIV_NEO4J_SERVER_DIR=
  fi
}

neo4j_test_server_fail() {
  echo "Neo4j test server: $1" >&2
  if [ "${CI:-}" = "true" ]; then
    neo4j_test_server_stop
    exit 1
  fi
  export KIV_NEO4J_SKIP="the Neo4j test server did not start: $1"
}

neo4j_test_server_start() {
  local launcher=tests/neo4j
  # A server that a calling script started (and exported, see neo4j_test_server_share)
  # serves this run too; the caller stops it.
  if [ -n "${KIV_NEO4J_SERVER_PID:-}" ] && kill -0 "$KIV_NEO4J_SERVER_PID" 2>/dev/null; then
    return 0
  fi
  if ! command -v java >/dev/null 2>&1; then
    export KIV_NEO4J_SKIP="Java is not installed, so no Neo4j test server can run"
    echo "Neo4j test server: skipped: $KIV_NEO4J_SKIP" >&2
    return 0
  fi
  if [ ! -f "$launcher/target/classpath.txt" ] || [ ! -d "$launcher/target/classes" ]; then
    neo4j_test_server_fail "the launcher is not built (run scripts/deps.sh)"
    return 0
  fi
  local port
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  KIV_NEO4J_SERVER_DIR=$(mktemp -d)
  local password="kiv-$(python3 -c 'import secrets; print(secrets.token_hex(12))')"
  trap neo4j_test_server_stop EXIT
  # The password travels in the environment, not on the command line.
  KIV_TEST_SERVER_PASSWORD="$password" java -Xmx512m -XX:+UseSerialGC \
    -cp "$launcher/target/classes:$(cat "$launcher/target/classpath.txt")" kiv.testserver.TestServer \
    "$KIV_NEO4J_SERVER_DIR/data" "$port" >"$KIV_NEO4J_SERVER_DIR/server.log" 2>&1 &
  KIV_NEO4J_SERVER_PID=$!
  KIV_NEO4J_SERVER_PORT=$port
  KIV_NEO4J_SERVER_PASSWORD=$password
}

# Waits until the server started by neo4j_test_server_start accepts Bolt, then exports
# where the tests find it.
neo4j_test_server_wait() {
  [ -n "${KIV_NEO4J_SERVER_PID:-}" ] || return 0
  local waited=0
  until grep -q '^READY$' "$KIV_NEO4J_SERVER_DIR/server.log" 2>/dev/null; do
    if ! kill -0 "$KIV_NEO4J_SERVER_PID" 2>/dev/null; then
      tail -n 20 "$KIV_NEO4J_SERVER_DIR/server.log" >&2 || true
      neo4j_test_server_fail "the server process ended during its start"
      return 0
    fi
    if [ "$waited" -ge 180 ]; then
      neo4j_test_server_fail "the server was not ready after 180 s"
      return 0
    fi
    sleep 1
    waited=$((waited + 1))
  done
  export KIV_NEO4J_URI="bolt://127.0.0.1:$KIV_NEO4J_SERVER_PORT" KIV_NEO4J_USER=neo4j
  export KIV_NEO4J_PASSWORD="$KIV_NEO4J_SERVER_PASSWORD"
  unset KIV_NEO4J_SKIP
  echo "Neo4j test server: ready on 127.0.0.1:$KIV_NEO4J_SERVER_PORT" >&2
}

# Hands the server started here to the scripts this shell runs: their
# neo4j_test_server_start uses it instead of starting one of their own.
neo4j_test_server_share() {
  export KIV_NEO4J_SERVER_PID KIV_NEO4J_SERVER_DIR KIV_NEO4J_SERVER_PORT KIV_NEO4J_SERVER_PASSWORD
}
