#!/usr/bin/env bash
# More rounds of the submit-file crash test than CI runs: tavrel-cli killed with SIGKILL at random
# moments and resumed until done, the simulator's record checked after each round.
#   scripts/crash-test.sh [ROUNDS] [SEED]      (20 rounds by default; needs the linux build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_ROOT:-$here/build}/linux
cmake --build "$build" --target cli_crash_test >/dev/null
TAVREL_CRASH_ROUNDS=${1:-20} TAVREL_CRASH_SEED=${2:-} "$build/tests/cli/cli_crash_test"
