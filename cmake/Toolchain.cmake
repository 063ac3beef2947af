# Compiler set-up shared by every target: warnings, sanitizers, ccache.

option(QUORVEL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUORVEL_TSAN "Build with ThreadSanitizer" OFF)
option(QUORVEL_BUILD_BENCHMARKS "Build the Google Benchmark programs in bench/" ON)
option(QUORVEL_ALLOCATOR_PASSTHROUGH
       "Route the process allocator's size classes straight to malloc/free, so heap checkers see each object" OFF)

if(QUORVEL_SANITIZE AND QUORVEL_TSAN)
  message(FATAL_ERROR "QUORVEL_SANITIZE and QUORVEL_TSAN cannot be combined")
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(QUORVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QUORVEL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Shared libraries find each other and their plug-ins next to the build tree.
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_BUILD_RPATH ${CMAKE_BINARY_DIR}/lib)
