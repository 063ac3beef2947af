#!/usr/bin/env bash
# Installs what is missing, builds the release configuration in
# build/release and runs quorvel-gateway in the console on the shipped
# default configuration (gateway-app/config/gateway.properties): the SIP
# plug-in on 127.0.0.1:5061 over UDP with the KeyTrunk media engine on its
# simulated board (RTP on 127.0.0.2 from port 5000), the board plug-in on the
# simulated boards with the demo far end of gateway-app/config/sim-demo-60.txt
# and the PSTN media engine, SOAP on 127.0.0.1:18081, the web pages on
# 127.0.0.1:7777. 'q' then Enter, or Ctrl-C, stops it. Further arguments go
# to the program (another --global-config file overrides the defaults).
#
# A later start checks the packages again only when install-deps.sh
# changed, and configures only once: the build re-runs CMake by itself
# when a CMake file changed.
set -euo pipefail
cd "$(dirname "$0")/.."

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

build=build/release
stamp=$build/.install-deps.done
if [[ ! -f $stamp || scripts/install-deps.sh -nt $stamp ]]; then
  ./scripts/install-deps.sh
  mkdir -p "$build"
  touch "$stamp"
fi
if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
# The program and the tools the guides run beside it.
cmake --build "$build" --target quorvel-gateway quorvel-oam-cmd quorvel-tvw quorvel-tsrecorder-60 \
  quorvel-test-system-install-60

# The shipped properties name their files under QUORVEL_HOME.
export QUORVEL_HOME=$PWD
export QUORVEL_PLUGIN_DIR=$PWD/$build/lib
# The simulated boards: quorvel-simctl drives their far ends on the socket
# the properties name in the run's folder, here the top of the tree
# ($build/bin/quorvel-simctl quorvel-sim.sock dlg ...), and the demo script
# answers the gateway's calls. The far ends play and capture files in the
# media folder ("dlg play file=", "dlg capture file="). The board layer
# finds its configuration folder (DLCFGPATH) in the registry file.
export QUORVEL_SIM_SCRIPT=$PWD/gateway-app/config/sim-demo-60.txt
export QUORVEL_SIM_MEDIA_DIR=$PWD/$build/sim-media
mkdir -p "$QUORVEL_SIM_MEDIA_DIR"
# Something a SIP caller hears from the far end ("dlg play file=ringback.ul"):
# the simulated boards carry their own signals as records, which sound silent.
cp "$build/share/tones/tone_70_ulaw.raw" "$QUORVEL_SIM_MEDIA_DIR/ringback.ul"
export QUORVEL_REGISTRY_FILE=$PWD/$build/registry.properties
printf 'SOFTWARE\\Dialogic\\Configuration\\DLCFGPATH = %s\n' "$PWD/gateway-app/config/dialogic" > "$QUORVEL_REGISTRY_FILE"
exec "$build/bin/quorvel-gateway" --console --setcwd "$PWD" \
  --global-config gateway-app/config/gateway.properties "$@"
