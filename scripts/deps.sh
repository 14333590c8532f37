#!/usr/bin/env bash
# Installs what the build and the tests need, skipping whatever is already there.
# With --fuzz it also installs clang 16, its libFuzzer runtime and lld (for scripts/fuzz.sh).
set -euo pipefail
export PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1

apt_missing=()
apt_wanted=(g++ cmake ninja-build libgtest-dev libssl-dev libabsl-dev protobuf-compiler libprotobuf-dev pkg-config
            libgrpc++-dev)
if [ "${1:-}" = "--fuzz" ]; then
  apt_wanted+=(clang-16 libclang-rt-16-dev lld-16)
fi
for pkg in "${apt_wanted[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || apt_missing+=("$pkg")
done
if [ ${#apt_missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${apt_missing[@]}"
fi

pip_missing=()
python3 -c 'import scikit_build_core' 2>/dev/null || pip_missing+=("scikit-build-core>=0.10")
python3 -c 'import pytest' 2>/dev/null || pip_missing+=("pytest")
python3 -c 'import numpy' 2>/dev/null || pip_missing+=("numpy")
# The tests' stand-in workspace service.
python3 -c 'import grpc' 2>/dev/null || pip_missing+=("grpcio")
if [ ${#pip_missing[@]} -gt 0 ]; then
  python3 -m pip install -q "${pip_missing[@]}"
fi

# The Neo4j test server (tests/neo4j): with Java present, Maven fetches the embedded
# Neo4j from Maven Central (cached in ~/.m2) and builds the launcher with its classpath.
if command -v java >/dev/null 2>&1; then
  if ! command -v mvn >/dev/null 2>&1; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq maven
  fi
  launcher="$(dirname "$0")/../tests/neo4j"
  if [ ! -f "$launcher/target/classpath.txt" ] || [ "$launcher/pom.xml" -nt "$launcher/target/classpath.txt" ] ||
     [ -n "$(find "$launcher/src" -newer "$launcher/target/classpath.txt" -print -quit)" ]; then
    (cd "$launcher" && mvn -q -B compile dependency:build-classpath -Dmdep.outputFile=target/classpath.txt)
  fi
fi
