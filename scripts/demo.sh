#!/usr/bin/env bash
# Installs what is needed, builds the library and the demo programs once and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/lib.sh

# One build: pip compiles the module and the demo programs in one CMake tree (build/venv) and
# installs the module into .venv.
install_module "$ORL_VENV_PYTHON" --config-settings=build.targets="orlune_api;orlune_demo;stream_demo;sensor_sim"
tools_dir=build/venv/tools
# A frame built, serialized, decoded back and summarised.
"$tools_dir/orlune_demo"
# A simulated sensor on loopback multicast, received by a points client for a few seconds (C++).
"$tools_dir/stream_demo" --seconds 3

# A synthetic frame from Python: its summary and the shapes of its arrays.
"$ORL_VENV_PYTHON" tools/frame_demo.py
# The whole road from Python: simulated sensor on loopback multicast -> OrluneClient ->
# recorder (split files) -> OrlunePlayback.
ORL_SENSOR_SIM="$PWD/$tools_dir/sensor_sim" "$ORL_VENV_PYTHON" tools/demo.py
