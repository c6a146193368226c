#!/usr/bin/env bash
# A judging script in its plainest form, for organisers who write their own: it judges one
# solution over a folder of tests by calling the kit's four programs for each test, and prints
# a table and the total. It does not protect the session from the solution, which runs in the
# work folder beside the answer and the totals: for a contest, use kit-judge.
#
# Usage: judge.sh [-t SECONDS] [-s SCORE] [-w WORKDIR] SOLUTION TESTS_DIR
#   TESTS_DIR holds NAME.in and NAME.ans for every test, taken in the version order of the names.
#   -t budget per test in whole seconds (1), -s score of an accepted test (10), -w work folder
#   (a new temporary one); the kit's programs come from $KIT_BIN (by default build/bin in the
#   repository; installed in PREFIX/share/judgekit/examples, PREFIX/bin).
set -euo pipefail
seconds=1 score=10 work=
while getopts t:s:w: option; do
  case $option in t) seconds=$OPTARG ;; s) score=$OPTARG ;; w) work=$OPTARG ;; *) exit 2 ;; esac
done
shift $((OPTIND - 1))
[[ $# -eq 2 && $seconds =~ ^[0-9]+$ ]] || { sed -n '7,11s/^# \{0,1\}//p' "$0" >&2; exit 2; }
here=$(dirname "$0") kit=../../../bin                  # Installed: PREFIX/share/judgekit/examples
[[ -f $here/../CMakeLists.txt ]] && kit=../build/bin  # In the repository.
bin=$(cd "${KIT_BIN:-$here/$kit}" && pwd)
solution=$(realpath "$1") tests=$(realpath "$2")
work=${work:-$(mktemp -d)}
mkdir -p "$work" && cd "$work"
rm -f Tiklim.Txt totals.txt summary.txt  # The kit appends to the run log and the totals.
ticks=$(((182 * seconds + 5) / 10))      # Tiklim's conversion: 1 s is 18 ticks.

printf '%5s  %-16s %-14s %6s %12s\n' test name verdict score "time (ticks)"
number=0
while read -r input; do
  number=$((number + 1)) name=$(basename "$input" .in)
  cp "$input" input.txt && cp "${input%.in}.ans" answer.txt
  # Tiklim runs the solution under the budget and appends the ticks it used to Tiklim.Txt.
  "$bin/Tiklim" "$seconds" "$solution" <input.txt >output.txt
  used=$(tail -n 1 Tiklim.Txt | tr -d '\r')
  # Vercomp writes the score file: 0 accepted, 2 wrong answer, 106 a token that is no number.
  checked=0
  "$bin/Vercomp" output.txt answer.txt score.txt "$score" >/dev/null || checked=$?
  case $checked in 0) verdict=accepted ;; 2) verdict="wrong answer" ;;
    106) verdict="bad output" ;; *) verdict="checker error" ;; esac
  # A run that used the whole budget was ended by Tiklim: it scores nothing.
  if ((used >= ticks)); then verdict="time limit" && printf '0\r\n' >score.txt; fi
  # Tally_Line appends the test's line to the totals file; the table reads it back.
  "$bin/Tally_Line" "$number" totals.txt score.txt Tiklim.Txt >/dev/null
  read -r _ got time < <(tail -n 1 totals.txt | tr -d '\r')
  printf '%5s  %-16s %-14s %6s %12s\n' "$number" "$name" "$verdict" "$got" "$time"
done < <(find "$tests" -maxdepth 1 -name '*.in' | sort -V)

# Tally_Tot sums the totals file into the summary file.
"$bin/Tally_Tot" totals.txt summary.txt >/dev/null
read -r sum_score sum_time < <(tr -d '\r' <summary.txt)
echo
echo "Total: $sum_score of $((score * number)) points, $sum_time ticks (summary file $work/summary.txt)"
