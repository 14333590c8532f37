#!/usr/bin/env bash
# Installs what the build and the tests need, skipping whatever is already there.
set -euo pipefail
export PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1

apt_missing=()
for pkg in g++ cmake ninja-build libgtest-dev protobuf-compiler libprotobuf-dev libssl-dev pkg-config libgrpc++-dev; do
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
