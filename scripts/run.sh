#!/usr/bin/env bash
# Installs the dependencies, builds the daemon and runs it in the foreground, with its files in
# a scratch folder (kept between runs) and a local broker: the one answering on 127.0.0.1:1883,
# else a mosquitto started here. Ctrl-C stops the daemon, and then the broker it started.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/configure.sh build/release
cmake --build build/release --target tessarin

scratch=$PWD/scratch
export TESSARIN_ROOT=${TESSARIN_ROOT:-$scratch/root}
export MQTT_URL=${MQTT_URL:-tcp://127.0.0.1:1883}
# The folders of the fixed paths (README.md, Configuration), which exist on a hub: the daemon
# makes only backup/ itself. proc/ stays empty: without a cpuinfo there, the hub id is empty.
for folder in var/lib/hollant/tessarin/backup run/tessarin var/www/quillfort/project/app/data \
              dev/hollant var/run/hollant/vesk-upgrade usr/bin proc; do
  mkdir -p "$TESSARIN_ROOT/$folder"
done
# A hub's web application writes the site's name here; without it every fire alarm would
# report the missing file. An existing one is kept.
site_data=$TESSARIN_ROOT/var/www/quillfort/project/app/data/site.data
[ -e "$site_data" ] || echo "scratch-site" >"$site_data"

broker_pid=
stop_broker()
{
  [ -n "$broker_pid" ] || return 0
  kill "$broker_pid" 2>/dev/null || true
  wait "$broker_pid" 2>/dev/null || true
}
trap stop_broker EXIT
if ! (exec 3<>/dev/tcp/127.0.0.1/1883) 2>/dev/null; then
  mkdir -p "$scratch"
  cat >"$scratch/mosquitto.conf" <<CONF
listener 1883 127.0.0.1
allow_anonymous true
persistence false
user $(id -un)
log_dest file $scratch/mosquitto.log
CONF
  # A session of its own: the terminal's Ctrl-C reaches the daemon only, which says goodbye
  # to the broker before the broker goes.
  setsid "$(command -v mosquitto || echo /usr/sbin/mosquitto)" -c "$scratch/mosquitto.conf" \
    >>"$scratch/mosquitto.log" 2>&1 &
  broker_pid=$!
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/1883) 2>/dev/null && break
    sleep 0.1
  done
  echo "run.sh: started mosquitto on 127.0.0.1:1883 (log: $scratch/mosquitto.log)"
fi

echo "run.sh: TESSARIN_ROOT=$TESSARIN_ROOT MQTT_URL=$MQTT_URL; Ctrl-C stops"
# The daemon runs as a child waited for, so that a signal sent to this script alone reaches
# it too; the broker stops (EXIT) only once the daemon has ended.
build/release/project/tessarin/tessarin &
daemon_pid=$!
interrupted=false
stop_daemon() { interrupted=true; kill -INT "$daemon_pid" 2>/dev/null || true; }
trap stop_daemon INT TERM HUP
while :; do
  interrupted=false
  status=0
  wait "$daemon_pid" || status=$?
  $interrupted || break
done
exit "$status"
