# The checking configuration: what scripts/test.sh builds and tests, and what
# scripts/ci-cost.sh measures. Sourced from the source tree's root.

# sanitizing_configure <build dir> <cmake options...>
# clang 16 at -O1 with the process allocator passing straight to malloc/free,
# so that the sanitizer sees every object. Line tables are all the
# sanitizers' reports need; full debug information made the build an eighth
# slower and its output half as large again. lld links in a third of GNU
# ld's time.
sanitizing_configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
    -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-gline-tables-only -O1" \
    -DQUORVEL_ALLOCATOR_PASSTHROUGH=ON -DQUORVEL_LLD=ON "$@"
}

# check_configure <build dir>
check_configure() {
  sanitizing_configure "$1" -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_BENCHMARKS=ON
}

# check_build <build dir> [targets...]
check_build() {
  local dir=$1
  shift
  local targets=()
  (($#)) && targets=(--target "$@")
  cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
}

# check_ctest <build dir>
check_ctest() {
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
  export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"
  # The sanitizers name functions and lines with the compiler's own symbolizer.
  export PATH=/usr/lib/llvm-16/bin:$PATH
  # Two entries more than cores: the end-to-end suites spend much of their
  # time waiting on real-time media and sipp. With one entry a core, two
  # cores were idle for 40 % of the run; with one more, still for a quarter.
  (cd "$1" && ctest --output-on-failure --parallel "$(($(nproc) + 2))" --timeout 300)
}
