#!/usr/bin/env bash
# check-unit-promises.sh UNIT DAEMON: whether the service unit UNIT keeps what README.md (Storage
# faults) says of it: it pulls in the local broker and starts after it, its ExecStart is DAEMON,
# it starts the daemon again 5 s after each end but a clean stop, systemd makes the daemon's
# folders, and it is started at boot. Names each promise it does not keep and fails; says
# nothing when it keeps them all. The unit is read as systemd reads it: keys in their section,
# blanks around the "=", comment lines, lines continued by a backslash, a list key's values
# gathered over its lines (an empty assignment empties it), a plain key's last one kept.
# scripts/check-unit.sh runs it on the unit `cmake --install` puts in place; scripts/test-checks.sh
# on the forms it must refuse.
set -euo pipefail
unit=$1
daemon=$2

# section | key | is (the value) or has (among the values) | value
promises="
[Unit]    | Wants            | has | mosquitto.service
[Unit]    | After            | has | mosquitto.service
[Service] | ExecStart        | is  | $daemon
[Service] | Restart          | is  | on-failure
[Service] | RestartSec       | is  | 5s
[Service] | StateDirectory   | has | hollant/tessarin
[Service] | RuntimeDirectory | has | tessarin
[Install] | WantedBy         | has | multi-user.target
"

awk -v promises="$promises" -v unit="$unit" '
function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
/^[ \t]*([#;]|$)/ { next }
/^[ \t]*\[/ { section = trim($0); next }
{
  line = $0
  while (line ~ /\\$/ && (getline more) > 0) line = substr(line, 1, length(line) - 1) " " more
  equals = index(line, "=")
  if (!equals) next
  key = section "|" trim(substr(line, 1, equals - 1))
  value = trim(substr(line, equals + 1))
  last[key] = value
  gathered[key] = value == "" ? "" : gathered[key] " " value
}
END {
  count = split(promises, rows, "\n")
  for (i = 1; i <= count; i++) {
    if (split(rows[i], field, "|") != 4) continue
    key = trim(field[1]) "|" trim(field[2]); how = trim(field[3]); wanted = trim(field[4])
    kept = how == "is" ? last[key] == wanted : index(" " gathered[key] " ", " " wanted " ") > 0
    if (!kept) {
      printf "%s: %s %s=%s should %s %s\n", unit, trim(field[1]), trim(field[2]),
             how == "is" ? last[key] : trim(gathered[key]), how == "is" ? "be" : "hold", wanted
      failed = 1
    }
  }
  exit failed
}' "$unit"
