#!/usr/bin/env bash
# More rounds of the submit-file chaos test than CI runs: tavrel-cli against a simulator that
# misbehaves at random, interrupted (Ctrl-C, SIGKILL, link resets) and resumed until done, every
# result checked against the simulator's record after each round.
#   scripts/chaos-test.sh [ROUNDS] [FIRST_SEED]      (200 rounds from seed 1 by default; needs the linux build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_ROOT:-$here/build}/linux
cmake --build "$build" --target cli_chaos_test >/dev/null
TAVREL_CHAOS_ROUNDS=${1:-200} TAVREL_CHAOS_SEED=${2:-1} "$build/tests/cli/cli_chaos_test"
