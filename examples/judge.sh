#!/usr/bin/env bash
# Judges one solution over a folder of tests with the kit's four programs, and prints a table of
# the tests (verdict, score, time) and the summary.
#
# Usage: judge.sh [-t SECONDS] [-s SCORE] [-w WORKDIR] SOLUTION TESTS_DIR
#   SOLUTION   an executable that reads a test's input on standard input and writes its answer on
#              standard output.
#   TESTS_DIR  NAME.in (the input) and NAME.ans (the reference answer) for every test; the tests
#              are taken in the version order of their names and numbered from 1.
#   -t         time budget per test in seconds (default 1)
#   -s         score of a test judged accepted (default 10)
#   -w         work folder, created when missing (default: a new temporary folder); it keeps the
#              totals file totals.txt and the summary file summary.txt afterwards.
# The kit's programs are taken from $KIT_BIN (default: build/bin of this repository).
set -euo pipefail

usage() {
  sed -n 's/^# \{0,1\}//; 4,14p' "$0" >&2
  exit 1
}

die() {
  echo "judge.sh: $*" >&2
  exit 1
}

seconds=1
full_score=10
work=
while getopts t:s:w: option; do
  case $option in
    t) seconds=$OPTARG ;;
    s) full_score=$OPTARG ;;
    w) work=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[[ $# -eq 2 ]] || usage
[[ $seconds =~ ^[0-9]+$ ]] || die "the time budget must be a whole number of seconds: $seconds"

repo=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${KIT_BIN:-$repo/build/bin}" && pwd)
for program in Tiklim Vercomp Tally_Line Tally_Tot; do
  [[ -x $bin/$program ]] || die "$bin/$program is missing: build the kit first"
done

solution=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tests=$(cd "$2" && pwd)
[[ -x $solution ]] || die "not an executable: $1"
# The kit splits its command lines at blanks, so the solution's path is passed only without them.
[[ $solution != *[[:space:]]* ]] || die "the solution's path must not hold blanks: $solution"

if [[ -z $work ]]; then
  work=$(mktemp -d)
else
  mkdir -p "$work"
fi
cd "$work"
work=$(pwd)
# The kit appends to the run log and the totals file: a session starts without them.
rm -f Tiklim.Txt totals.txt summary.txt vercomp.log

# A run that used the whole budget was ended by Tiklim: floor((182 * seconds + 5) / 10) ticks.
budget_ticks=$(((182 * seconds + 5) / 10))

verdict_of() {  # Vercomp's exit status, the logged ticks
  if (($2 >= budget_ticks)); then
    echo "time limit"
  else
    case $1 in
      0) echo "accepted" ;;
      2) echo "wrong answer" ;;
      106) echo "bad output" ;;
      *) echo "checker error $1" ;;
    esac
  fi
}

mapfile -t inputs < <(find "$tests" -maxdepth 1 -name '*.in' | sort -V)
((${#inputs[@]} > 0)) || die "no tests (*.in) in $tests"

echo "Judging $solution"
echo "on ${#inputs[@]} tests in $tests, $seconds s ($budget_ticks ticks) and $full_score points each"
echo
printf '%5s  %-16s %-14s %6s %12s\n' test name verdict score "time (ticks)"
number=0
for input in "${inputs[@]}"; do
  number=$((number + 1))
  name=$(basename "$input" .in)
  answer=${input%.in}.ans
  [[ -f $answer ]] || die "no reference answer for test $name: $answer"
  cp "$input" input.txt
  cp "$answer" answer.txt
  rm -f output.txt score.txt

  "$bin/Tiklim" "$seconds" "$solution" <input.txt >output.txt
  ticks=$(tail -n 1 Tiklim.Txt | tr -d '\r')
  checked=0
  "$bin/Vercomp" output.txt answer.txt score.txt "$full_score" >>vercomp.log || checked=$?
  verdict=$(verdict_of "$checked" "$ticks")
  # A solution stopped for time scores nothing, whatever it wrote before.
  [[ $verdict != "time limit" ]] || printf '0\r\n' >score.txt

  "$bin/Tally_Line" "$number" totals.txt score.txt Tiklim.Txt || die "Tally_Line failed on test $name"
  read -r _ score time < <(tail -n 1 totals.txt)
  printf '%5s  %-16s %-14s %6s %12s\n' "$number" "$name" "$verdict" "$score" "${time%$'\r'}"
done

"$bin/Tally_Tot" totals.txt summary.txt || die "Tally_Tot failed"
read -r sum_ball sum_time < summary.txt
echo
echo "Total: ${sum_ball} of $((full_score * ${#inputs[@]})) points, ${sum_time%$'\r'} ticks" \
  "(summary file $work/summary.txt)"
