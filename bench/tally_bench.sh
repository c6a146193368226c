#!/usr/bin/env bash
# Times Tally_Line over a long run log and Tally_Tot over a long totals file, next to wc -l on
# the same file, and prints the times and the ratios. Not a test: nothing here fails on speed.
#
# Usage: bench/tally_bench.sh [LINES] [BIN_DIR]   (LINES a file, default 100000)
set -euo pipefail
lines=${1:-100000}
bin=${2:-$(cd "$(dirname "$0")/.." && pwd)/build/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A run log of tick counts and a totals file of long-form result lines, CR LF line ends.
awk -v n="$lines" 'BEGIN { srand(12345); for (i = 0; i < n; i++)
  printf "%d\r\n", int(rand() * 92) }' > Tiklim.Txt
awk -v n="$lines" 'BEGIN { srand(54321); for (i = 1; i <= n; i++)
  printf "%3d%6d%10d\r\n", i % 32768, int(rand() * 11), int(rand() * 92) }' > totals.txt
printf '10\r\n' > score.txt

# Best wall time of 5 runs, in milliseconds.
best_ms() {
  local best=
  for ((i = 0; i < 5; i++)); do
    local start end ms
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    ms=$(((end - start) / 1000))
    if [[ -z $best ]] || ((ms < best)); then best=$ms; fi
  done
  printf '%d.%03d' $((best / 1000)) $((best % 1000))
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }

cat Tiklim.Txt totals.txt >/dev/null  # Warm the page cache.
wc_log=$(best_ms wc -l Tiklim.Txt)
# Every run appends one line to out.txt: the same work each time.
line=$(best_ms "$bin/Tally_Line" 1 out.txt score.txt Tiklim.Txt)
wc_totals=$(best_ms wc -l totals.txt)
tot=$(best_ms "$bin/Tally_Tot" totals.txt summary.txt)
start_wc=$(best_ms wc -l score.txt)
start_tot=$(best_ms "$bin/Tally_Tot" score.txt NUL)

printf 'run log:     %d lines, %d bytes\n' "$lines" "$(stat -c %s Tiklim.Txt)"
printf '  wc -l       %8s ms\n' "$wc_log"
printf '  Tally_Line  %8s ms   (%s x wc -l)\n' "$line" "$(ratio "$line" "$wc_log")"
printf 'totals file: %d lines, %d bytes\n' "$lines" "$(stat -c %s totals.txt)"
printf '  wc -l       %8s ms\n' "$wc_totals"
printf '  Tally_Tot   %8s ms   (%s x wc -l)\n' "$tot" "$(ratio "$tot" "$wc_totals")"
printf 'one-line file: wc -l %s ms, Tally_Tot %s ms\n' "$start_wc" "$start_tot"
printf 'summary of the totals file: %s\n' "$(tr -d '\r' <summary.txt)"
