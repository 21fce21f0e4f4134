#!/usr/bin/env bash
# Builds tavrel-fault-matrix (native) into ${BUILD_ROOT:-build}/linux and runs it; arguments go to the
# program (--short, --only NAME,..., --known NAME,..., --verbose, --list). Exit status: the program's.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${BUILD_ROOT:-$here/build}
dir=$root/linux
cmake -G Ninja -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVREL_BENCH=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target tavrel-fault-matrix
exec "$dir/tests/fault_matrix/tavrel-fault-matrix" "$@"
