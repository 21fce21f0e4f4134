#!/usr/bin/env bash
# Builds the Windows installer (and an "older" one of the same contents) and runs its test under
# wine64: install, registry in both views, the installed demo against the simulator, uninstall, nothing
# left (tests/installer/installer_test.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${BUILD_ROOT:-$here/build}
export BUILD_ROOT=$root
TAVREL_TARGETS=smsc-sim "$here/scripts/build.sh" linux
TAVREL_TARGETS=tavrel-demo-driver "$here/scripts/build.sh" win64
setup=$("$here/scripts/make-installer.sh" | tail -n 1)
older=$(TAVREL_INSTALLER_VERSION=0.9.0 "$here/scripts/make-installer.sh" | tail -n 1)
exec "$here/tests/installer/installer_test.sh" "$setup" "$older" \
  "$root/win64/tests/demo/driver/tavrel-demo-driver.exe" "$root/linux/tools/smsc_sim/smsc-sim" "$root/installer/test"
