#!/usr/bin/env bash
# Builds every variant and runs every test: native, native under ASan+UBSan and TSan, Windows x86_64
# under wine64; the i686 deliverables and tools are compiled, linked and the exports checked; the
# Windows installer is built and tried under wine64.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${BUILD_ROOT:-$here/build}
export BUILD_ROOT=$root
# The tests mostly wait (for answers, time-outs, reconnect pauses, Wine's start-up): a native run took
# 49 s of CPU in 353 s with two at a time. So several run per core (TAVREL_TEST_JOBS to change it);
# half as many under the sanitizers, whose programs need several times the CPU.
test_jobs=${TAVREL_TEST_JOBS:-$(( $(nproc) * 4 ))}
sanitizer_jobs=${TAVREL_TEST_JOBS:-$(( $(nproc) * 2 ))}
status=0
# Each phase's wall time, printed at the end (the measure of a run's length).
timings=()
phase_start=$SECONDS
phase_name=
phase() {
  [ -z "$phase_name" ] || timings+=("$(printf '%5d s  %s' $((SECONDS - phase_start)) "$phase_name")")
  phase_name=$1
  phase_start=$SECONDS
  echo "=== $1"
}
run_ctest() {
  local variant=$1 jobs=$test_jobs; shift
  case $variant in asan|tsan) jobs=$sanitizer_jobs ;; esac
  phase "tests: $variant"
  (cd "$root/$variant" && ctest --output-on-failure -j "$jobs" "$@") || status=1
}
# The native build makes everything (its tests stage the install and the .deb, and the benchmarks are
# kept compiling); the sanitizer builds only the programs their tests run; the x86_64 build everything
# (the installer ships its control and demo).
for v in linux asan tsan win64; do
  phase "build: $v"
  case $v in
    asan|tsan) TAVREL_TARGETS=tavrel_test_programs "$here/scripts/build.sh" $v ;;
    *) "$here/scripts/build.sh" $v ;;
  esac
done
# The i686 build cannot run here: its deliverables and tools are compiled and linked (the test
# programs, which only the x86_64 build runs, are left out to keep the run short).
phase "build: win32"
"$here/scripts/build.sh" win32 -DTAVREL_TESTS=OFF
run_ctest linux
phase "fuzz: a short fixed run of each target"
"$here/scripts/fuzz.sh" 20 || status=1
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest asan
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest tsan
export TAVREL_WINEPREFIX=$root/win64/wineprefix
run_ctest win64
WINEPREFIX=$TAVREL_WINEPREFIX /usr/lib/wine/wineserver -k 2>/dev/null || true
if [ -x "$here/scripts/check-win32.sh" ]; then
  phase "checks: win32"
  "$here/scripts/check-win32.sh" "$root/win32" || status=1
fi
phase "installer: build, then install, use and uninstall under wine64"
"$here/scripts/test-installer.sh" || status=1
phase "end"
printf '%s\n' "${timings[@]}"
echo "$(printf '%5d s' $SECONDS)  in all"
[ $status -eq 0 ] && echo "ALL TESTS PASSED" || echo "SOME TESTS FAILED"
exit $status
