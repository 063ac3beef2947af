#!/usr/bin/env bash
# Installs what is missing, builds the checking configuration (ASan + UBSan,
# debug info, -O1, the process allocator passing straight to malloc/free so
# that ASan sees every object) in build/check and runs every test with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build/check -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DQUORVEL_SANITIZE=ON \
  -DQUORVEL_ALLOCATOR_PASSTHROUGH=ON \
  -DQUORVEL_BUILD_BENCHMARKS=ON
cmake --build build/check --parallel "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"
cd build/check
ctest --output-on-failure --parallel "$jobs" --timeout 300
