# Helpers that keep every folder's CMakeLists short and alike, and give every
# target of a kind the same build set-up: unity batches (Toolchain.cmake), the
# third-party headers precompiled, the tests run by ctest one suite per
# process, and in a fuzzing build the coverage that guides the fuzzers.

# Third-party headers that most files of a kind include, precompiled once per
# target (see _quorvel_precompile) when QUORVEL_PCH is on.
set(QUORVEL_LIBRARY_PCH
  <string> <vector> <map> <memory> <functional> <sstream> <iostream> <mutex> <atomic> <chrono>
  <ace/Guard_T.h> <ace/Thread_Mutex.h> <ace/Method_Request.h> <ace/Reactor.h> <ace/Object_Manager.h>
  <ace/Time_Value.h> <log4cplus/logger.h>)
set(QUORVEL_TEST_PCH ${QUORVEL_LIBRARY_PCH} <gtest/gtest.h> <gmock/gmock.h>)

# Precompiles the headers for <target> where they would otherwise be compiled
# more than once: for more than one source, or unity batch.
function(_quorvel_precompile target)
  get_target_property(sources ${target} SOURCES)
  list(LENGTH sources count)
  if(QUORVEL_UNITY_BUILD)
    math(EXPR count "(${count} + ${CMAKE_UNITY_BUILD_BATCH_SIZE} - 1) / ${CMAKE_UNITY_BUILD_BATCH_SIZE}")
  endif()
  if(QUORVEL_PCH AND count GREATER 1)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# quorvel_add_library(<name> STATIC|SHARED|MODULE <sources...>)
# A library of the project; use it instead of add_library.
function(quorvel_add_library name kind)
  add_library(${name} ${kind} ${ARGN})
  # Nothing replaces a library's own functions at load time: its calls to
  # them go direct and may be inlined (GCC otherwise calls each exported one
  # through the PLT and never inlines it; clang already assumes this).
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-semantic-interposition>)
  _quorvel_precompile(${name} ${QUORVEL_LIBRARY_PCH})
  # The fuzzers find their way by the coverage of the code they reach.
  if(QUORVEL_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# quorvel_add_gtest(<name> SOURCES <files...> LIBS <targets...> [FILTER <gtest filter>])
# One GoogleTest program per library; each of its test suites becomes a CTest
# test named <name>.<suite>.
function(quorvel_add_gtest name)
  cmake_parse_arguments(ARG "" "FILTER" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quorvel-testing GTest::gtest GTest::gmock)
  # Tests assign objects to themselves on purpose, to check that it is harmless.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:Clang>:-Wno-self-assign-overloaded>)
  # In the checking (Debug) build the tests' own code is not optimised: it
  # is glue around the libraries, which keep their -O1, and optimising it
  # took two thirds of the time spent compiling the test programs.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-O0>)
  _quorvel_precompile(${name} ${QUORVEL_TEST_PCH})
  set(filter "*")
  if(ARG_FILTER)
    set(filter "${ARG_FILTER}")
  endif()
  quorvel_add_gtest_run(${name} PREFIX "${name}." FILTER "${filter}")
endfunction()

# quorvel_add_gtest_run(<name> PREFIX <prefix> FILTER <gtest filter> [ENVIRONMENT <VAR=value...>])
# The suites of a test program (again), under another environment, as CTest
# tests named <prefix><suite>.
function(quorvel_add_gtest_run name)
  cmake_parse_arguments(ARG "" "PREFIX;FILTER" "ENVIRONMENT" ${ARGN})
  string(MAKE_C_IDENTIFIER "${ARG_PREFIX}" id)
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${name}-${id}suites.cmake)
  file(GENERATE OUTPUT ${include} CONTENT
"set(PROGRAM [==[$<TARGET_FILE:${name}>]==])
set(PREFIX [==[${ARG_PREFIX}]==])
set(FILTER [==[${ARG_FILTER}]==])
set(TIMEOUT 120)
set(ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/GTestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# quorvel_add_fuzzer(<name> SOURCES <files...> LIBS <targets...>)
# A libFuzzer target, and a short, bounded smoke run of it as the CTest test
# fuzz.<name>. Skipped where the build cannot fuzz (QUORVEL_FUZZ off).
# DICT: a libFuzzer dictionary of the input's words, for the smoke run too.
function(quorvel_add_fuzzer name)
  cmake_parse_arguments(ARG "" "DICT" "SOURCES;LIBS" ${ARGN})
  if(NOT QUORVEL_FUZZ)
    add_test(NAME fuzz.${name} COMMAND sh -c "echo 'not a fuzzing build (clang with sanitizers): skipped'; exit 77")
    set_tests_properties(fuzz.${name} PROPERTIES SKIP_RETURN_CODE 77)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(dictionary)
  if(ARG_DICT)
    set(dictionary -dict=${ARG_DICT})
  endif()
  # 20,000 inputs from a fixed seed, or 45 s when a busy machine gets no
  # further: the smoke run's entry stays under a minute either way.
  add_test(NAME fuzz.${name} COMMAND ${name} -runs=20000 -max_total_time=45 -seed=1 -max_len=512 -timeout=20 ${dictionary})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 300)
endfunction()
