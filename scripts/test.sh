#!/usr/bin/env bash
# Installs what is needed, builds everything with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DORL_WERROR=ON -DORL_BUILD_TESTS=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"

# The checked-in type stubs must be what the library's type-stub records generate.
library=$(ls build/orlune_api*.so | head -n 1)
python3 tools/stubgen.py "$library" --check python/orlune_api.pyi

if [ -d tests/python ] && ls tests/python/test_*.py >/dev/null 2>&1; then
  python3 -m pip install -q --disable-pip-version-check --root-user-action=ignore --no-build-isolation .
  export ORL_SENSOR_SIM="$PWD/build/tools/sensor_sim"
  python3 -m pytest -q tests/python
  # The stubs agree with the installed module.
  MYPYPATH=python python3 -m mypy.stubtest orlune_api --allowlist tools/stubtest_allowlist.txt

  # The same tests against NumPy 1.x, whose array API lives under numpy.core.
  venv=.venv-numpy1
  [ -x "$venv/bin/python" ] || python3 -m venv --system-site-packages "$venv"
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --root-user-action=ignore "numpy>=1.26,<2"
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --root-user-action=ignore --no-build-isolation .
  "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python
fi
