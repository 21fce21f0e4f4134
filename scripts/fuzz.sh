#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into ${BUILD_ROOT:-build}/fuzz and runs each for a while.
#   scripts/fuzz.sh [SECONDS] [TARGET...]    (default: 600 seconds, every target)
# Each run starts from the committed seeds and keeps what it learns in <build>/fuzz/corpus/<target>
# (the committed seeds are never changed). A target's seeds are the files in tests/fuzz/corpus/<target>/
# when it has that folder, else the files directly in tests/fuzz/corpus (passed one by one: libFuzzer
# reads a corpus folder with its subfolders, which hold the other targets' seeds). A crash, a
# sanitizer report or a hang leaves its input in <build>/fuzz/findings/<target>/ and makes the script
# fail; add such an input to the target's seeds once the fault is mended, so every later run replays it.
#
# After its run, each target's seeds and corpus are run once more with coverage printed, and the run
# fails when they do not reach every function the target is there for (the table below): a target
# that no longer gets where it should (a check that returns early, an input format that drifted)
# fails although it finds nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${BUILD_ROOT:-$here/build}
dir=$root/fuzz
seconds=${1:-600}; shift || true

# Each target and the functions it is there to reach, as the coverage report names them (the name
# with its class, without namespaces).
declare -A purpose=(
  [fuzz_frames]="TFrameCutter::Feed TFrameCutter::Next ValidateFrame ParseFrame DecodeDeliverySM"
  [fuzz_receive]="Acknowledge QueueHandedOver TDeliveryReassembly::Offer JoinDeliveryParts DecodeDeliverySM"
  [fuzz_text]="DecodeIncomingMessage ParseXSer ReadXSerText FindConcat DecodeOriginator Utf16BEToCodePoints"
  [fuzz_reassembly]="TDeliveryReassembly::Offer TDeliveryReassembly::Expire TDeliveryReassembly::Flush JoinDeliveryParts"
  [fuzz_split]="EncodeSubmitText DecodeIncomingText"
  [fuzz_answers]="ParseFrame TRequestTable::Route AckSM SubmitAckTimeStamp EMIToDateTime EMIErrorText"
  [fuzz_csv]="TCsvReader::Next TMessageReader::Next"
  [fuzz_journal]="ReadJournal TResultsJournal::Add ReadPartStamps PartStampsText"
  [fuzz_options]="ParseOptions ReadParamLines CheckParam"
  [fuzz_sim_script]="TSimScript::Execute TSimScript::Unescape SimDeliverText"
  [fuzz_param_file]="ReadParamLines"
)
all=(fuzz_frames fuzz_receive fuzz_text fuzz_reassembly fuzz_split fuzz_answers fuzz_csv fuzz_journal fuzz_options
     fuzz_sim_script fuzz_param_file)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
for t in "${targets[@]}"; do
  [ -n "${purpose[$t]:-}" ] || { echo "fuzz.sh: unknown target $t (known: ${all[*]})" >&2; exit 2; }
done

CC=clang CXX=clang++ cmake -G Ninja -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVREL_FUZZ=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"

flat=$(find "$here/tests/fuzz/corpus" -maxdepth 1 -type f | sort | paste -sd, -)
# One target: its run, then the coverage check. Its lines go to $dir/$t.report, so that targets can run
# side by side (each is one busy process) and their reports still print whole, in order.
run_target() {
  local t=$1 corpus=$dir/corpus/$1 findings=$dir/findings/$1 seeds
  mkdir -p "$corpus" "$findings"
  if [ -d "$here/tests/fuzz/corpus/$t" ]; then
    seeds=("$here/tests/fuzz/corpus/$t")
  else
    seeds=(-seed_inputs="$flat")
  fi
  echo "=== fuzz: $t for ${seconds}s"
  # -timeout: one input that takes this long counts as a hang; -rss_limit_mb: as unbounded memory.
  if ! "$dir/tests/fuzz/$t" "$corpus" "${seeds[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -artifact_prefix="$findings/" -print_final_stats=1 2>"$dir/$t.log"; then
    echo "FAILED: $t (input in $findings, log in $dir/$t.log)"
    return 1
  fi
  grep -E '^(stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb)' "$dir/$t.log" || true

  # The coverage check: libFuzzer prints "COVERED_FUNC: hits: N edges: A/B <function>(<arguments>)
  # <file>:<line>" for each function reached, its name qualified and demangled (a lambda inside a
  # function names it too, further on: only the name in front counts).
  if ! "$dir/tests/fuzz/$t" "$corpus" "${seeds[@]}" -runs=0 -print_coverage=1 -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$findings/" >"$dir/$t.cov" 2>&1; then
    echo "FAILED: $t while its corpus was run again for coverage (log in $dir/$t.cov)"
    return 1
  fi
  local missing=() f
  for f in ${purpose[$t]}; do
    grep -qE "^COVERED_FUNC: hits: [0-9]+ edges: [0-9]+/[0-9]+ ([A-Za-z0-9_]+::)*$f(\[abi:[^]]*\])?\(" \
      "$dir/$t.cov" || missing+=("$f")
  done
  if [ ${#missing[@]} -eq "$(wc -w <<<"${purpose[$t]}")" ]; then
    echo "FAILED: $t reaches none of ${purpose[$t]} (coverage in $dir/$t.cov)"
    return 1
  elif [ ${#missing[@]} -gt 0 ]; then
    echo "FAILED: $t does not reach ${missing[*]} (coverage in $dir/$t.cov)"
    return 1
  fi
}

# As many targets at once as there are cores (FUZZ_JOBS to change it).
jobs=${FUZZ_JOBS:-$(nproc)}
declare -A pid_of
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$t" >"$dir/$t.report" 2>&1 &
  pid_of[$t]=$!
done
status=0
for t in "${targets[@]}"; do
  wait "${pid_of[$t]}" || status=1
  cat "$dir/$t.report"
done
exit $status
