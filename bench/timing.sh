# shellcheck shell=bash
# The timing the benchmarks share, sourced by them (bash 5): a program of the kit and its peer
# take turns, round by round, so a machine whose speed drifts (other work, frequency changes)
# slows both alike, and each gets the median of its rounds.

# Wall time of one run of the command, in seconds; its status is dropped. Its output goes to a
# file in the current folder, as a judging script's would: some programs, cmp among them, take
# an output on /dev/null as a request for the status alone and skip their work.
wall_seconds() {
  local start=$EPOCHREALTIME
  "$@" >bench.out 2>&1 || true
  local end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", e - s }'
}

# The median of the numbers on standard input, one a line.
median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Usage: race ROUNDS "PEER COMMAND" "KIT COMMAND" -> "peer_seconds kit_seconds", the medians.
# The commands are split at blanks.
race() {
  local rounds=$1 peer=$2 ours=$3 p=() o=() i
  for ((i = 0; i < rounds; i++)); do
    # shellcheck disable=SC2086
    p+=("$(wall_seconds $peer)")
    # shellcheck disable=SC2086
    o+=("$(wall_seconds $ours)")
  done
  echo "$(printf '%s\n' "${p[@]}" | median) $(printf '%s\n' "${o[@]}" | median)"
}

# a / b with `digits` decimals.
ratio() { awk -v a="$1" -v b="$2" -v d="${3:-2}" 'BEGIN { printf "%.*f", d, a / b }'; }

# Seconds as milliseconds with three decimals.
in_ms() { awk -v s="$1" 'BEGIN { printf "%.3f", s * 1000 }'; }
