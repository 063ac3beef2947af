# Third-party libraries, all from Debian packages (scripts/install-deps.sh).

find_package(PkgConfig REQUIRED)
pkg_check_modules(ACE REQUIRED IMPORTED_TARGET ACE)
pkg_check_modules(LOG4CPLUS REQUIRED IMPORTED_TARGET log4cplus)
pkg_check_modules(LIBUNWIND REQUIRED IMPORTED_TARGET libunwind)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
# The simulated boards' tone, digit and speech synthesis and DTMF detection.
pkg_check_modules(SPANDSP REQUIRED IMPORTED_TARGET spandsp)
# The gateway's allocator: its threads allocate what others free (the SIP
# stack's messages, the calls' events), where glibc's per-thread caches miss.
if(QUORVEL_JEMALLOC)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
endif()
find_package(Boost 1.74 REQUIRED COMPONENTS program_options regex)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
if(QUORVEL_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
include(GoogleTest)
# The QSIG operations' C code is generated from our ASN.1 modules at build time.
find_program(QUORVEL_ASN1C asn1c REQUIRED)

# The tests' helper scripts run with the distribution's interpreter
# (scripts/install-deps.sh), not with whatever "python3" comes first on
# PATH: a version manager's shim there takes seconds to start on a busy
# machine. Empty when there is none; the tests that need it then fail.
find_program(QUORVEL_PYTHON3_EXECUTABLE NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT QUORVEL_PYTHON3_EXECUTABLE)
  find_program(QUORVEL_PYTHON3_EXECUTABLE NAMES python3)
endif()
