#!/usr/bin/env bash
# A sanitized build and its tests; any report fails the run.
#   scripts/sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer (build/asan):
#                                 every C++ and C test, then the Python test suite against the
#                                 instrumented module, with leak checking
#   scripts/sanitize.sh thread    ThreadSanitizer (build/tsan): the tests of the UDP layer, the
#                                 points client and its runtime, the recorder and playback
# GCC's own sanitizer runtimes; the build type is Debug, which compiles fastest and keeps the
# assertions. Run by scripts/test.sh after scripts/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

kind=${1:?usage: scripts/sanitize.sh address|thread}
jobs=$(nproc)

# Warnings are errors here too, as in the main build: a warning that only the instrumented
# code draws stops the run.
configure() {  # configure <dir> <sanitizers>
  "$ORL_CMAKE" -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORL_BUILD_TESTS=ON \
        -DORL_WERROR=ON -DORL_SANITIZE="$2" -DPython_EXECUTABLE="$ORL_VENV_PYTHON" >/dev/null
}

case "$kind" in
address)
  dir=build/asan
  configure "$dir" address,undefined
  "$ORL_CMAKE" --build "$dir" -j"$jobs"

  # Leak checking stays on; tools/sanitizers/lsan.supp names, line by line, what is kept on
  # purpose. Interpreters allocate every object with malloc, so that the checker sees the
  # pointers between objects, and load the start-up hook in tools/sanitizers/python, which
  # checks for leaks as the interpreter begins to exit: in the Python test processes and in the
  # test programs that embed an interpreter alike.
  export PYTHONMALLOC=malloc
  export PYTHONPATH="$PWD/tools/sanitizers/python"
  export LSAN_OPTIONS="suppressions=$PWD/tools/sanitizers/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
  "$ORL_CTEST" --test-dir "$dir" --output-on-failure -j"$jobs"

  # An uninstrumented interpreter loads the instrumented module: the runtime must be loaded
  # first, and the C++ runtime with it, so that it finds the functions it intercepts there.
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
  LD_PRELOAD="$("$cxx" -print-file-name=libasan.so) $("$cxx" -print-file-name=libstdc++.so)" \
    PYTHONPATH="$PYTHONPATH:$PWD/$dir" ORL_SENSOR_SIM="$PWD/$dir/tools/sensor_sim" \
    run_python_tests "$ORL_VENV_PYTHON"
  ;;
thread)
  dir=build/tsan
  programs=(udp_base_test udp_cbind_test points_client_test points_client_log_test
            orlune_recorder_test playback_base_test)
  configure "$dir" thread
  "$ORL_CMAKE" --build "$dir" -j"$jobs" --target "${programs[@]}"
  labels=$(IFS='|'; echo "^(${programs[*]})\$")
  # A failed allocation returns null instead of ending the program, as without the sanitizer:
  # the playback tests check that a frame buffer that cannot grow is an error.
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1 \
    "$ORL_CTEST" --test-dir "$dir" --output-on-failure -j"$jobs" -L "$labels"
  ;;
*)
  echo "usage: scripts/sanitize.sh address|thread" >&2
  exit 2
  ;;
esac
