#!/usr/bin/env bash
# Installs, on top of scripts/setup.sh, what the fuzz targets (clang with libFuzzer and its
# sanitizer runtime) and the benchmarks (Google Benchmark) need. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/lib.sh

apt_install clang libbenchmark-dev
# libFuzzer and clang's sanitizer runtimes ship in a package named after clang's major version.
clang_major=$(clang -dumpversion | cut -d. -f1)
apt_install "libclang-rt-$clang_major-dev"
