#!/usr/bin/env bash
# check-unit.sh BUILD: installs the build folder BUILD with `cmake --install` into a scratch
# prefix, checks that the service unit it put there keeps what README.md says of it
# (scripts/check-unit-promises.sh: the broker, its ExecStart naming the daemon the install put
# in place, the restarts, the folders, the start at boot), and has systemd check it
# (`systemd-analyze verify`): its keys, the targets and units it names. Skips systemd's check,
# saying so, where systemd-analyze is missing or cannot check even a trivial unit (systemd's
# tools need no running systemd, but a container may lack what they read). Before all that,
# that README.md shows the unit as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The README shows the unit as it is, indented as the code block of a list item.
shown=$(sed 's/^./      &/' dist/tessarin.service)
readme=$(<README.md)
if [[ $readme != *"$shown"* ]]; then
  echo "README.md does not show dist/tessarin.service as it is (Storage faults)" >&2
  exit 1
fi

cmake --install "$build" --prefix "$scratch/usr" >/dev/null
unit=$scratch/usr/lib/systemd/system/tessarin.service
bash scripts/check-unit-promises.sh "$unit" "$scratch/usr/bin/tessarin" >&2

if ! command -v systemd-analyze >/dev/null; then
  echo "the installed service unit keeps what README.md says of it;" \
       "systemd's check skipped: no systemd-analyze here (Debian's package systemd has it)"
  exit 0
fi
# verify UNIT: systemd-analyze's own report of UNIT, a failure when it has anything to say
# (an unknown key is only a warning, with status 0).
verify() {
  local said
  if ! said=$(systemd-analyze verify "$1" 2>&1) || [ -n "$said" ]; then
    printf '%s\n' "$said"
    return 1
  fi
}
mkdir -p "$scratch/probe"
printf '[Service]\nExecStart=/bin/true\n' >"$scratch/probe/hl-probe.service"
if ! verify "$scratch/probe/hl-probe.service" >/dev/null; then
  echo "the installed service unit keeps what README.md says of it;" \
       "systemd's check skipped: systemd-analyze cannot check a trivial unit here:"
  verify "$scratch/probe/hl-probe.service" | sed 's/^/  /' || true
  exit 0
fi

verify "$unit"
echo "the installed service unit keeps what README.md says of it and verifies"
