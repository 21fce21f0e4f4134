#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into ${BUILD_ROOT:-build}/fuzz and runs each for a while.
#   scripts/fuzz.sh [SECONDS] [TARGET...]    (default: 600 seconds, every target)
# Each run starts from the committed seeds in tests/fuzz/corpus and keeps what it learns in
# <build>/fuzz/corpus/<target> (the committed seeds are never changed). A crash, a sanitizer report or
# a hang leaves its input in <build>/fuzz/findings/<target>/ and makes the script fail; add such an
# input to tests/fuzz/corpus once the fault is mended, so every later run replays it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${BUILD_ROOT:-$here/build}
dir=$root/fuzz
seconds=${1:-600}; shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_frames fuzz_receive fuzz_text)

CC=clang CXX=clang++ cmake -G Ninja -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVREL_FUZZ=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"

status=0
for t in "${targets[@]}"; do
  corpus=$dir/corpus/$t
  findings=$dir/findings/$t
  mkdir -p "$corpus" "$findings"
  echo "=== fuzz: $t for ${seconds}s"
  # -timeout: one input that takes this long counts as a hang; -rss_limit_mb: as unbounded memory.
  if ! "$dir/tests/fuzz/$t" "$corpus" "$here/tests/fuzz/corpus" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -artifact_prefix="$findings/" -print_final_stats=1 2>"$dir/$t.log"; then
    status=1
    echo "FAILED: $t (input in $findings, log in $dir/$t.log)"
  fi
  grep -E '^(stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb)' "$dir/$t.log" || true
done
exit $status
