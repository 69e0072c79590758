#!/usr/bin/env bash
# Builds the library for every CPython 3.9-3.14 interpreter given (default: those pyenv has)
# with warnings as errors and runs tools/python_smoke.py with each. By hand; not part of CI.
#   tools/python_versions.sh [/path/to/python3.X ...]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  set -- $(ls -d "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.{9,10,11,12,13,14}*/bin/python 2>/dev/null || true)
fi
for python in "$@"; do
  version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  dir="build-py$version"
  cmake -S . -B "$dir" -G Ninja -DORL_WERROR=ON -DORL_BUILD_TESTS=OFF \
        -DPython_EXECUTABLE="$python" >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target orlune_api >/dev/null
  (cd "$dir" && PYTHONPATH=. "$python" "$OLDPWD/tools/python_smoke.py" >/dev/null) \
    && echo "$version: ok" || { echo "$version: FAILED"; exit 1; }
done
