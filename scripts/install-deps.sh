#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, test and run.
# Idempotent: it asks apt only when a package is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev llvm-16 lld-16
  libace-dev
  liblog4cplus-dev
  libboost-program-options-dev libboost-regex-dev
  libxml2-dev
  libmicrohttpd-dev
  libspandsp-dev
  libcurl4-openssl-dev
  libjemalloc-dev
  nginx python3
  gsoap libgsoap-dev
  asn1c
  libunwind-dev
  gdb
  curl faketime
  chromium
  sip-tester
  # The carrier's proxy of the gateway tests behind a proxy, which start it
  # on a port and folder of their own (its system service is not used).
  kamailio
  tshark
  sox
  # quorvel-tvw's window (GTK 3) and its tests on a virtual X display: the
  # server, xauth (only recommended by xvfb), key presses through XTEST and
  # window screenshots.
  libgtk-3-dev
  xvfb xauth xdotool imagemagick
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
