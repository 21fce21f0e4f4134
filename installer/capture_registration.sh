#!/usr/bin/env bash
# Registers the x86_64 Tavrel.ocx with regsvr32 in a scratch Wine prefix, where it sits in the folder
# the installer puts it in, and turns what the registration wrote into the installer's registry
# macros (registry_to_nsis.py). So the installer writes, for both views, the same keys and values as
# the library's own DllRegisterServer, without running the library on the user's machine (and without
# running the 32-bit one at all). Usage: capture_registration.sh OCX_X64 WORK_DIR OUT.nsh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$2"
ocx=$(realpath "$1") work=$(cd "$2" && pwd) out=$3
prefix=$work/capture-prefix   # Wine wants an absolute path
rm -rf "$prefix" "$prefix.lock"
export TAVREL_WINEPREFIX=$prefix WINEPREFIX=$prefix
wine() { "$here/scripts/wine-run.sh" "$@"; }
# Waits until the prefix's processes have ended and its server has written the registry files.
stop_server() { timeout 300 /usr/lib/wine/wineserver -w 2>/dev/null || { echo "capture: Wine did not settle" >&2; exit 1; }; }
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT

wine cmd /c exit >/dev/null 2>&1 || true   # creates the prefix
stop_server
dest="$prefix/drive_c/Program Files/Tavrel/x64"
mkdir -p "$dest"
cp "$ocx" "$dest/Tavrel.ocx"
cp "$prefix/system.reg" "$work/before.reg"
wine regsvr32 /s 'C:\Program Files\Tavrel\x64\Tavrel.ocx'
stop_server
cp "$prefix/system.reg" "$work/after.reg"
python3 "$here/installer/registry_to_nsis.py" "$work/before.reg" "$work/after.reg" \
  'C:\Program Files\Tavrel\x64\Tavrel.ocx' "$out"
rm -rf "$prefix" "$prefix.lock"
