#!/usr/bin/env bash
# Registers the library, starts the smsc-sim program on a free loopback port, runs the script with
# that port against it and compares its output; stops the simulator and unregisters whatever happens.
# Usage: vbscript_client_test.sh OCX SMSC_SIM SCRIPT   (SCRIPT.expected beside SCRIPT, without .vbs)
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
run() { "$here/scripts/wine-run.sh" "$@"; }
winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }
work=$(mktemp -d)
sim_started=
cleanup() {
  # The simulator ends at "quit" or at the end of its input; its log reader ends with it.
  if [ -n "$sim_started" ]; then
    echo quit >&9 2>/dev/null
    exec 9>&-
    wait
  fi
  run regsvr32 /s /u "$(winpath "$1")" >/dev/null 2>&1
  rm -rf "$work"
}
trap 'cleanup "$1"' EXIT

run regsvr32 /s "$(winpath "$1")" || { echo "regsvr32 failed"; exit 1; }
mkfifo "$work/sim.in" "$work/sim.out"
# The script sets no USER: the simulator serves it without a login.
run "$2" --port 0 --no-login-required <"$work/sim.in" >"$work/sim.out" 2>&1 &
exec 9>"$work/sim.in"
sim_started=1
exec 8<"$work/sim.out"
port=
while IFS= read -r -t 60 line <&8; do
  line=${line%$'\r'}
  if [[ $line =~ listening\ on\ 127\.0\.0\.1:([0-9]+) ]]; then port=${BASH_REMATCH[1]}; break; fi
done
[ -n "$port" ] || { echo "the simulator did not start"; exit 1; }
# Keep reading its log so that it never blocks on a full pipe.
cat <&8 >/dev/null 2>&1 &
exec 8<&-

sed "s/@PORT@/$port/g" "$3" >"$work/client.vbs"
out=$(run cscript //nologo "$(winpath "$work/client.vbs")" 2>/dev/null | tr -d '\r')
expected=$(sed "s/@PORT@/$port/g" "${3%.vbs}.expected")
echo "$out"
if [ "$out" != "$expected" ]; then
  echo "--- expected:"; echo "$expected"
  exit 1
fi
