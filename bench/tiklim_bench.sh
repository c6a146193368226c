#!/usr/bin/env bash
# Tiklim against GNU timeout, side by side in one run: the overshoot past a budget of 19 ticks,
# the start-up cost of a run that ends at once, and the ticks logged over a 10-second child.
# Prints figures and ratios; it passes or fails nothing.
#
# Usage: bench/tiklim_bench.sh [path/to/Tiklim] [runs]
set -euo pipefail

tiklim=$(realpath "${1:-build/bin/Tiklim}")
runs=${2:-9}
tick_ms=54.9254
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '#!/bin/sh\nwhile :; do :; done\n' > loop
chmod +x loop

# Wall time of the command in milliseconds.
wall_ms() {
  local start=$EPOCHREALTIME
  "$@" > /dev/null 2>&1 || true
  local end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) * 1000 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mean() { awk '{ s += $1 } END { printf "%.3f\n", s / NR }'; }

echo "(a) overshoot past 19 ticks ($(awk -v t=$tick_ms 'BEGIN { print 19 * t }') ms), median of $runs runs"
budget_ms=$(awk -v t=$tick_ms 'BEGIN { print 19 * t }')
for i in $(seq "$runs"); do
  wall_ms "$tiklim" 1 ./loop
done | awk -v b="$budget_ms" '{ printf "%.3f\n", $1 - b }' | median > tiklim_over
for i in $(seq "$runs"); do
  wall_ms timeout 1.0436 ./loop
done | awk '{ printf "%.3f\n", $1 - 1043.6 }' | median > timeout_over
echo "    Tiklim 1 ./loop:          $(cat tiklim_over) ms (target under 5 ms)"
echo "    timeout 1.0436 ./loop:    $(cat timeout_over) ms"

starts=$((runs * 10))
echo "(b) start-up, mean of $starts runs"
for i in $(seq "$starts"); do wall_ms "$tiklim" 5 true; done | mean > tiklim_start
for i in $(seq "$starts"); do wall_ms timeout 5 true; done | mean > timeout_start
echo "    Tiklim 5 true:            $(cat tiklim_start) ms"
echo "    timeout 5 true:           $(cat timeout_start) ms"
echo "    ratio:                    $(awk -v a="$(cat tiklim_start)" -v b="$(cat timeout_start)" 'BEGIN { printf "%.3f", a / b }') (target at most 1.2)"

echo "(c) a 10-second child"
printf '#!/usr/bin/env bash\ns=$EPOCHREALTIME; sleep 10; e=$EPOCHREALTIME\necho "$s $e" > wall\n' > ten
chmod +x ten
rm -f Tiklim.Txt
"$tiklim" 20 ./ten
logged=$(tr -d '\r' < Tiklim.Txt)
read -r s e < wall
expected=$(awk -v s="$s" -v e="$e" -v t=$tick_ms 'BEGIN { printf "%.2f", (e - s) * 1000 / t }')
echo "    logged ticks:             $logged"
echo "    child wall / tick period: $expected"
echo "    difference:               $(awk -v l="$logged" -v x="$expected" 'BEGIN { printf "%.2f", l - x }') ticks (target within 1)"
