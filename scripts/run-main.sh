#!/usr/bin/env bash
# The main job: the command-line client, on the engine, talks to the bundled SMSC simulator on
# loopback. It logs in, submits a message asking for a delivery notification and prints the SMSC's
# time stamp; the simulator then sends the notification and a message of its own (operation 52),
# which the client prints as it receives them. Both programs log every frame.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${BUILD_ROOT:-$here/build}
BUILD_ROOT=$root "$here/scripts/build.sh" tools
bin=$root/tools/tools

work=$(mktemp -d)
sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# Test credentials live in files only readable by this user, never on a command line.
umask 077
echo "4477=demo-secret" > "$work/sim-users"
cat > "$work/client.ini" <<INI
IP=127.0.0.1
USER=4477
PASSWORD=demo-secret
REC_TIMEOUT=3000
INI
cat > "$work/scenario" <<SCN
wait-login
wait 51
sleep 300
deliver 4477 00491511234567 Hello from the SMSC simulator
wait-ack 52
SCN

"$bin/smsc_sim/smsc-sim" --port 0 --users-file "$work/sim-users" --script "$work/scenario" \
  > "$work/sim.log" 2>&1 < /dev/null &
sim_pid=$!
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.log" | head -n1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "${port:-}" ] || { echo "the simulator did not start:"; cat "$work/sim.log"; exit 1; }

echo "=== tavrel-cli submits to the SMSC simulator on 127.0.0.1:$port"
"$bin/emi_cli/tavrel-cli" --config "$work/client.ini" --set PORT="$port" \
  submit --to +4915188888888 --text "Hello from Tavrel" --nt 7 --wait 3
status=$?
echo
echo "=== the simulator's log"
cat "$work/sim.log"
exit $status
