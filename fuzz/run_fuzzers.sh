#!/usr/bin/env bash
# Runs each fuzz target of build-fuzz/bin for a bounded time from its seed corpus in
# fuzz/testdata/<name>, in a scratch directory, and fails on the first finding, which is then shown
# as a hex dump. Usage: fuzz/run_fuzzers.sh [seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
scratch=$(mktemp -d /tmp/kit-fuzz-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

status=0
for corpus in fuzz/testdata/*/; do
  name=$(basename "$corpus")
  target=build-fuzz/bin/${name}_fuzzer
  work=$scratch/$name
  mkdir -p "$work/corpus" "$work/files" "$work/artifacts"
  cp "$corpus"* "$work/corpus/"
  # The input files go to a directory of their own, kept when the target dies without a report.
  if KIT_FUZZ_DIR=$work/files "$target" -max_total_time="$seconds" -max_len=1024 \
      -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/corpus" \
      >"$work/log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
    # Inputs whose program could not be started on a busy machine say nothing; counted apart.
    skipped=$(grep -c '^kit-fuzz: input skipped' "$work/log" || true)
    note=""
    [[ $skipped -eq 0 ]] || note=", $skipped skipped (no process to start them)"
    echo "fuzz $name: $runs inputs, no finding$note"
  else
    status=1
    echo "fuzz $name: FAILED"
    grep -E 'FINDING|ERROR|SUMMARY' "$work/log" | head -20 || true
    for file in "$work/artifacts/"* "$work/files/"*; do
      [ -e "$file" ] && { echo "--- $file"; od -c "$file" | head -20; }
    done
  fi
done
exit $status
