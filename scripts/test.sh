#!/usr/bin/env bash
# Builds and runs the whole test suite: the engine's C++ tests, then the module's Python tests.
# One CMake build serves both: pip builds the module with the C++ tests switched on, in a
# build folder of its own that CTest then runs.
set -euo pipefail
export PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1
cd "$(dirname "$0")/.."
scripts/deps.sh

# One real Neo4j server serves the Neo4j tests of both suites; it starts while the build
# runs and stops when this script ends.
. scripts/neo4j_test_server.sh
neo4j_test_server_start

build_dir=build/suite
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) python3 -m pip install -q --no-build-isolation \
  -C build-dir="$build_dir" -C cmake.define.KIV_BUILD_TESTS=ON .
neo4j_test_server_wait
ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure
python3 -m pytest -q tests/python
