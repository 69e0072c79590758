#!/usr/bin/env bash
# Runs the Python test suite with every CPython 3.9-3.14 the machine has, each in a virtual
# environment of its own with its own NumPy and pytest:
#   - the version of .venv there, against the module installed in it;
#   - every other version (from pyenv's versions, or python3.X on PATH) in .venv-py3.X, against
#     the module built for it in the main build tree. Only the module's Python-facing sources
#     depend on the interpreter, so the tree is reconfigured for one interpreter after another
#     and the rest is compiled once; at the end it is configured for .venv again.
# One environment has NumPy 1.26 instead of NumPy 2: the first other version that NumPy 1.26
# supports (3.9-3.12), or else .venv-numpy1 beside .venv. A version the machine lacks is
# reported as skipped. Run by scripts/test.sh after it has installed the module into .venv.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

describe() {  # describe <python>: its version and its NumPy's
  "$1" -c 'import platform, numpy; print(f"{platform.python_version()}, NumPy {numpy.__version__}")'
}

summary=()

# test_built_module <env dir> <interpreter> <NumPy requirement>: the suite in <env dir>, made
# from <interpreter>, against the module of the main build tree.
test_built_module() {
  local env=$1 python
  ensure_venv "$env" "$2"
  python="$PWD/$env/bin/python"
  pip_install "$python" "$3" "pytest>=7"
  configure_main_build -DPython_EXECUTABLE="$python" >/dev/null
  "$ORL_CMAKE" --build build -j"$(nproc)" --target orlune_api sensor_sim
  PYTHONPATH="$PWD/build" run_python_tests "$python"
  summary+=("$(printf '%-5s passed: %s (%s, module of build/)' "$version" "$(describe "$python")" "$env")")
}

"$ORL_VENV_PYTHON" -c 'import orlune_api' 2>/dev/null || install_module "$ORL_VENV_PYTHON"
venv_version=$("$ORL_VENV_PYTHON" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
numpy1_env=""
for minor in 9 10 11 12 13 14; do
  version=3.$minor
  echo "--- CPython $version"
  if [ "$version" = "$venv_version" ]; then
    run_python_tests "$ORL_VENV_PYTHON"
    summary+=("$(printf '%-5s passed: %s (.venv, installed module)' "$version" "$(describe "$ORL_VENV_PYTHON")")")
    continue
  fi
  if ! python=$(find_python "$version"); then
    echo "skipped: no CPython $version found"
    summary+=("$(printf '%-5s skipped: no interpreter found' "$version")")
    continue
  fi
  numpy="numpy>=2"
  if [ -z "$numpy1_env" ] && [ "$minor" -le 12 ]; then
    numpy="numpy>=1.26,<2"
    numpy1_env=.venv-py$version
  fi
  test_built_module ".venv-py$version" "$python" "$numpy"
done
if [ -z "$numpy1_env" ]; then
  version=$venv_version
  echo "--- CPython $version with NumPy 1.26"
  if [ "${version#3.}" -le 12 ]; then
    test_built_module .venv-numpy1 "$ORL_VENV_PYTHON" "numpy>=1.26,<2"
  else
    echo "skipped: NumPy 1.26 needs CPython 3.9-3.12"
    summary+=("NumPy 1.26 skipped: no CPython 3.9-3.12 found")
  fi
fi
configure_main_build >/dev/null

printf '%s\n' "--- Python test suite per CPython" "${summary[@]}"
