#!/usr/bin/env bash
# The system's property frame on a registered EMIClientX, on a virtual display: registers the library
# in a prefix of its own (a display driver is chosen when a prefix is made), opens the frame with the
# parameter page, takes a screenshot once the page shows the control's list, and cancels the frame.
# Usage: property_frame_test.sh OCX PROGRAM SCREENSHOT
set -u
if [ -z "${TAVREL_ON_VIRTUAL_DISPLAY:-}" ]; then
  TAVREL_ON_VIRTUAL_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
here=$(cd "$(dirname "$0")/../.." && pwd)
ocx="Z:$(echo "$1" | tr / '\\')"
program=$2
shot=$3
export TAVREL_WINEPREFIX="$(dirname "$shot")/wineprefix-display"
wine() { "$here/scripts/wine-run.sh" "$@"; }

wine regsvr32 /s "$ocx" || { echo "regsvr32 failed"; exit 1; }
coproc FRAME { timeout 300 "$here/scripts/wine-run.sh" "$program" 2>&1; }
# The coprocess's descriptors go when it ends: keep copies.
exec 5<&"${FRAME[0]}" 6>&"${FRAME[1]}"
frame_pid=$FRAME_PID
shown=0
while IFS= read -r -t 120 line <&5; do
  line=${line%$'\r'}
  echo "$line"
  if [ "$line" = shown ]; then shown=1; break; fi
done
if [ $shown = 1 ]; then
  sleep 1  # the frame's first paint
  import -window root "$shot" && echo "screenshot: $shot"
fi
echo close >&6
while IFS= read -r -t 60 line <&5; do echo "${line%$'\r'}"; done
wait "$frame_pid"
status=$?
wine regsvr32 /s /u "$ocx"
[ $shown = 1 ] && [ -s "$shot" ] || exit 1
exit $status
