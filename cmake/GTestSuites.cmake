# Run by ctest before the tests (a test include file): lists the tests of one
# GoogleTest program and adds one ctest test per test suite, which runs that
# suite's tests in one process. One process per test would spend most of the
# time starting processes; one per program would let tests leak into each
# other across suites.
#
# Set by the caller: PROGRAM, PREFIX (test names are <PREFIX><suite>), FILTER
# (gtest filter choosing the tests), TIMEOUT, ENVIRONMENT (list of VAR=value).

macro(_quorvel_suites_failed message)
  add_test("${PREFIX}discovery" sh -c "echo '${message}'; exit 1")
  return()
endmacro()

if(NOT EXISTS "${PROGRAM}")
  _quorvel_suites_failed("test program not built: ${PROGRAM}")
endif()
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests "--gtest_filter=${FILTER}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  _quorvel_suites_failed("listing the tests of ${PROGRAM} failed (${rc}): ${errors}")
endif()

# The listing is one line per suite ("Suite." or "Inst/Suite/0.  # TypeParam = ...")
# followed by its tests, indented ("  Test" or "  Case/0  # GetParam() = ...").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(tests_${suite} "")
  elseif(line MATCHES "^  ([^ #]+)")
    list(APPEND tests_${suite} "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()

foreach(suite IN LISTS suites)
  # The suite's tests by name, so that the program's filter still applies.
  list(JOIN tests_${suite} ":" selected)
  add_test("${PREFIX}${suite}" "${PROGRAM}" "--gtest_filter=${selected}")
  set_tests_properties("${PREFIX}${suite}" PROPERTIES TIMEOUT "${TIMEOUT}" ENVIRONMENT "${ENVIRONMENT}")
endforeach()
