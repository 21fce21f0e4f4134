#!/usr/bin/env bash
# A user's script under cscript: registers the library, runs the script, unregisters. The script's
# last line is a marker: cscript prints nothing and exits 0 when a script fails to compile.
# Usage: vbscript_test.sh OCX SCRIPT EXPECTED
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
ocx="Z:$(echo "$1" | tr / '\\')"
script="Z:$(echo "$2" | tr / '\\')"
run() { "$here/scripts/wine-run.sh" "$@"; }
run regsvr32 /s "$ocx" || { echo "regsvr32 failed"; exit 1; }
out=$(run cscript //nologo "$script" 2>/dev/null | tr -d '\r')
run regsvr32 /s /u "$ocx"
echo "$out"
if [ "$out" != "$(cat "$3")" ]; then
  echo "--- expected:"; cat "$3"
  exit 1
fi
