#!/bin/sh
# smsc-sim warns about a password or users file that other users can read, naming the file and the
# chmod that fixes it; a private one draws no word. Usage: sim_secret_file_test.sh SMSC_SIM
set -eu
sim=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
printf 'secret\n' >"$dir/password"
printf 'other=pw\n' >"$dir/users"
for mode in 644 640 604; do
  chmod "$mode" "$dir/password" "$dir/users"
  "$sim" --user 4477 --password-file "$dir/password" --users-file "$dir/users" --help >/dev/null 2>"$dir/err"
  grep -q "warning: $dir/password holds passwords and other users can read it (mode 0$mode); make it yours alone: chmod 600 '$dir/password'" "$dir/err" \
    || fail "mode $mode: no warning for the password file: $(cat "$dir/err")"
  grep -q "warning: $dir/users holds passwords" "$dir/err" || fail "mode $mode: no warning for the users file"
  grep -q secret "$dir/err" && fail "the password was quoted"
done
chmod 600 "$dir/password" "$dir/users"
"$sim" --user 4477 --password-file "$dir/password" --users-file "$dir/users" --help >/dev/null 2>"$dir/err"
[ -s "$dir/err" ] && fail "a private file drew: $(cat "$dir/err")"
echo ok
