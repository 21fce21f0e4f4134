#!/usr/bin/env bash
# Registers the library with regsvr32 and reads the registry back, registers it a second time (the
# entries must be the same), unregisters it and reads again; then checks that another product's
# registration of the string-list library is left alone. Usage: registration_test.sh OCX TESTPROGRAM
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
ocx="Z:$(echo "$1" | tr / '\\')"
program=$2
run() { "$here/scripts/wine-run.sh" "$@"; }
status=0
step() { echo "--- $*"; "$@" || { echo "FAILED: $*"; status=1; }; }

step run regsvr32 /s "$ocx"
step run "$program" --gtest_filter='Registered.*:RegisteredTypeLib.*'
step run regsvr32 /s "$ocx"
step run "$program" --gtest_filter='Registered.*:RegisteredTypeLib.*'
step run regsvr32 /s /u "$ocx"
step run "$program" --gtest_filter='Unregistered.*'

# Another product's registration of the string-list library survives both directions.
step run "$program" --gtest_filter='SharedStdVcl.RegisterOtherCopy'
step run regsvr32 /s "$ocx"
step run "$program" --gtest_filter='SharedStdVcl.OtherCopyStaysRegistered'
step run regsvr32 /s /u "$ocx"
step run "$program" --gtest_filter='SharedStdVcl.OtherCopyStaysRegistered'
step run "$program" --gtest_filter='SharedStdVcl.UnregisterOtherCopy'
exit $status
