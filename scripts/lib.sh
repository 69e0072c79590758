# Shell functions shared by the scripts; sourced from the top of the repository, never run.
#
# The project's Python packages live in virtual environments of its own: .venv for the build,
# the demo and the tests, .venv-py3.X for the other CPython versions the tests cover. The
# scripts call each environment's interpreter by its path, so they behave the same whether
# `python3` is the system's (externally managed), pyenv's or conda's.
#
# CMake is the distribution's, /usr/bin/cmake (Debian's package cmake; Debian 12 has 3.25),
# also when another cmake comes first on PATH. Only where the distribution's is older than the
# build needs (cmake_minimum_required in CMakeLists.txt) does scripts/setup.sh install one from
# PyPI into .venv, and the scripts use that one. pip's builds of the module use the same CMake:
# CMAKE_EXECUTABLE names it to scikit-build-core.

ORL_VENV_PYTHON="$PWD/.venv/bin/python"
ORL_DIST_CMAKE=/usr/bin/cmake
ORL_CMAKE_MINIMUM=$(sed -n 's/^cmake_minimum_required(VERSION \([0-9.]*\)).*/\1/p' CMakeLists.txt)

# cmake_is_new_enough <cmake>: whether that CMake runs and is ORL_CMAKE_MINIMUM or newer.
cmake_is_new_enough() {
  local version oldest
  version=$("$1" --version 2>/dev/null | sed -n '1s/^cmake version \([0-9.]*\).*/\1/p')
  [ -n "$version" ] || return 1
  oldest=$(printf '%s\n' "$ORL_CMAKE_MINIMUM" "$version" | sort -V | sed -n 1p)
  [ "$oldest" = "$ORL_CMAKE_MINIMUM" ]
}

if cmake_is_new_enough "$ORL_DIST_CMAKE"; then
  ORL_CMAKE=$ORL_DIST_CMAKE
  ORL_CTEST=${ORL_DIST_CMAKE%cmake}ctest
else
  ORL_CMAKE="$PWD/.venv/bin/cmake"
  ORL_CTEST="$PWD/.venv/bin/ctest"
fi
export CMAKE_EXECUTABLE=$ORL_CMAKE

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

# find_python <3.X>: prints an interpreter of that version that holds the interpreter lock
# (the module is not built for free-threaded interpreters); fails if there is none.
find_python() {
  local candidate
  for candidate in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$1".*/bin/python"$1" \
                   "$(command -v "python$1" || true)"; do
    [ -x "$candidate" ] || continue
    if "$candidate" -c "import sys, sysconfig
sys.exit('%d.%d' % sys.version_info[:2] != '$1' or bool(sysconfig.get_config_var('Py_GIL_DISABLED')))" \
        2>/dev/null; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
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
# arguments name another one. The tree goes from one interpreter to another
# (scripts/python_versions.sh), and the FindPython of Debian 12's CMake keeps the headers and
# libpython of the one before in its cache: they are dropped (-U), and found again.
configure_main_build() {
  "$ORL_CMAKE" -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORL_WERROR=ON \
        -DORL_BUILD_TESTS=ON -U '_Python_*' -DPython_EXECUTABLE="$ORL_VENV_PYTHON" "$@"
}

# run_python_tests <python> [pytest arguments]...: the Python test suite with the simulated
# sensor of the main build, or of the tree that ORL_SENSOR_SIM names.
run_python_tests() {
  local python=$1
  shift
  ORL_SENSOR_SIM="${ORL_SENSOR_SIM:-$PWD/build/tools/sensor_sim}" \
    "$python" -m pytest -q -p no:cacheprovider "$@" tests/python
}
