#!/usr/bin/env bash
# Times Vercomp against cmp on the same pair of large answer files, in one run, and prints the
# ratio, Vercomp's throughput and its peak memory. Not a test: nothing here fails on speed.
#
# Usage: bench/vercomp_bench.sh [COUNT] [BIN_DIR]   (COUNT numbers a file, default 10000000)
set -euo pipefail
count=${1:-10000000}
bin=${2:-$(cd "$(dirname "$0")/.." && pwd)/build/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Signed 32-bit values, one a line; "diff" differs from "ref" in its last number only.
awk -v n="$count" 'BEGIN { srand(12345); for (i = 0; i < n; i++)
  printf "%d\n", int(rand() * 4294967296) - 2147483648 }' > ref
cp ref sol
{ head -n $((count - 1)) ref; echo 7; } > diff
size=$(stat -c %s ref)
printf '1\n' > one_a; printf '1\n' > one_b

# Best wall time of N runs, in seconds.
best_of() {
  local runs=$1; shift
  local best=
  for ((i = 0; i < runs; i++)); do
    local start end t
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [[ -z $best ]] || (( $(echo "$t < $best" | bc -l) )); then best=$t; fi
  done
  echo "$best"
}
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

cat sol ref >/dev/null  # Warm the page cache.
cmp_t=$(best_of 5 cmp sol ref)
ver_t=$(best_of 5 "$bin/Vercomp" sol ref score 1)
diff_t=$(best_of 3 "$bin/Vercomp" sol diff score 1)
verdict=$(tr -d "\r" < score)
cmp1_t=$(best_of 20 cmp one_a one_b)
ver1_t=$(best_of 20 "$bin/Vercomp" one_a one_b score 1)
mem=$(peak_kib "$bin/Vercomp" sol ref score 1)

printf 'files: 2 x %d numbers, %d bytes each\n' "$count" "$size"
printf 'identical pair:   cmp %.3f s   Vercomp %.3f s   ratio %.2f   Vercomp %.0f MB/s (both files)\n' \
  "$cmp_t" "$ver_t" "$(echo "$ver_t / $cmp_t" | bc -l)" "$(echo "2 * $size / $ver_t / 1000000" | bc -l)"
printf 'last number differs: Vercomp %.3f s (verdict: %s)\n' "$diff_t" "$verdict"
printf 'one-number files: cmp %.4f s   Vercomp %.4f s   ratio %.2f\n' \
  "$cmp1_t" "$ver1_t" "$(echo "$ver1_t / $cmp1_t" | bc -l)"
printf 'Vercomp peak memory: %d KiB\n' "$mem"
