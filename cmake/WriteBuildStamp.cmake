# Script: writes OUTPUT from TEMPLATE with the revision and branch of
# VCS_STATE, the tools of TOOLS (name, description, version, ...) and the
# current time (UTC; SOURCE_DATE_EPOCH holds it for reproducible builds).

# A text as the body of a C string literal.
function(_c_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ ${VCS_STATE} state)
string(REGEX MATCH "^([^\n]*)\n([^\n]*)" ignored "${state}")
_c_string(REVISION "${CMAKE_MATCH_1}")
_c_string(BRANCH "${CMAKE_MATCH_2}")
string(TIMESTAMP BUILD_TIME "%Y-%m-%dT%H:%M:%SZ" UTC)

include(${TOOLS})
set(TOOLS_INIT "")
list(LENGTH TOOLS count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 3)
  math(EXPR j "${i} + 1")
  math(EXPR k "${i} + 2")
  list(GET TOOLS ${i} name)
  list(GET TOOLS ${j} description)
  list(GET TOOLS ${k} version)
  _c_string(name "${name}")
  _c_string(description "${description}")
  _c_string(version "${version}")
  string(APPEND TOOLS_INIT "    {\"${name}\", \"${description}\", \"${version}\"},\n")
endforeach()

configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
