#!/usr/bin/env bash
# One session of DemoTavrel against smsc-sim: registers Tavrel.ocx in a Wine prefix of its own (made
# on a display, so that windows show), starts the simulator on a free loopback port with a scenario,
# writes an INI file whose section MAINJOB points the demo at it, and starts DemoTavrel with that
# section. The simulator accepts the login, notifies every submission and, after the first, sends a
# message of its own (operation 52).
#
# With a display (DISPLAY set and TAVREL_DEMO_HEADLESS unset) the tester uses the window; the session
# ends when the demo is closed. Without one it runs on a virtual display: tavrel-demo-driver presses
# Open, Check connection and Submit, waits for the notification ("! ") and the simulator's message
# ("< ") in the log view, prints the log view's lines, saves a screenshot of the window as SHOT and
# closes the demo. Exit status 0 when all of that happened.
# Usage: run_session.sh OCX DEMO DRIVER SMSC_SIM SHOT
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${DISPLAY:-}" ] && [ -z "${TAVREL_ON_VIRTUAL_DISPLAY:-}" ]; then
  export TAVREL_DEMO_HEADLESS=1
  TAVREL_ON_VIRTUAL_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
ocx=$1 demo=$2 driver=$3 sim=$4 shot=$5
export TAVREL_WINEPREFIX=${TAVREL_DEMO_WINEPREFIX:-$(dirname "$shot")/wineprefix-demo}
wine() { "$here/scripts/wine-run.sh" "$@"; }
winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }
work=$(mktemp -d)
sim_pid=
demo_pid=
stop_sim() {
  [ -n "$sim_pid" ] || return 0
  echo quit >&9 2>/dev/null
  exec 9>&-
  for _ in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  sim_pid=
}
cleanup() {
  [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null
  stop_sim
  wine regsvr32 /s /u "$(winpath "$ocx")" >/dev/null 2>&1
  WINEPREFIX=$TAVREL_WINEPREFIX /usr/lib/wine/wineserver -k >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

echo "=== registering Tavrel.ocx in $TAVREL_WINEPREFIX"
wine regsvr32 /s "$(winpath "$ocx")" || { echo "regsvr32 failed"; exit 1; }

# Test credentials live in files only this user can read, never on a command line.
umask 077
echo "4477=abc" >"$work/sim-users"
cat >"$work/scenario" <<SCN
notify-always on
wait-login 300000
wait 51 300000
sleep 300
deliver 4477 00491511234567 Hello from the SMSC simulator
wait-ack 52
SCN
mkfifo "$work/sim.in" "$work/sim.out"
"$sim" --users-file "$work/sim-users" --script "$work/scenario" --port 0 <"$work/sim.in" >"$work/sim.out" 2>&1 &
sim_pid=$!
exec 9>"$work/sim.in"
exec 8<"$work/sim.out"
port=
while IFS= read -r -t 60 line <&8; do
  echo "$line" >>"$work/sim.log"
  if [[ $line =~ listening\ on\ 127\.0\.0\.1:([0-9]+) ]]; then port=${BASH_REMATCH[1]}; break; fi
done
[ -n "$port" ] || { echo "the simulator did not start:"; cat "$work/sim.log" 2>/dev/null; exit 1; }
tr -d '\r' <&8 >>"$work/sim.log" &
exec 8<&-

# The demo's parameter list for this session: its INI file, section MAINJOB.
cat >"$work/demo.ini" <<INI
[MAINJOB]
IP=127.0.0.1
Port=$port
USER=4477
PASSWORD=abc
REC_TIMEOUT=3000
INI

echo "=== DemoTavrel (Tavrel.EMIClientX under wine64) with the SMSC simulator on 127.0.0.1:$port"
wine "$demo" MAINJOB "/I:$(winpath "$work/demo.ini")" &
demo_pid=$!

status=0
if [ -z "${TAVREL_DEMO_HEADLESS:-}" ]; then
  echo "Use the window: Open, Check connection, Submit. The session ends when the demo is closed."
  wait "$demo_pid"
  demo_pid=
else
  # 1003 Open, 1005 Check connection, 1014 Submit.
  wine "$driver" window 120 click 1003 click 1005 click 1014 wait-line "! " 60 wait-line "< " 60 \
    >"$work/driver.out" 2>&1 || status=1
  sleep 1  # the last paint
  wine "$driver" print geometry >"$work/view.out" 2>&1 || status=1
  tr -d '\r' <"$work/driver.out"
  echo "=== the demo's log view"
  grep -v '^window ' "$work/view.out" | tr -d '\r'
  read -r _ x y w h < <(grep '^window ' "$work/view.out" | tr -d '\r')
  if [ -n "${w:-}" ]; then
    mkdir -p "$(dirname "$shot")"
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$shot" && echo "=== screenshot of the demo: $shot"
  fi
  wine "$driver" close >/dev/null 2>&1
  wait "$demo_pid" 2>/dev/null
  demo_pid=
fi
stop_sim
echo
echo "=== the simulator's log"
cat "$work/sim.log"
exit "$status"
