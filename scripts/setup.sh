#!/usr/bin/env bash
# Installs the dependencies, builds and installs _kivnative, then runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
python3 -m pip install -q --no-build-isolation .
python3 examples/quickstart.py
