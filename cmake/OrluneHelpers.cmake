# One helper per kind of target.
#
#   orl_module(NAME name SOURCES ... [DEPS ...])      a module of the library (see below)
#   orl_py_module(NAME name SOURCES ... [DEPS ...])   the same for code that uses the Python C API
#   orl_link_modules()                                after the last module: links each module to
#                                                     its DEPS (modules may name modules defined
#                                                     later, such as the binding layer)
#   orl_test(NAME name SOURCES ... [DEPS ...] [C])    a GoogleTest (or, with C, a plain C) test
#
# A module's sources are compiled once, into the object library <name>_objects: orlune_api
# links the objects of every module, all of them, so that the C exports and the load-time
# registrations (static constructors) are kept, and no linker feature beyond plain object files
# is needed for that. The static library <name>, made of the same objects, is what tests, tools
# and benchmarks link: it brings the static libraries of the modules it depends on, and the
# linker takes from each only what the program uses. It is built only when something links it.
# Compile settings of one module (options, definitions, include directories) go on
# <name>_objects.
#
# Every test case carries its program's name as a CTest label, so that a run can pick the
# programs it wants (ctest -L).

set_property(GLOBAL PROPERTY ORL_MODULES "")

# Every target spells its project includes from the source root, and takes that path for itself
# only: linking a module does not hand it on. The layering check (tools/check_layers.py) says
# which of those includes may be written where.
function(_orl_common target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${ORL_WARNING_FLAGS})
endfunction()

function(orl_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(${M_NAME}_objects OBJECT ${M_SOURCES})
  set_target_properties(${M_NAME}_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
  _orl_common(${M_NAME}_objects)
  add_library(${M_NAME} STATIC EXCLUDE_FROM_ALL)
  target_link_libraries(${M_NAME} PUBLIC ${M_NAME}_objects)
  set_property(TARGET ${M_NAME} PROPERTY ORL_DEPS ${M_DEPS})
  set_property(GLOBAL APPEND PROPERTY ORL_MODULES ${M_NAME})
endfunction()

function(orl_py_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;DEPS" ${ARGN})
  orl_module(NAME ${M_NAME} SOURCES ${M_SOURCES} DEPS ${M_DEPS} Python::Module)
endfunction()

# A dependency on another module: its objects' usage requirements for the objects (its object
# files stay with orlune_api, which links every module's), its static library for the static
# library. Any other dependency (fmt::fmt, Python::Module, ...) goes on the objects and reaches
# the static library through them.
function(orl_link_modules)
  get_property(modules GLOBAL PROPERTY ORL_MODULES)
  foreach(module ${modules})
    get_property(deps TARGET ${module} PROPERTY ORL_DEPS)
    foreach(dep ${deps})
      if(dep IN_LIST modules)
        target_link_libraries(${module}_objects PUBLIC ${dep}_objects)
        target_link_libraries(${module} PUBLIC ${dep})
      else()
        target_link_libraries(${module}_objects PUBLIC ${dep})
      endif()
    endforeach()
  endforeach()
endfunction()

function(orl_test)
  cmake_parse_arguments(T "C" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT ORL_BUILD_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  _orl_common(${T_NAME})
  set(properties LABELS ${T_NAME})
  if("Python::Python" IN_LIST T_DEPS)
    # An embedded interpreter finds the packages (NumPy) of the interpreter the build was
    # configured with, also when that one is a virtual environment's.
    list(APPEND properties ENVIRONMENT_MODIFICATION "PYTHONPATH=path_list_prepend:${Python_SITEARCH}")
  endif()
  if(T_C)
    target_link_libraries(${T_NAME} PRIVATE ${T_DEPS})
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES ${properties})
  else()
    target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 ${properties}
                         ENVIRONMENT "ORL_TEST_BINARY_DIR=${PROJECT_BINARY_DIR}")
  endif()
endfunction()
