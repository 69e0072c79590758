# Shell functions shared by the scripts; sourced from the top of the repository, never run.
#
# The project's Python packages live in virtual environments of its own: .venv for the build,
# the demo and the tests, .venv-py3.X for the other CPython versions the tests cover. The
# scripts call each environment's interpreter by its path, so they behave the same whether
# `python3` is the system's (externally managed), pyenv's or conda's. CMake comes from .venv
# too: the build needs 3.30 or newer, which not every distribution has (Debian 12 has 3.25).

ORL_VENV_PYTHON="$PWD/.venv/bin/python"
ORL_CMAKE="$PWD/.venv/bin/cmake"
ORL_CTEST="$PWD/.venv/bin/ctest"

# apt_install <package>...: installs the Debian packages that are not installed yet.
apt_install() {
  local missing=() p sudo=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# ensure_venv <dir> <interpreter>: a working virtual environment at <dir>, made from
# <interpreter> unless one is there already.
ensure_venv() {
  "$1/bin/python" -c '' 2>/dev/null || "$2" -m venv --clear "$1"
}

# pip_install <python> <pip install arguments>...
pip_install() {
  local python=$1
  shift
  "$python" -m pip install -q --disable-pip-version-check "$@"
}

# What pip needs to build the module from this tree: the build dependencies of the
# environment it runs in, and one CMake tree, build/venv, kept between runs so that the next
# build compiles only what changed.
ORL_PIP_BUILD=(--no-build-isolation --config-settings=build-dir=build/venv)

# install_module <python> [pip install arguments]...: builds the module and installs it into
# <python>'s environment.
install_module() {
  local python=$1
  shift
  pip_install "$python" "${ORL_PIP_BUILD[@]}" "$@" .
}

# configure_main_build [cmake arguments]...: the build tree of the tests (build/), optimised
# with debugging information, with warnings as errors, for the interpreter of .venv unless the
# arguments name another one.
configure_main_build() {
  "$ORL_CMAKE" -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORL_WERROR=ON \
        -DORL_BUILD_TESTS=ON -DPython_EXECUTABLE="$ORL_VENV_PYTHON" "$@"
}

# run_python_tests <python> [pytest arguments]...: the Python test suite with the simulated
# sensor of the main build, or of the tree that ORL_SENSOR_SIM names.
run_python_tests() {
  local python=$1
  shift
  ORL_SENSOR_SIM="${ORL_SENSOR_SIM:-$PWD/build/tools/sensor_sim}" \
    "$python" -m pytest -q -p no:cacheprovider "$@" tests/python
}
