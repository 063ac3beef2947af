# quorvel_add_build_stamp(<target> DEPENDS <files...>)
#
# Adds to <target> a generated BuildStamp.cpp that holds the git revision and
# branch, the build time and the tools of the build. The revision is checked
# on every build, but the file is only rewritten (with a new build time) when
# the revision changed or one of the DEPENDS files did, so a build that changes
# nothing stays a no-op and every other object stays in ccache.
function(quorvel_add_build_stamp target)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  find_package(Git QUIET)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/build-stamp)

  # The tools are known when the build is configured.
  get_filename_component(compilerName ${CMAKE_CXX_COMPILER} NAME)
  get_filename_component(linkerName "${CMAKE_LINKER}" NAME)
  get_filename_component(makeName ${CMAKE_MAKE_PROGRAM} NAME)
  _quorvel_tool_version(linkerVersion "${CMAKE_LINKER}")
  _quorvel_tool_version(makeVersion ${CMAKE_MAKE_PROGRAM})
  set(tools "")
  foreach(field
      "${compilerName}" "${CMAKE_CXX_COMPILER_ID} C++ compiler" "${CMAKE_CXX_COMPILER_VERSION}"
      "${linkerName}" "linker" "${linkerVersion}"
      "cmake" "build configuration" "${CMAKE_VERSION}"
      "${makeName}" "build tool" "${makeVersion}")
    string(APPEND tools " [==[${field}]==]")
  endforeach()
  file(CONFIGURE OUTPUT ${dir}/tools.cmake CONTENT "set(TOOLS${tools})\n")

  set(vcsState ${dir}/vcs-state.txt)
  add_custom_target(${target}-vcs-state
    COMMAND ${CMAKE_COMMAND} -DGIT=${GIT_EXECUTABLE} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${vcsState}
            -P ${PROJECT_SOURCE_DIR}/cmake/WriteVcsState.cmake
    BYPRODUCTS ${vcsState}
    COMMENT "Checking the source revision"
    VERBATIM)

  set(stamp ${dir}/BuildStamp.cpp)
  set(template ${CMAKE_CURRENT_SOURCE_DIR}/BuildStamp.cpp.in)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DVCS_STATE=${vcsState} -DTOOLS=${dir}/tools.cmake -DTEMPLATE=${template}
            -DOUTPUT=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/WriteBuildStamp.cmake
    DEPENDS ${vcsState} ${dir}/tools.cmake ${template} ${PROJECT_SOURCE_DIR}/cmake/WriteBuildStamp.cmake
            ${ARG_DEPENDS}
    COMMENT "Stamping the build of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${stamp})
  # Compiled on its own: it changes with every revision, its unity batch would too.
  set_source_files_properties(${stamp} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  add_dependencies(${target} ${target}-vcs-state)
endfunction()

# The first dotted number that `<program> --version` prints, or "0".
function(_quorvel_tool_version out program)
  set(version 0)
  if(program)
    execute_process(COMMAND ${program} --version OUTPUT_VARIABLE text ERROR_QUIET RESULT_VARIABLE rc)
    if(rc EQUAL 0 AND text MATCHES "([0-9]+(\\.[0-9]+)+)")
      set(version ${CMAKE_MATCH_1})
    endif()
  endif()
  set(${out} ${version} PARENT_SCOPE)
endfunction()
