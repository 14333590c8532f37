#!/usr/bin/env bash
# Builds and runs the whole test suite: the engine's C++ tests, then the module's Python tests.
set -euo pipefail
export PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
cmake -S . -B build/cpp -G Ninja -DKIV_BUILD_TESTS=ON -DKIV_BUILD_MODULE=OFF >/dev/null
cmake --build build/cpp -j "$jobs"
ctest --test-dir build/cpp -j "$jobs" --output-on-failure

python3 -m pip install -q --no-build-isolation .
python3 -m pytest -q tests/python
