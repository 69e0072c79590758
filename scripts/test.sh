#!/usr/bin/env bash
# Installs what is needed, builds everything with warnings as errors and runs every test, in
# stages, each timed:
#   C++ and C tests   CTest over the tests of every module and of the C interface; the check
#                     that the checked-in type stubs are current
#   wheel             the wheel built and its file list shown, installed into .venv, its stubs
#                     checked against the installed module with mypy's stubtest
#   Python            the Python test suite with every CPython 3.9-3.14 there is
#   ASan+UBSan        a sanitized build: the C++ and C tests and the Python suite
#   TSan              a sanitized build: the tests of the threaded and socket code
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS

stage_times=()
# stage <name> <command>...: runs the command as one stage of the run and notes its time.
stage() {
  local name=$1 begun=$SECONDS
  shift
  echo "=== $name"
  "$@"
  stage_times+=("$(printf '%-18s %5d s' "$name" $((SECONDS - begun)))")
}

cxx_and_c_tests() {
  configure_main_build
  "$ORL_CMAKE" --build build -j"$(nproc)"
  "$ORL_CTEST" --test-dir build --output-on-failure -j"$(nproc)"
  # The checked-in type stubs must be what the library's type-stub records generate.
  local suffix
  suffix=$("$ORL_VENV_PYTHON" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
  "$ORL_VENV_PYTHON" tools/stubgen.py "build/orlune_api$suffix" --check python/orlune_api.pyi
}

wheel() {
  rm -rf build/dist
  "$ORL_VENV_PYTHON" -m pip wheel -q --disable-pip-version-check --no-deps -w build/dist \
    "${ORL_PIP_BUILD[@]}" .
  "$ORL_VENV_PYTHON" -m zipfile -l build/dist/orlune_api-*.whl
  pip_install "$ORL_VENV_PYTHON" --no-deps --force-reinstall build/dist/orlune_api-*.whl
  "$ORL_VENV_PYTHON" -m mypy.stubtest orlune_api --allowlist tools/stubtest_allowlist.txt
}

stage "setup" bash scripts/setup.sh
source scripts/lib.sh
stage "C++ and C tests" cxx_and_c_tests
stage "wheel" wheel
stage "Python" bash scripts/python_versions.sh
stage "ASan+UBSan" bash scripts/sanitize.sh address
stage "TSan" bash scripts/sanitize.sh thread

printf '%s\n' "=== stage times" "${stage_times[@]}" \
  "$(printf '%-18s %5d s' total $((SECONDS - start)))"
