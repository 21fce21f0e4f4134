#!/usr/bin/env bash
# The Windows installer under wine64, in a fresh prefix on a virtual display: installs an older
# version silently, then this one over it; checks that the four classes are registered with the
# installed libraries in the 64-bit and the 32-bit registry view and that the files, the version
# resources and the Start-menu entry are there; runs the installed demo through the registered control
# against the simulator (log in, check the connection, submit, receive the notification and a message
# of the simulator's own); uninstalls silently and checks that no key and no file is left. Then, with
# another product's registration of the shared string-list type library in place, installs and
# uninstalls again: that registration stays as it was.
# Usage: installer_test.sh SETUP OLDER_SETUP DEMO_DRIVER SMSC_SIM WORK_DIR
set -u
if [ -z "${TAVREL_ON_VIRTUAL_DISPLAY:-}" ]; then
  TAVREL_ON_VIRTUAL_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
here=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$5"
mkdir -p "$5"
# Wine wants absolute paths.
setup=$(realpath "$1") older=$(realpath "$2") driver=$(realpath "$3") sim=$(realpath "$4") work=$(cd "$5" && pwd)
export TAVREL_WINEPREFIX=$work/prefix WINEPREFIX=$work/prefix WINEDEBUG=-all
# No menu entries of the host desktop: the Start-menu entry stays inside the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
wine() { "$here/scripts/wine-run.sh" "$@"; }
winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }
# Every process ended and the registry files written; a process that hangs is a failure, not a wait.
settle() {
  timeout 300 /usr/lib/wine/wineserver -w 2>/dev/null && return 0
  fail "a Wine process did not end"
  /usr/lib/wine/wineserver -k 2>/dev/null
  timeout 60 /usr/lib/wine/wineserver -w 2>/dev/null
}
status=0
fail() { echo "FAILED: $*"; status=1; }
sim_pid= demo_pid=
cleanup() {
  [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  /usr/lib/wine/wineserver -k 2>/dev/null
}
trap cleanup EXIT
# Every file and folder outside Wine's own windows folder. The uninstaller runs from a copy of itself in
# the user's temporary folder (~nsuN.tmp), which Windows deletes at the next restart: left out.
files() {
  (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune -o -path './users/*/Temp/~nsu*.tmp*' -prune -o -print | sort)
}

wine cmd /c exit >/dev/null 2>&1
settle
cp "$WINEPREFIX/system.reg" "$work/before.reg"
files >"$work/before.files"
installed="$WINEPREFIX/drive_c/Program Files/Tavrel"

echo "=== silent install of $(basename "$older"), then of $(basename "$setup") over it"
wine "$(winpath "$older")" /S || fail "the older installer exited with $?"
settle
[ -f "$installed/x64/Tavrel.ocx" ] || fail "the older installer installed nothing"
wine "$(winpath "$setup")" /S || fail "the installer exited with $?"
settle
version=$(basename "$setup" | sed -n 's/^Tavrel-\(.*\)-setup\.exe$/\1/p')
# The 8.3 forms of the libraries' paths, as Wine makes them.
short() {
  printf '@for %%%%I in ("C:\\Program Files\\Tavrel\\%s\\Tavrel.ocx") do @echo %%%%~sI\r\n' "$1" >"$work/short.bat"
  wine cmd /c "$(winpath "$work/short.bat")" 2>/dev/null | tr -d '\r'
}
python3 "$here/tests/installer/check_registry.py" installed "$WINEPREFIX" "$(short x64)" "$(short x86)" || status=1
grep -q "\"DisplayVersion\"=\"$version\"" "$WINEPREFIX/system.reg" || fail "the uninstall entry does not say $version"
[ "$(grep -c '^\[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Tavrel\]' "$WINEPREFIX/system.reg")" = 1 ] ||
  fail "not exactly one uninstall entry"
for f in x64/Tavrel.ocx x86/Tavrel.ocx DemoTavrel.exe DemoTavrel.defaults README.md Uninstall.exe; do
  [ -f "$installed/$f" ] || fail "$f not installed"
done
x86_64-w64-mingw32-objdump -f "$installed/x64/Tavrel.ocx" | grep -q pei-x86-64 || fail "x64/Tavrel.ocx is not a 64-bit library"
i686-w64-mingw32-objdump -f "$installed/x86/Tavrel.ocx" | grep -q pei-i386 || fail "x86/Tavrel.ocx is not a 32-bit library"
# File and product version in each binary's version resource (UTF-16 strings).
for f in x64/Tavrel.ocx x86/Tavrel.ocx DemoTavrel.exe; do
  python3 - "$installed/$f" "$version" <<'PY' || fail "$f carries no version resource of $version"
import sys
data = open(sys.argv[1], 'rb').read()
for name in ('FileVersion', 'ProductVersion'):
    key = (name + '\0').encode('utf-16-le')
    i = data.find(key)
    if i < 0 or data.find(sys.argv[2].encode('utf-16-le'), i, i + 64) < 0:
        sys.exit(1)
PY
done
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tavrel"
[ -f "$menu/Tavrel Demo.lnk" ] || fail "no Start-menu entry for the demo"

echo "=== the installed demo through the registered control against the simulator"
umask 077
echo "4477=abc" >"$work/sim-users"
cat >"$work/scenario" <<SCN
notify-always on
wait-login 300000
wait 51 300000
sleep 300
deliver 4477 00491511234567 Hello from the SMSC simulator
wait-ack 52
SCN
mkfifo "$work/sim.in" "$work/sim.out"
"$sim" --users-file "$work/sim-users" --script "$work/scenario" --port 0 <"$work/sim.in" >"$work/sim.out" 2>&1 &
sim_pid=$!
exec 9>"$work/sim.in"
exec 8<"$work/sim.out"
port=
while IFS= read -r -t 60 line <&8; do
  echo "$line" >>"$work/sim.log"
  if [[ $line =~ listening\ on\ 127\.0\.0\.1:([0-9]+) ]]; then port=${BASH_REMATCH[1]}; break; fi
done
[ -n "$port" ] || { cat "$work/sim.log"; fail "the simulator did not start"; exit 1; }
tr -d '\r' <&8 >>"$work/sim.log" &
exec 8<&-
cat >"$work/demo.ini" <<INI
[INSTALLED]
IP=127.0.0.1
Port=$port
USER=4477
PASSWORD=abc
REC_TIMEOUT=3000
INI
wine 'C:\Program Files\Tavrel\DemoTavrel.exe' INSTALLED "/I:$(winpath "$work/demo.ini")" &
demo_pid=$!
# 1003 Open, 1005 Check connection, 1014 Submit; then the notification ("! ") and the message ("< ").
wine "$driver" window 120 click 1003 click 1005 click 1014 wait-line "! " 60 wait-line "< " 60 \
  >"$work/driver.out" 2>&1 || fail "the demo did not complete its session"
wine "$driver" print >"$work/view.out" 2>&1
tr -d '\r' <"$work/driver.out"
echo "--- the demo's log view"
grep -v '^window ' "$work/view.out" | tr -d '\r'
wine "$driver" close >/dev/null 2>&1
wait "$demo_pid" 2>/dev/null
demo_pid=
echo quit >&9
exec 9>&-
for _ in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
kill "$sim_pid" 2>/dev/null
wait "$sim_pid" 2>/dev/null
sim_pid=
grep -q '<- .*/O/51/' "$work/sim.log" || { cat "$work/sim.log"; fail "the simulator received no submission"; }

echo "=== silent uninstall"
wine 'C:\Program Files\Tavrel\Uninstall.exe' /S || fail "the uninstaller exited with $?"
settle  # the uninstaller runs on from a copy of itself
python3 "$here/tests/installer/check_registry.py" clean "$WINEPREFIX" "$work/before.reg" || status=1
files >"$work/after.files"
left=$(comm -13 "$work/before.files" "$work/after.files")
[ -z "$left" ] || fail "files left: $left"

echo "=== another product's registration of the shared string-list library stays as it was"
stdvcl='HKLM\Software\Classes\TypeLib\{EE05DFE0-5549-11D0-9EA9-0020AF3D82DA}\4.0'
mkdir -p "$WINEPREFIX/drive_c/Other"
echo other >"$WINEPREFIX/drive_c/Other/stdvcl40.dll"   # only its being there counts
wine reg add "$stdvcl" /ve /d StdVCL /f >/dev/null
wine reg add "$stdvcl\\0\\win32" /ve /d 'C:\Other\stdvcl40.dll' /f >/dev/null
settle
cp "$WINEPREFIX/system.reg" "$work/before-other.reg"
files >"$work/before-other.files"
wine "$(winpath "$setup")" /S || fail "the installer exited with $?"
settle
grep -qi '^@="C:\\\\Other\\\\stdvcl40.dll"' "$WINEPREFIX/system.reg" || fail "the installer replaced the other registration"
wine 'C:\Program Files\Tavrel\Uninstall.exe' /S || fail "the uninstaller exited with $?"
settle
python3 "$here/tests/installer/check_registry.py" clean "$WINEPREFIX" "$work/before-other.reg" || status=1
files >"$work/after-other.files"
left=$(comm -13 "$work/before-other.files" "$work/after-other.files")
[ -z "$left" ] || fail "files left: $left"

[ $status -eq 0 ] && echo "installer test: passed"
exit $status
