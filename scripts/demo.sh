#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DORL_BUILD_TESTS=ON
cmake --build build -j"$(nproc)" --target orlune_demo stream_demo sensor_sim
# A frame built, serialized, decoded back and summarised.
./build/tools/orlune_demo
# A simulated sensor on loopback multicast, received by a points client for a few seconds (C++).
./build/tools/stream_demo --seconds 3

python3 -m pip install -q --disable-pip-version-check --root-user-action=ignore --no-build-isolation .
# A synthetic frame from Python: its summary and the shapes of its arrays.
python3 tools/frame_demo.py
# The whole road from Python: simulated sensor on loopback multicast -> OrluneClient ->
# recorder (split files) -> OrlunePlayback.
ORL_SENSOR_SIM="$PWD/build/tools/sensor_sim" python3 tools/demo.py
