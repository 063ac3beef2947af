# Compiler set-up shared by every target: warnings, sanitizers, fuzzing,
# unity batches, precompiled headers, ccache.

option(QUORVEL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUORVEL_TSAN "Build with ThreadSanitizer" OFF)
option(QUORVEL_BUILD_BENCHMARKS "Build the Google Benchmark programs in bench/" ON)
option(QUORVEL_UNITY_BUILD "Compile each target's sources in batches, one compiler run per batch" ON)
option(QUORVEL_PCH "Precompile the third-party headers once per library and test program" ON)
option(QUORVEL_ALLOCATOR_PASSTHROUGH
       "Route the process allocator's size classes straight to malloc/free, so heap checkers see each object" OFF)

option(QUORVEL_LLD "Link with LLVM's lld, in a third of the time GNU ld takes (the sanitizing builds)" OFF)

option(QUORVEL_JEMALLOC "Link the gateway program with jemalloc (not with the sanitizers, which bring their own)" ON)

if(QUORVEL_SANITIZE AND QUORVEL_TSAN)
  message(FATAL_ERROR "QUORVEL_SANITIZE and QUORVEL_TSAN cannot be combined")
endif()
if(QUORVEL_SANITIZE OR QUORVEL_TSAN)
  set(QUORVEL_JEMALLOC OFF)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # Precompiled headers are cached only with these sloppinesses.
  set(launcher ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
               ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

if(QUORVEL_LLD)
  # The lld of the compiler's own release first, as the compiler looks for it.
  get_filename_component(compilerDir "${CMAKE_CXX_COMPILER}" REALPATH)
  get_filename_component(compilerDir "${compilerDir}" DIRECTORY)
  find_program(QUORVEL_LLD_PROGRAM NAMES ld.lld HINTS ${compilerDir} REQUIRED)
  add_link_options(-fuse-ld=lld)
  # What the build stamp names.
  set(CMAKE_LINKER ${QUORVEL_LLD_PROGRAM})
endif()

# A unity batch is one compiler run for several sources: the headers they
# share are parsed, and their templates instantiated, once per batch.
# File-local names must therefore be unique within a target.
set(CMAKE_UNITY_BUILD ${QUORVEL_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
if(QUORVEL_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ takes a source included into a batch for a header, and warns of the
  # test fixtures in its anonymous namespace as it would in a header.
  add_compile_options(-Wno-subobject-linkage)
endif()
if(QUORVEL_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Without its timestamps a precompiled header can come from ccache.
  add_compile_options(-Xclang -fno-pch-timestamp)
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(QUORVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# A sanitizing clang build fuzzes too: the fuzzers link the same libraries as
# the tests, whose code carries the coverage that guides them.
set(QUORVEL_FUZZ OFF)
if(QUORVEL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(QUORVEL_FUZZ ON)
endif()
if(QUORVEL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Shared libraries find each other and their plug-ins next to the build tree.
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_BUILD_RPATH ${CMAKE_BINARY_DIR}/lib)
