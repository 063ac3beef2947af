#!/usr/bin/env bash
# Builds the ThreadSanitizer configuration in build/tsan (clang, line tables,
# -O1, the process allocator passing straight to malloc/free, no benchmarks)
# and runs the tests under it with ctest. A report fails its test unless
# scripts/lib/tsan.supp names it: only what the uninstrumented system
# libraries cause goes there.
#
#   scripts/tsan.sh [-j N] [--target T]... [ctest options, e.g. -R kvutil]
#
# -j sets the build's and ctest's jobs (default: all cores); --target builds
# only those targets (repeatable; default: everything).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/check.sh

jobs=$(nproc)
targets=()
while (($#)); do
  case $1 in
    -j) jobs=$2; shift 2 ;;
    --target) targets+=(--target "$2"); shift 2 ;;
    *) break ;;
  esac
done

# The compiler cache, where there is one, serves every clone on this machine.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

sanitizing_configure build/tsan -DQUORVEL_TSAN=ON -DQUORVEL_BUILD_BENCHMARKS=OFF
cmake --build build/tsan --parallel "$jobs" "${targets[@]}"

# second_deadlock_stack: a lock-order report shows where both locks were
# taken. The reports name functions and lines with clang's own symbolizer.
export TSAN_OPTIONS="suppressions=$PWD/scripts/lib/tsan.supp:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
export PATH=/usr/lib/llvm-16/bin:$PATH
cd build/tsan
ctest --output-on-failure --parallel "$jobs" "$@"
