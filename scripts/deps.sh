#!/usr/bin/env bash
# deps.sh [armhf]: installs what the daemon, its tests, benchmarks, fuzz targets and source checks
# need, from Debian's packages (systemd for systemd-analyze, which checks the service unit: none
# of it needs a running systemd); with "armhf", also the cross compiler for the hub's 32-bit ARM
# board, the board's variants of the libraries and qemu-user's static emulator, which runs its
# programs here. Runs apt-get only when something is missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build ccache pkg-config mold
  libsqlite3-dev libpaho-mqtt-dev libcivetweb-dev libjsoncpp-dev nlohmann-json3-dev
  libgtest-dev libbenchmark-dev mosquitto mosquitto-clients sqlite3 strace universal-ctags
  clang libclang-rt-dev systemd
)
if [ "${1:-}" = armhf ]; then
  packages+=(
    crossbuild-essential-armhf qemu-user-static
    libsqlite3-dev:armhf libpaho-mqtt-dev:armhf libcivetweb-dev:armhf libjsoncpp-dev:armhf libgtest-dev:armhf
  )
  dpkg --print-foreign-architectures | grep -qx armhf || dpkg --add-architecture armhf
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
