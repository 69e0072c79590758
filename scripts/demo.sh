#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DORL_BUILD_TESTS=ON
cmake --build build -j"$(nproc)" --target orlune_demo orlune_api
./build/tools/orlune_demo
# The same from Python, through the module just built.
PYTHONPATH=build python3 tools/demo.py
