#!/usr/bin/env bash
# Times Tally_Line over a long run log and Tally_Tot over a long totals file, taking turns with
# wc -l on the same file, and prints the median times and the ratios. Not a test: nothing here
# fails on speed.
#
# Usage: bench/tally_bench.sh [LINES] [BIN_DIR]   (LINES a file, default 100000)
set -euo pipefail
source "$(dirname "$0")/timing.sh"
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

cat Tiklim.Txt totals.txt >/dev/null  # Warm the page cache.
# Every run of Tally_Line appends one line to out.txt: the same work each time.
read -r wc_log line < <(race 9 "wc -l Tiklim.Txt" "$bin/Tally_Line 1 out.txt score.txt Tiklim.Txt")
read -r wc_totals tot < <(race 9 "wc -l totals.txt" "$bin/Tally_Tot totals.txt summary.txt")
read -r start_wc start_tot < <(race 21 "wc -l score.txt" "$bin/Tally_Tot score.txt NUL")
wc_log=$(in_ms "$wc_log") line=$(in_ms "$line") wc_totals=$(in_ms "$wc_totals")
tot=$(in_ms "$tot") start_wc=$(in_ms "$start_wc") start_tot=$(in_ms "$start_tot")

printf 'run log:     %d lines, %d bytes\n' "$lines" "$(stat -c %s Tiklim.Txt)"
printf '  wc -l       %8s ms\n' "$wc_log"
printf '  Tally_Line  %8s ms   (%s x wc -l)\n' "$line" "$(ratio "$line" "$wc_log" 1)"
printf 'totals file: %d lines, %d bytes\n' "$lines" "$(stat -c %s totals.txt)"
printf '  wc -l       %8s ms\n' "$wc_totals"
printf '  Tally_Tot   %8s ms   (%s x wc -l)\n' "$tot" "$(ratio "$tot" "$wc_totals" 1)"
printf 'one-line file: wc -l %s ms, Tally_Tot %s ms\n' "$start_wc" "$start_tot"
printf 'summary of the totals file: %s\n' "$(tr -d '\r' <summary.txt)"
