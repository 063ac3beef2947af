#!/usr/bin/env bash
# Installs what is missing, builds the checking configuration in build/check
# (clang, ASan + UBSan, line tables for the reports, -O1, the process allocator passing
# straight to malloc/free so that ASan sees every object, the fuzzers) and
# runs every test with ctest, the fuzzers' smoke runs included.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/check.sh

# The compiler cache, where there is one, serves every clone on this machine.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

./scripts/install-deps.sh
check_configure build/check
check_build build/check
check_ctest build/check
