#!/usr/bin/env bash
# Installs what the build, the tests and the demo need: Debian packages with apt-get, and the
# Python packages with pip into the project's virtual environment .venv, made from the python3
# first on PATH (a system interpreter that is externally managed is never installed into).
# Safe to run again: what is present is left alone. The fuzz targets and the benchmarks need
# more: scripts/setup_fuzz_bench.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

apt_install \
  build-essential cmake ninja-build pkg-config \
  capnproto libcapnp-dev \
  libasio-dev libfmt-dev libre2-dev \
  libgtest-dev libgmock-dev \
  python3-dev python3-venv \
  iproute2 util-linux

ensure_venv .venv python3
pip_install "$ORL_VENV_PYTHON" "numpy>=2" "pytest>=7" "scikit-build-core>=0.10" "mypy>=1.10"
# The distribution's CMake builds everything where it is new enough (scripts/lib.sh).
if ! cmake_is_new_enough "$ORL_DIST_CMAKE"; then
  pip_install "$ORL_VENV_PYTHON" "cmake>=$ORL_CMAKE_MINIMUM"
fi
