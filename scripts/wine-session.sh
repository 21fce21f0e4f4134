#!/usr/bin/env bash
# One session of a Windows host of Tavrel.ocx against smsc-sim under wine64: registers the library in
# the Wine prefix, starts the simulator on a free loopback port with a scenario (accept the login,
# wait for the submission, send a message of its own (operation 52) and wait for its acknowledgement;
# the notification follows the submission), runs the host against it, prints the simulator's log of
# every frame and unregisters the library. Exits with the host's status.
#
#   wine-session.sh host OCX TAVREL_HOST SMSC_SIM
#       tavrel-host, the headless console host (the control tests run this).
#   wine-session.sh demo OCX DEMO DRIVER SMSC_SIM SHOT
#       DemoTavrel in a prefix of its own, made on a display so that windows show (the main job runs
#       this). With a display (DISPLAY set, TAVREL_DEMO_HEADLESS unset) the tester uses the window and
#       the session ends when the demo is closed. Without one it runs on a virtual display: the driver
#       presses Open, Check connection and Submit, waits for the notification ("! ") and the
#       simulator's message ("< ") in the log view, prints the log view's lines, saves a screenshot of
#       the window as SHOT and closes the demo.
#
# A SMSC_SIM ending in .exe runs under Wine too.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
shift || true
case $mode in
  host) [ $# -eq 3 ] || { echo "usage: $0 host OCX TAVREL_HOST SMSC_SIM" >&2; exit 2; }
        ocx=$1 host=$2 sim=$3 ;;
  demo) [ $# -eq 5 ] || { echo "usage: $0 demo OCX DEMO DRIVER SMSC_SIM SHOT" >&2; exit 2; }
        ocx=$1 demo=$2 driver=$3 sim=$4 shot=$5
        if [ -z "${DISPLAY:-}" ] && [ -z "${TAVREL_ON_VIRTUAL_DISPLAY:-}" ]; then
          export TAVREL_DEMO_HEADLESS=1
          TAVREL_ON_VIRTUAL_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" demo "$@"
        fi
        export TAVREL_WINEPREFIX=${TAVREL_DEMO_WINEPREFIX:-$(dirname "$shot")/wineprefix-demo} ;;
  *) echo "usage: $0 host|demo ..." >&2; exit 2 ;;
esac
wine() { "$here/scripts/wine-run.sh" "$@"; }
winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }
work=$(mktemp -d)
sim_pid=
demo_pid=
# The simulator ends at "quit", which it reads once its scenario is done; a scenario that is still
# waiting (the host failed) would hold it up, so it is ended after a few seconds.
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
  # The demo's prefix is its own: its server goes with the session.
  [ "$mode" = demo ] && WINEPREFIX=$TAVREL_WINEPREFIX /usr/lib/wine/wineserver -k >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

echo "=== registering Tavrel.ocx"
wine regsvr32 /s "$(winpath "$ocx")" || { echo "regsvr32 failed"; exit 1; }

# Test credentials live in files only this user can read, never on a command line.
umask 077
password=demo-secret
echo "4477=$password" >"$work/sim-users"
# The demo's tester may take his time: the waits are long there; the headless host's are the defaults.
if [ "$mode" = demo ]; then long=" 300000"; notify="notify-always on"$'\n'; else long=""; notify=""; fi
cat >"$work/scenario" <<SCN
${notify}wait-login$long
wait 51$long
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

params="IP=127.0.0.1
PORT=$port
USER=4477
PASSWORD=$password
REC_TIMEOUT=3000"

status=0
if [ "$mode" = host ]; then
  echo "$params" >"$work/host.ini"
  echo "=== tavrel-host (Tavrel.EMIClientX under wine64) talks to the SMSC simulator on 127.0.0.1:$port"
  wine "$host" --config "$(winpath "$work/host.ini")" --to +4915188888888 --text "Hello from Tavrel" --wait 60 \
    | tr -d '\r'
  status=${PIPESTATUS[0]}
else
  # The demo's parameter list for this session: its INI file, section MAINJOB.
  printf '[MAINJOB]\n%s\n' "$params" >"$work/demo.ini"
  echo "=== DemoTavrel (Tavrel.EMIClientX under wine64) with the SMSC simulator on 127.0.0.1:$port"
  wine "$demo" MAINJOB "/I:$(winpath "$work/demo.ini")" &
  demo_pid=$!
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
fi
stop_sim
echo
echo "=== the simulator's log"
cat "$work/sim.log"
exit "$status"
