#!/usr/bin/env bash
# Builds and runs the whole test suite: the engine's C++ tests, then the module's Python tests.
# One CMake build serves both: pip builds the module with the C++ tests switched on, in a
# build folder of its own that CTest then runs.
#
# scripts/test.sh --sanitize builds the engine, the C++ tests and the module under
# AddressSanitizer and UndefinedBehaviorSanitizer in build/sanitize (any report fails the
# run) and runs both suites there: the Python tests import that build's module through
# PYTHONPATH, with the sanitizer runtime preloaded into the interpreter and leak
# detection off (the interpreter keeps its memory until exit). Nothing is installed.
set -euo pipefail
export PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1
cd "$(dirname "$0")/.."
scripts/deps.sh

# One real Neo4j server serves the Neo4j tests of both suites; it starts while the build
# runs and stops when this script ends.
. scripts/neo4j_test_server.sh
neo4j_test_server_start

if [ "${1:-}" = "--sanitize" ]; then
  build_dir=build/sanitize
  flags="-fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DPython_EXECUTABLE="$(command -v python3)" -DKIV_BUILD_TESTS=ON >/dev/null
  cmake --build "$build_dir" -j "$(nproc)"
  neo4j_test_server_wait
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure
  module_dir=$(realpath "$build_dir")
  export PYTHONPATH="$module_dir" LD_PRELOAD="$(g++ -print-file-name=libasan.so)" ASAN_OPTIONS=detect_leaks=0
  # The suite must run against this build's module, not an installed one.
  python3 -c "import os, sys, _kivnative; sys.exit(os.path.dirname(_kivnative.__file__) != sys.argv[1])" "$module_dir"
  python3 -m pytest -q tests/python
  exit 0
fi

build_dir=build/suite
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) python3 -m pip install -q --no-build-isolation \
  -C build-dir="$build_dir" -C cmake.define.KIV_BUILD_TESTS=ON .
neo4j_test_server_wait
ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure
python3 -m pytest -q tests/python
