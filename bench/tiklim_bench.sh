#!/usr/bin/env bash
# Tiklim against GNU timeout, side by side in one run: the overshoot past a budget of 19 ticks,
# the start-up cost of a run that ends at once, and the ticks logged over a 10-second child.
# Prints figures and ratios; it passes or fails nothing.
#
# Usage: bench/tiklim_bench.sh [path/to/Tiklim] [runs]
set -euo pipefail
source "$(dirname "$0")/timing.sh"

tiklim=$(realpath "${1:-build/bin/Tiklim}")
runs=${2:-9}
tick_ms=54.9254
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '#!/bin/sh\nwhile :; do :; done\n' > loop
chmod +x loop

budget_ms=$(awk -v t=$tick_ms 'BEGIN { print 19 * t }')
echo "(a) overshoot past 19 ticks ($budget_ms ms), median of $runs runs, taking turns"
read -r timeout_s tiklim_s < <(race "$runs" "timeout 1.0436 ./loop" "$tiklim 1 ./loop")
echo "    Tiklim 1 ./loop:          $(awk -v w="$tiklim_s" -v b="$budget_ms" 'BEGIN { printf "%.3f", w * 1000 - b }') ms (target under 5 ms)"
echo "    timeout 1.0436 ./loop:    $(awk -v w="$timeout_s" 'BEGIN { printf "%.3f", w * 1000 - 1043.6 }') ms"

starts=$((runs * 10))
echo "(b) start-up, median of $starts runs, taking turns"
read -r timeout_start tiklim_start < <(race "$starts" "timeout 5 true" "$tiklim 5 true")
echo "    Tiklim 5 true:            $(in_ms "$tiklim_start") ms"
echo "    timeout 5 true:           $(in_ms "$timeout_start") ms"
echo "    ratio:                    $(ratio "$tiklim_start" "$timeout_start" 3) (target at most 1.2)"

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
