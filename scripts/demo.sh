#!/usr/bin/env bash
# Installs what is needed, builds the library and the demo programs once and runs the main job,
# in four parts, each under a heading. Arguments go to the last part, tools/demo.py (--out DIR
# keeps its recording).
set -euo pipefail
cd "$(dirname "$0")/.."

# heading <text>: the start of one part of the demo.
heading() {
  printf '\n=== %s\n' "$1"
}

# The set-up (scripts/setup.sh) and the build (build/venv) print little or nothing while they
# work. A first run of the demo on 8 cores, with the Debian packages there already, spent 35 s
# on them (more where pip downloads slowly), a run after that 2 s.
echo "Setting up and building: about 35 s the first time on 8 cores, a few seconds after."
bash scripts/setup.sh
source scripts/lib.sh

# One build: pip compiles the module and the demo programs in one CMake tree (build/venv) and
# installs the module into .venv.
install_module "$ORL_VENV_PYTHON" --config-settings=build.targets="orlune_api;orlune_demo;stream_demo;sensor_sim"
tools_dir=build/venv/tools

heading "1/4 C++: a frame built, serialized, decoded back and summarised"
"$tools_dir/orlune_demo"

heading "2/4 C++: a simulated sensor on loopback multicast, received by a points client"
"$tools_dir/stream_demo" --seconds 3

heading "3/4 Python: a synthetic frame, its summary and the shapes of its arrays"
"$ORL_VENV_PYTHON" tools/frame_demo.py

heading "4/4 Python: the whole road, sensor -> OrluneClient -> recorder -> OrlunePlayback"
ORL_SENSOR_SIM="$PWD/$tools_dir/sensor_sim" "$ORL_VENV_PYTHON" tools/demo.py "$@"
