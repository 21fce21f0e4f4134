#!/usr/bin/env bash
# DemoTavrel's GUI tests on a virtual display: registers Tavrel.ocx in a prefix of its own (a display
# driver is chosen when a prefix is made), runs the test program, saves the screenshot it takes as a
# PNG and unregisters the library.
# Usage: gui_test.sh OCX TEST_PROGRAM SCREENSHOT_PNG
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
rm -f "$shot" "$shot.bmp"
TAVREL_DEMO_SCREENSHOT="Z:$(echo "$shot.bmp" | tr / '\\')" WINEDEBUG=-all \
  timeout 600 "$here/scripts/wine-run.sh" "$program"
status=$?
if [ -s "$shot.bmp" ]; then
  convert "$shot.bmp" "$shot" && rm -f "$shot.bmp" && echo "screenshot: $shot"
fi
wine regsvr32 /s /u "$ocx"
WINEPREFIX=$TAVREL_WINEPREFIX /usr/lib/wine/wineserver -k >/dev/null 2>&1
exit $status
