#!/usr/bin/env bash
# Installs what the daemon, its tests, benchmarks and fuzz targets need, from Debian's packages.
# Runs apt-get only when something is missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build ccache pkg-config mold
  libsqlite3-dev libpaho-mqtt-dev libcivetweb-dev libjsoncpp-dev nlohmann-json3-dev
  libgtest-dev libbenchmark-dev mosquitto mosquitto-clients sqlite3 strace
  clang libclang-rt-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
