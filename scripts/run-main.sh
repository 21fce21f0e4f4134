#!/usr/bin/env bash
# The main job: the demo program DemoTavrel drives the ActiveX control Tavrel.EMIClientX (Tavrel.ocx,
# registered in a Wine prefix of its own) under wine64 and talks through it to the bundled SMSC
# simulator on loopback. On a machine with a display the tester uses the demo's window (Open, Check
# connection, Submit). Without one it runs on a virtual display: the controls are pressed for the
# tester, the notification and the simulator's own message (operation 52) come in through the
# control's events, the lines of the demo's log view are printed and a screenshot of the window is
# saved as a PNG under the build folder. Then the simulator's log of every frame.
# TAVREL_DEMO_HEADLESS=1 runs it the headless way on a machine with a display too.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${BUILD_ROOT:-$here/build}
# Only what the main job needs, no tests: the simulator runs natively; the control, the demo and its
# driver are Windows x86_64 programs.
BUILD_ROOT=$root TAVREL_TARGETS=smsc-sim "$here/scripts/build.sh" tools
BUILD_ROOT=$root TAVREL_TARGETS="Tavrel DemoTavrel tavrel-demo-driver" "$here/scripts/build.sh" win64
exec "$here/scripts/wine-session.sh" demo "$root/win64/control/Tavrel.ocx" "$root/win64/demo/DemoTavrel.exe" \
  "$root/win64/tests/demo/driver/tavrel-demo-driver.exe" "$root/tools/tools/smsc_sim/smsc-sim" \
  "$root/win64/demo/main-job.png"
