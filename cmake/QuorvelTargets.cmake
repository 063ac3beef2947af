# Helpers that keep every folder's CMakeLists short and alike.

# quorvel_add_gtest(<name> SOURCES <files...> LIBS <targets...> [FILTER <gtest filter>])
# One GoogleTest program per library; each test becomes a CTest test.
function(quorvel_add_gtest name)
  cmake_parse_arguments(ARG "" "FILTER" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quorvel-testing GTest::gtest GTest::gmock)
  set(filter "*")
  if(ARG_FILTER)
    set(filter "${ARG_FILTER}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}"
                       PROPERTIES TIMEOUT 120)
endfunction()

# quorvel_add_gtest_run(<name> PREFIX <prefix> FILTER <gtest filter> ENVIRONMENT <VAR=value...>)
# The tests of an existing test program once more, under another
# environment, as CTest tests named <prefix><test>.
function(quorvel_add_gtest_run name)
  cmake_parse_arguments(ARG "" "PREFIX;FILTER" "ENVIRONMENT" ${ARGN})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${ARG_PREFIX}"
                       TEST_FILTER "${ARG_FILTER}" TEST_LIST ${name}_${ARG_PREFIX}tests
                       PROPERTIES TIMEOUT 120 ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()
