#!/usr/bin/env bash
# The example judging session: builds the three sample solutions of the sum problem (problem.txt)
# and judges them with kit-judge over the sample tests, with a budget of 1 second a test.
#
# Usage: examples/judge-sample.sh [WORKDIR]
# WORKDIR (default build/judge-sample) receives the built solutions and one work folder per
# solution, NAME.session, holding its totals.txt, summary.txt, results.json and results.csv.
# kit-judge and the kit's programs are taken from $KIT_BIN (default build/bin).
set -euo pipefail

examples=$(cd "$(dirname "$0")" && pwd)
work=${1:-$examples/../build/judge-sample}
mkdir -p "$work"
work=$(cd "$work" && pwd)

for solution in sum sum_wrong sum_slow; do
  "${CC:-cc}" -O2 -o "$work/$solution" "$examples/solutions/$solution.c"
done
exec "${KIT_BIN:-$examples/../build/bin}/kit-judge" -t 1 -w "$work" "$examples/tests" \
  "$work/sum" "$work/sum_wrong" "$work/sum_slow"
