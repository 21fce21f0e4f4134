#!/usr/bin/env bash
# Builds the Windows installer ${BUILD_ROOT:-build}/installer/Tavrel-<version>-setup.exe (NSIS): the
# x86_64 and i686 Tavrel.ocx, the demo with its defaults file, the README (and LICENSE when the tree has
# one). The registry entries are those the library's own registration writes (captured once per build
# of the x86_64 library in a scratch Wine prefix), for both registry views.
# TAVREL_INSTALLER_VERSION overrides the version the installer carries (the tests make an "older" one).
# Prints the installer's path last.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${BUILD_ROOT:-$here/build}
out=$root/installer
BUILD_ROOT=$root TAVREL_TARGETS="Tavrel DemoTavrel" "$here/scripts/build.sh" win64 >&2
BUILD_ROOT=$root TAVREL_TARGETS=Tavrel "$here/scripts/build.sh" win32 -DTAVREL_TESTS=OFF >&2
version=${TAVREL_INSTALLER_VERSION:-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$root/win64/CMakeCache.txt")}
[ -n "$version" ] || { echo "make-installer: no project version in $root/win64/CMakeCache.txt" >&2; exit 1; }
x64=$root/win64/control/Tavrel.ocx
x86=$root/win32/control/Tavrel.ocx
mkdir -p "$out"

# The registration, captured again whenever the library or the capture changed.
nsh=$out/registry.nsh
if [ ! -s "$nsh" ] || [ "$x64" -nt "$nsh" ] || [ "$here/installer/registry_to_nsis.py" -nt "$nsh" ] ||
   [ "$here/installer/capture_registration.sh" -nt "$nsh" ] || [ "$here/installer/wine_registry.py" -nt "$nsh" ]; then
  "$here/installer/capture_registration.sh" "$x64" "$out/capture" "$nsh.tmp" >&2
  mv "$nsh.tmp" "$nsh"
fi

setup=$out/Tavrel-$version-setup.exe
args=(-V2 -DVERSION="$version" -DX64_OCX="$x64" -DX86_OCX="$x86"
      -DDEMO_EXE="$root/win64/demo/DemoTavrel.exe" -DDEMO_DEFAULTS="$here/demo/DemoTavrel.defaults"
      -DREADME="$here/README.md" -DREGISTRY_NSH="$nsh" -DOUTFILE="$setup")
[ -f "$here/LICENSE" ] && args+=(-DLICENSE="$here/LICENSE")
makensis "${args[@]}" "$here/installer/tavrel.nsi" >&2
echo "$setup"
