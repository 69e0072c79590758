#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DORL_BUILD_TESTS=ON
cmake --build build -j"$(nproc)" --target orlune_demo stream_demo
./build/tools/orlune_demo
# A simulated sensor on loopback multicast, received by a points client for a few seconds.
./build/tools/stream_demo --seconds 3
