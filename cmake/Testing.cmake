include(GoogleTest)

# The tests' precompiled header: the base set and GoogleTest. The tests' own
# code is optimised for a quick build (-Og: GoogleTest's and the JSON
# library's templates cost far more to optimise fully than the tests gain);
# the code they test keeps the build's optimisation, and so do the benchmarks.
corvane_pch_set(corvane_pch_test LIBS nlohmann_json::nlohmann_json GTest::gtest
  HEADERS ${corvane_pch_base_headers} <gtest/gtest.h>
  OPTIONS $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Og>)
add_custom_target(corvane_sanitized_tests)

# corvane_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [TIMEOUT seconds] [ENVIRONMENT ...]
#                  [RESOURCE_LOCK ...] [ONE_PROCESS]): one GoogleTest program.
# Each case is a CTest test of its own, named <program>.<suite>.<case>, so that
# `ctest -R` picks one case and `ctest -R <program>` the whole program; the
# cases are listed when ctest starts. TIMEOUT (default 600) and the rest hold
# for each case. ONE_PROCESS keeps the program one CTest test, for cases that
# share a set-up too costly to make once per case.
function(corvane_add_test name)
  cmake_parse_arguments(T "ONE_PROCESS" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${T_LIBS})
  corvane_use_pch(${name} test)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/tests")
  target_compile_definitions(${name} PRIVATE
    CORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # Tests that do not drive the real window also run in the sanitizer build.
  if(NOT "gui" IN_LIST T_LABELS)
    list(APPEND T_LABELS sanitize)
    add_dependencies(corvane_sanitized_tests ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()

  # Quoted, so that a list (two labels) stays one value.
  set(properties "LABELS \"${T_LABELS}\" TIMEOUT ${T_TIMEOUT}")
  foreach(property ENVIRONMENT RESOURCE_LOCK)
    if(T_${property})
      string(APPEND properties " ${property} \"${T_${property}}\"")
    endif()
  endforeach()

  if(T_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    cmake_language(EVAL CODE "set_tests_properties(${name} PROPERTIES ${properties})")
    return()
  endif()
  # The machine may be busy: listing the cases gets a generous time. Cases
  # of a parameterised test keep their names, not a dump of their values.
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
    NO_PRETTY_VALUES NO_PRETTY_TYPES TEST_LIST ${name}_cases)
  # gtest_discover_tests splits list values of PROPERTIES; a script of ours,
  # read after the one that lists the cases, sets them instead.
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${script}"
    "if(${name}_cases)\n"
    "  set_tests_properties(\${${name}_cases} PROPERTIES ${properties})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# corvane_add_benchmark(NAME SOURCES ... LIBS ...): a Google Benchmark program (not a test).
function(corvane_add_benchmark name)
  if(NOT CORVANE_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${B_LIBS})
  corvane_use_pch(${name} base)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/tests")
  target_compile_definitions(${name} PRIVATE
    CORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set_property(GLOBAL APPEND PROPERTY CORVANE_BENCHMARK_TARGETS ${name})
endfunction()
