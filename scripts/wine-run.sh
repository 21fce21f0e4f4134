#!/usr/bin/env bash
# Runs a Windows program under wine64 in a private prefix (TAVREL_WINEPREFIX, or one next to this tree's
# x86_64 build). ctest uses it, with --captured, as the cross-compiling emulator.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${TAVREL_WINEPREFIX:-$here/build/win64/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
mkdir -p "$(dirname "$WINEPREFIX")"
# ctest runs tests in parallel: only the first one creates the prefix, the others wait for it.
(
  flock 9
  if [ ! -f "$WINEPREFIX/.tavrel-ready" ]; then
    /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
    # No display needed: windows, messages and edit controls work with the null driver.
    if [ -z "${DISPLAY:-}" ]; then
      /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
    fi
    # The desktop process started by wineboot chose its driver before the setting above existed; until the
    # server ends, every window creation fails. Wait for it so the first test starts a fresh session.
    /usr/lib/wine/wineserver -w >/dev/null 2>&1 || true
    touch "$WINEPREFIX/.tavrel-ready"
  fi
) 9>"$WINEPREFIX.lock"
if [ "${1:-}" != --captured ]; then
  exec /usr/lib/wine/wine64 "$@"
fi
shift
# --captured (ctest's emulator): Wine may start its own services (rpcss, services) from inside the
# program; they outlive it and would hold ctest's output pipe open until the test's time-out. They
# inherit a file instead, printed once the program has ended. Scripts that talk to a program while it
# runs (a simulator's console, a window's "close") call this without it.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
/usr/lib/wine/wine64 "$@" >"$out" 2>&1 </dev/null || status=$?
cat "$out"
exit $status
