#!/usr/bin/env bash
# configure.sh DIR [cmake args...]: configures a build folder with Ninja, the way every script does.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
