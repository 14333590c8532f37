#!/usr/bin/env bash
# Builds and runs the whole test suite: the engine's C++ tests, then the module's Python tests.
# One CMake build serves both: pip builds the module with the C++ tests switched on, in a
# build folder of its own that CTest then runs.
set -euo pipefail
export PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1
cd "$(dirname "$0")/.."
scripts/deps.sh

build_dir=build/suite
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) python3 -m pip install -q --no-build-isolation \
  -C build-dir="$build_dir" -C cmake.define.KIV_BUILD_TESTS=ON .
ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure
python3 -m pytest -q tests/python
