#!/usr/bin/env bash
# Installs what is needed, builds everything with warnings as errors and runs every test, in
# stages, each timed:
#   C++ and C tests   CTest over the tests of every module and of the C interface; the check
#                     that the checked-in type stubs are current
#   wheel             the wheel built and its file list shown, installed into .venv, its stubs
#                     checked against the installed module with mypy's stubtest
#   C package         the library built as the README's "C" section says, with the
#                     distribution's CMake, and installed into a temporary prefix; C and C++
#                     programs of projects of their own built and run against it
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

# The README's commands with the distribution's CMake (a plain configure: Release, no tests;
# a parallel build; a stripped installation), into a temporary prefix. Against that:
#   tests/consumer/c     a C project with nothing but find_package(orlune_api) and the imported
#                        target: records a frame, plays it back and writes it out. Its
#                        CMakeLists.txt, like the C++ one, is the README's, byte for byte
#                        (tests/python/test_readme.py)
#   the same project without cmake_minimum_required, hence with CMake's oldest policies:
#                        configures, builds and runs all the same (the package sets its own)
#   capnp decode         that frame, with the installed schema
#   tests/consumer/cpp   a C++ project that compiles the installed schema and decodes the
#                        recording's frames
#   the C project for a Python of another version (if the machine has one): stops at
#   configure with the package's reason.
c_package() (
  local cmake=$ORL_DIST_CMAKE tmp prefix version other="" v decoded reason
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  prefix=$tmp/prefix
  "$cmake" -S . -B build/package >/dev/null
  "$cmake" --build build/package --parallel "$(nproc)"
  "$cmake" --install build/package --prefix "$prefix" --strip
  "$cmake" --version | sed -n 1p
  ls -l "$prefix"/lib/orlune_api.*

  "$cmake" -S tests/consumer/c -B "$tmp/c" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  "$cmake" --build "$tmp/c"
  mkdir "$tmp/run"
  "$tmp/c/orlune_consumer" "$tmp/run"

  # A copy laid out as in the tree (consumer.c includes the C tests' frame), its CMakeLists.txt
  # without the cmake_minimum_required line.
  mkdir -p "$tmp/unset/consumer/c" "$tmp/unset/c" "$tmp/run-unset"
  cp tests/consumer/c/consumer.c "$tmp/unset/consumer/c/"
  cp tests/c/three_point_frame.h "$tmp/unset/c/"
  sed '/^cmake_minimum_required(/d' tests/consumer/c/CMakeLists.txt \
    >"$tmp/unset/consumer/c/CMakeLists.txt"
  if ! "$cmake" -S "$tmp/unset/consumer/c" -B "$tmp/c-unset" -G Ninja \
         -DCMAKE_PREFIX_PATH="$prefix" >"$tmp/c-unset.log" 2>&1; then
    cat "$tmp/c-unset.log" >&2
    echo "the C project without cmake_minimum_required did not configure" >&2
    return 1
  fi
  "$cmake" --build "$tmp/c-unset" >/dev/null
  "$tmp/c-unset/orlune_consumer" "$tmp/run-unset" >/dev/null
  echo "the C project without cmake_minimum_required: configured, built and run"

  decoded=$(capnp decode "$prefix/include/orlune_api/orlune_frame.capnp" OrluneFrame \
              < "$tmp/run/frame.bin")
  grep -q "frameIndex = 7," <<<"$decoded"
  [ "$(grep -c "dropReason = " <<<"$decoded")" -eq 3 ]
  echo "capnp decode with the installed schema: frame 7, 3 points"

  "$cmake" -S tests/consumer/cpp -B "$tmp/cpp" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  "$cmake" --build "$tmp/cpp"
  [ "$("$tmp/cpp/orlune_decode" "$tmp/run/run.orln")" = \
    "frame 7: 3 points, 2 valid, x = 0.5 1.5 2.5" ]
  echo "decoded in C++ with the installed schema: frame 7: 3 points, 2 valid, x = 0.5 1.5 2.5"

  version=$(basename "$prefix"/lib/orlune_api.cpython-3*.so |
              sed 's/^orlune_api\.cpython-3\([0-9]*\)-.*/3.\1/')
  for v in 3.9 3.10 3.11 3.12 3.13 3.14; do
    if [ "$v" != "$version" ] && other=$(find_python "$v"); then
      break
    fi
    other=""
  done
  if [ -z "$other" ]; then
    echo "skipped: no Python but $version to configure the C project for"
    return 0
  fi
  if "$cmake" -S tests/consumer/c -B "$tmp/other" -DCMAKE_PREFIX_PATH="$prefix" \
       -DPython_EXECUTABLE="$other" >"$tmp/other.log" 2>&1; then
    echo "the C project configured with $other against a package for Python $version" >&2
    return 1
  fi
  reason=$(tr -s ' \n' ' ' <"$tmp/other.log" |
             sed -n 's/.*Reason given by package: \(.*\) -- Configuring incomplete.*/\1/p')
  grep -q "is built for CPython $version, .* is Python $v\." <<<"$reason"
  echo "for $other: $reason"
)

stage "setup" bash scripts/setup.sh
source scripts/lib.sh
stage "C++ and C tests" cxx_and_c_tests
stage "wheel" wheel
stage "C package" c_package
stage "Python" bash scripts/python_versions.sh
stage "ASan+UBSan" bash scripts/sanitize.sh address
stage "TSan" bash scripts/sanitize.sh thread

printf '%s\n' "=== stage times" "${stage_times[@]}" \
  "$(printf '%-18s %5d s' total $((SECONDS - start)))"
