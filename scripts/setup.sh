#!/usr/bin/env bash
# Installs the dependencies, builds and installs _kivnative, then runs the demo.
set -euo pipefail
export PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1
cd "$(dirname "$0")/.."
scripts/deps.sh
python3 -m pip install -q --no-build-isolation .
python3 examples/quickstart.py
