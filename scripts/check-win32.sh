#!/usr/bin/env bash
# Checks the export table of the i686 library: module name "Tavrel.OCX" and the four entry points
# under their undecorated names with ordinals 1 to 4. Usage: check-win32.sh <i686 build dir>
set -euo pipefail
dir=${1:?usage: check-win32.sh BUILD_DIR}
ocx=$dir/control/Tavrel.ocx
[ -f "$ocx" ] || { echo "check-win32: $ocx missing"; exit 1; }
dump=$(i686-w64-mingw32-objdump -p "$ocx")
status=0
fail() { echo "check-win32: $*"; status=1; }

grep -q '^Name .*Tavrel\.OCX$' <<<"$dump" || fail "module name is not Tavrel.OCX: $(grep '^Name ' <<<"$dump")"
grep -q 'file format pei-i386' <<<"$dump" || fail "not an i386 image"
# "[Ordinal/Name Pointer] Table" lists "[index] name" with index = ordinal - base.
base=$(sed -n 's/^Ordinal Base[[:space:]]*\([0-9]*\).*/\1/p' <<<"$dump")
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^[[:space:]]*\[[[:space:]]*\([0-9]*\)\][[:space:]]*\(.*\)$/\1 \2/p' |
  while read -r index name; do echo "$((index + base)) $name"; done | sort -n)
expected=$'1 DllUnregisterServer\n2 DllRegisterServer\n3 DllCanUnloadNow\n4 DllGetClassObject'
[ "$exports" = "$expected" ] || fail "exports differ:"$'\n'"$exports"$'\n'"expected:"$'\n'"$expected"
[ $status -eq 0 ] && echo "check-win32: Tavrel.OCX exports DllUnregisterServer@1 DllRegisterServer@2 DllCanUnloadNow@3 DllGetClassObject@4"
exit $status
