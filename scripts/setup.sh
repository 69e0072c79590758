#!/usr/bin/env bash
# Installs everything the build, the tests and the tools need. Safe to run again:
# packages already present are left alone.
set -euo pipefail

apt_packages=(
  build-essential cmake ninja-build pkg-config
  capnproto libcapnp-dev
  libasio-dev libfmt-dev libre2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  iproute2 util-linux
)

missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

python3 -m pip install -q --disable-pip-version-check --root-user-action=ignore \
  "numpy>=2" "pytest>=7" "scikit-build-core>=0.10" "mypy>=1.10"
