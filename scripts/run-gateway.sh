#!/usr/bin/env bash
# Installs what is missing, builds the release configuration in
# build/release and runs quorvel-gateway in the console on the shipped
# default configuration (gateway-app/config/gateway.properties): stub SIP
# and PSTN plug-ins, SOAP on 127.0.0.1:18081, the web pages on
# 127.0.0.1:7777. 'q' then Enter, or Ctrl-C, stops it. Further arguments go
# to the program (another --global-config file overrides the defaults).
set -euo pipefail
cd "$(dirname "$0")/.."

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release --target quorvel-gateway

export QUORVEL_PLUGIN_DIR=$PWD/build/release/lib
exec build/release/bin/quorvel-gateway --console --setcwd "$PWD" \
  --global-config gateway-app/config/gateway.properties "$@"
