#!/usr/bin/env bash
# One session of tavrel-host against smsc-sim: registers Tavrel.ocx in the Wine prefix, starts the
# simulator on a free loopback port with a scenario (accept the login, wait for the submission, then
# send a message of its own and wait for its acknowledgement; the notification follows the submission
# by itself), runs the host against it, prints the simulator's log and unregisters the library.
# Exits with the host's status. The main job (scripts/run-main.sh) and the control tests run this.
# Usage: run_session.sh OCX TAVREL_HOST SMSC_SIM   (a SMSC_SIM ending in .exe runs under Wine too)
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
ocx=$1 host=$2 sim=$3
wine() { "$here/scripts/wine-run.sh" "$@"; }
winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }
work=$(mktemp -d)
sim_pid=
# The simulator ends at "quit", which it reads once its scenario is done; a scenario that is still
# waiting (the host failed) would hold it up to 30 s, so it is ended after a few seconds.
stop_sim() {
  [ -n "$sim_pid" ] || return 0
  echo quit >&9 2>/dev/null
  exec 9>&-
  for _ in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$sim_pid" 2>/dev/null
  wait
  sim_pid=
}
cleanup() {
  stop_sim
  wine regsvr32 /s /u "$(winpath "$ocx")" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

wine regsvr32 /s "$(winpath "$ocx")" || { echo "regsvr32 failed"; exit 1; }

# Test credentials live in files only this user can read, never on a command line.
umask 077
echo "4477=demo-secret" >"$work/sim-users"
cat >"$work/scenario" <<SCN
wait-login
wait 51
sleep 300
deliver 4477 00491511234567 Hello from the SMSC simulator
wait-ack 52
SCN

if [[ $sim == *.exe ]]; then
  sim_cmd=("$here/scripts/wine-run.sh" "$sim" --users-file "$(winpath "$work/sim-users")" --script "$(winpath "$work/scenario")")
else
  sim_cmd=("$sim" --users-file "$work/sim-users" --script "$work/scenario")
fi
mkfifo "$work/sim.in" "$work/sim.out"
"${sim_cmd[@]}" --port 0 <"$work/sim.in" >"$work/sim.out" 2>&1 &
sim_pid=$!
exec 9>"$work/sim.in"
exec 8<"$work/sim.out"
port=
while IFS= read -r -t 60 line <&8; do
  line=${line%$'\r'}
  echo "$line" >>"$work/sim.log"
  if [[ $line =~ listening\ on\ 127\.0\.0\.1:([0-9]+) ]]; then port=${BASH_REMATCH[1]}; break; fi
done
[ -n "$port" ] || { echo "the simulator did not start:"; cat "$work/sim.log" 2>/dev/null; exit 1; }
# Keep reading its log so that it never blocks on a full pipe.
tr -d '\r' <&8 >>"$work/sim.log" &
exec 8<&-

cat >"$work/host.ini" <<INI
IP=127.0.0.1
PORT=$port
USER=4477
PASSWORD=demo-secret
REC_TIMEOUT=3000
INI

echo "=== tavrel-host (Tavrel.EMIClientX under wine64) talks to the SMSC simulator on 127.0.0.1:$port"
wine "$host" --config "$(winpath "$work/host.ini")" --to +4915188888888 --text "Hello from Tavrel" --wait 60 \
  | tr -d '\r'
status=${PIPESTATUS[0]}
stop_sim
echo
echo "=== the simulator's log"
cat "$work/sim.log"
exit "$status"
