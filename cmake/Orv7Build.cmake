# Shared build settings: every library and executable of the project goes through orv7_target(),
# every test executable through orv7_add_test().

set(ORV7_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wundef $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
if(ORV7_WERROR)
  list(APPEND ORV7_WARNINGS -Werror)
endif()

function(orv7_target target)
  target_compile_options(${target} PRIVATE ${ORV7_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# orv7_add_library(name folder [DEPS ...]) builds one static library from the .cpp files of a folder.
function(orv7_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  orv7_target(${name})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# Test code is compiled without optimisation in every build type: what it tests (the libraries) keeps
# the build's optimisation, and the tests' own long bodies of assertions build in half the time at -O0.
# Its debug information is line tables (a failing test's backtrace keeps its lines; a Debug build has
# the rest): a quarter less time again.
set(ORV7_TEST_OPTIONS -O0 $<$<CONFIG:RelWithDebInfo>:-g1>)

# The test executables share one precompiled GoogleTest header, built once by a small library made
# beside the first of them (so that it has their directory's compile options, the fuzzer's included).
function(orv7_test_pch)
  if(TARGET orv7_test_pch)
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/orv7_test_pch.cpp
       CONTENT "// The shared precompiled header's own translation unit.\n")
  add_library(orv7_test_pch OBJECT ${CMAKE_CURRENT_BINARY_DIR}/orv7_test_pch.cpp)
  orv7_target(orv7_test_pch)
  target_compile_options(orv7_test_pch PRIVATE ${ORV7_TEST_OPTIONS})
  target_link_libraries(orv7_test_pch PRIVATE GTest::gmock GTest::gtest)
  target_precompile_headers(orv7_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# orv7_add_test(name SOURCES ... DEPS ...): one GoogleTest executable, its tests discovered by CTest.
function(orv7_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${name} ${ARG_SOURCES})
  orv7_target(${name})
  target_compile_options(${name} PRIVATE ${ORV7_TEST_OPTIONS})
  # Eight test files compile as one source: GoogleTest's templates are instantiated once for the eight
  # (a third less build time). Names of a file's own helpers must therefore differ from those of its
  # neighbours in the folder, anonymous namespace or not.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  if(ORV7_PCH)
    orv7_test_pch()
    target_precompile_headers(${name} REUSE_FROM orv7_test_pch)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# orv7_add_fuzz(name SOURCES ... DEPS ...): the libFuzzer target orv7_fuzz_<name> from
# tests/fuzz/<name>_fuzz.cpp and the given sources; its seed corpus is tests/fuzz/corpus/<name>/ and its
# dictionary, if any, tests/fuzz/<name>.dict (scripts/fuzz runs it). CTest runs it once over its seeds.
function(orv7_add_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target orv7_fuzz_${name})
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${name}_fuzz.cpp ${ARG_SOURCES})
  orv7_target(${target})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  add_dependencies(orv7_fuzz ${target})
  add_test(NAME fuzz.${name}.seeds COMMAND ${target} -runs=0 ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set_tests_properties(fuzz.${name}.seeds PROPERTIES
                       ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")
endfunction()
