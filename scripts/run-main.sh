#!/usr/bin/env bash
# The main job: a C++ program hosts the ActiveX control Tavrel.EMIClientX (Tavrel.ocx, registered with
# regsvr32) under wine64 and talks through it to the bundled SMSC simulator on loopback. The host
# creates the control by ProgID, connects its event sink, logs in, submits a message asking for a
# delivery notification and prints the SMSC's time stamp; the simulator then sends the notification
# and a message of its own (operation 52), which reach the host through the control's events and are
# printed field by field. The host then prints the control's log (its OnLog events), the script the
# simulator's log of every frame. No display is needed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${BUILD_ROOT:-$here/build}
# The simulator runs natively; the control and its host are Windows x86_64 programs.
BUILD_ROOT=$root "$here/scripts/build.sh" tools
BUILD_ROOT=$root "$here/scripts/build.sh" win64
# A private Wine prefix under the build root, made on first use by scripts/wine-run.sh.
export TAVREL_WINEPREFIX=${TAVREL_WINEPREFIX:-$root/win64/wineprefix}
exec "$here/tools/control_host/run_session.sh" "$root/win64/control/Tavrel.ocx" \
  "$root/win64/tools/control_host/tavrel-host.exe" "$root/tools/tools/smsc_sim/smsc-sim"
