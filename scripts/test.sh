#!/usr/bin/env bash
# Installs what is missing, builds the checking configuration (ASan + UBSan,
# debug info, -O1, the process allocator passing straight to malloc/free so
# that ASan sees every object) in build/check and runs every test with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/check.sh

./scripts/install-deps.sh
check_configure build/check
check_build build/check
check_ctest build/check
