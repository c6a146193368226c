#!/usr/bin/env bash
# Times Vercomp against cmp on the same pair of large answer files, in one run, and prints the
# ratio, Vercomp's throughput and its peak memory. Not a test: nothing here fails on speed.
#
# Usage: bench/vercomp_bench.sh [COUNT] [BIN_DIR]   (COUNT numbers a file, default 10000000)
set -euo pipefail
source "$(dirname "$0")/timing.sh"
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

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

cat sol ref >/dev/null  # Warm the page cache.
read -r cmp_t ver_t < <(race 11 "cmp sol ref" "$bin/Vercomp sol ref score 1")
read -r cmp_d diff_t < <(race 5 "cmp sol diff" "$bin/Vercomp sol diff score 1")
verdict=$(tr -d "\r" < score)
read -r cmp1_t ver1_t < <(race 21 "cmp one_a one_b" "$bin/Vercomp one_a one_b score 1")
mem=$(peak_kib "$bin/Vercomp" sol ref score 1)

printf 'files: 2 x %d numbers, %d bytes each\n' "$count" "$size"
printf 'identical pair:   cmp %.3f s   Vercomp %.3f s   ratio %.2f   Vercomp %.0f MB/s (both files)\n' \
  "$cmp_t" "$ver_t" "$(echo "$ver_t / $cmp_t" | bc -l)" "$(echo "2 * $size / $ver_t / 1000000" | bc -l)"
printf 'last number differs: cmp %.3f s   Vercomp %.3f s (score written: %s)\n' "$cmp_d" "$diff_t" "$verdict"
printf 'one-number files: cmp %.4f s   Vercomp %.4f s   ratio %.2f\n' \
  "$cmp1_t" "$ver1_t" "$(echo "$ver1_t / $cmp1_t" | bc -l)"
printf 'Vercomp peak memory: %d KiB\n' "$mem"
