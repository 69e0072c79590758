#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DORL_BUILD_TESTS=ON
cmake --build build -j"$(nproc)" --target orlune_demo sensor_sim
./build/tools/orlune_demo

python3 -m pip install -q --disable-pip-version-check --no-build-isolation .
# A synthetic frame from Python: its summary and the shapes of its arrays.
python3 tools/frame_demo.py
# The whole road from Python: simulated sensor on loopback multicast -> OrluneClient ->
# recorder (split files) -> OrlunePlayback.
ORL_SENSOR_SIM="$PWD/build/tools/sensor_sim" python3 tools/demo.py
