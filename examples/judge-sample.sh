#!/usr/bin/env bash
# The example judging session: builds the three sample solutions of the sum problem (problem.txt)
# and judges them with kit-judge over the sample tests, with a budget of 1 second a test.
#
# Usage: judge-sample.sh [WORKDIR]
# WORKDIR receives the built solutions, one work folder per solution, NAME.session, holding
# its totals.txt, summary.txt, results.json and results.csv, and the results page report.html.
# It needs a C compiler ($CC, default cc). In the repository, kit-judge and the kit's programs
# are taken from build/bin and WORKDIR defaults to build/judge-sample; installed (in
# PREFIX/share/judgekit/examples), from PREFIX/bin, and WORKDIR defaults to judge-sample in the
# current folder. $KIT_BIN names another folder.
set -euo pipefail

examples=$(cd "$(dirname "$0")" && pwd)
if [[ -f $examples/../CMakeLists.txt ]]; then
  bin=${KIT_BIN:-$examples/../build/bin} work=${1:-$examples/../build/judge-sample}
else
  bin=${KIT_BIN:-$examples/../../../bin} work=${1:-judge-sample}
fi
cc=${CC:-cc}
if ! command -v "$cc" >/dev/null; then
  echo "$0: the sample solutions are C: this needs a C compiler, $cc (on Debian: apt-get install gcc)," \
    "or CC naming one" >&2
  exit 1
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)

for solution in sum sum_wrong sum_slow; do
  "$cc" -O2 -o "$work/$solution" "$examples/solutions/$solution.c"
done
exec "$bin/kit-judge" -t 1 -w "$work" "$examples/tests" "$work/sum" "$work/sum_wrong" \
  "$work/sum_slow"
