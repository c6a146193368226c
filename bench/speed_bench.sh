#!/usr/bin/env bash
# What kit-judge costs a test and how it scales with -j, against the sandbox's own start, in
# one run, taking turns (bench/timing.sh), medians:
#   (a) at -j 1, ms a test over many quick tests: a bash loop of timeout + diff; a bash loop of
#       the kit's four programs; one bare `bwrap --ro-bind / / true` start; one bwrap start with
#       the arguments kit-judge gives a run; the floor kit-judge is held against, a loop of one
#       bare bwrap start + timeout + Vercomp a test; kit-judge with the sandbox and every limit,
#       and without the sandbox;
#   (b) the -j curve: tests a second of kit-judge -j N, of N parallel loops of the floor's, and
#       of N parallel loops of bwrap alone with kit-judge's arguments, each as a fraction of N
#       times its own -j 1 figure;
#   (c) the start: `kit-judge --help` and a session of one test;
#   (d) kit-judge's own peak memory over MEMORY_RUNS runs (at most 25000 tests, the kit numbers
#       up to 32767, and as many copies of the solution as make up the runs), at -j of all the
#       cores, without the sandbox (the records are the same): the largest resident set of it
#       and what it waited for, its own being the largest by far.
# With EARLIER_BIN set in the environment, an earlier build's kit-judge is measured in (a), (b)
# and (c) too, so that what a change gains is measured in the same run.
# Prints figures; it passes or fails nothing. Other work on the machine counts: the load is
# printed before and after.
#
# Usage: bench/speed_bench.sh [BIN_DIR] [TESTS] [ROUNDS] [MEMORY_RUNS] [JOBS...]
#        (defaults build/bin, 200, 5, 100000, 1 2 4 8 and the number of cores)
set -euo pipefail
source "$(dirname "$0")/timing.sh"
repo=$(realpath "$(dirname "$0")/..")
bin=$(realpath "${1:-$(dirname "$0")/../build/bin}")
tests=${2:-200}
rounds=${3:-5}
memory_runs=${4:-100000}
earlier=${EARLIER_BIN:+$(realpath "$EARLIER_BIN")}
shift $(($# < 4 ? $# : 4))
cores=$(nproc)
jobs_list=("$@")
if ((${#jobs_list[@]} == 0)); then jobs_list=(1 2 4 8 "$cores"); fi
work=$(mktemp -d /tmp/speed-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $cores cores"

cc -O2 -o sum "$repo/examples/solutions/sum.c"
make_tests() {  # FOLDER COUNT
  mkdir "$1"
  for ((i = 1; i <= $2; i++)); do
    printf '2\n%d %d\n' "$i" 1 > "$1/$i.in"
    printf '%d\n' $((i + 1)) > "$1/$i.ans"
  done
}
make_tests tests "$tests"
make_tests one 1
true_path=$(type -P true)  # The binary: bash's builtin would start nothing.

# bwrap as kit-judge sets up a run (sandbox.py): every namespace, the system folders
# read-only, private /tmp, /dev/shm and working folder, all else read-only.
kit_bwrap=(bwrap --unshare-all --die-with-parent --as-pid-1 --cap-drop ALL)
for folder in /usr /bin /sbin /lib /lib32 /lib64 /libx32 /etc; do
  if [[ -L $folder ]]; then
    kit_bwrap+=(--symlink "$(readlink "$folder")" "$folder")
  elif [[ -d $folder ]]; then
    kit_bwrap+=(--ro-bind "$folder" "$folder")
  fi
done
kit_bwrap+=(--proc /proc --ro-bind /proc/sys /proc/sys --dev /dev --tmpfs /tmp --tmpfs /dev/shm
  --tmpfs /box --remount-ro /dev --remount-ro / --chdir /box --)

# Milliseconds per test of one whole run of "$@" over COUNT tests.
per_test_ms() {  # COUNT COMMAND...
  local count=$1
  shift
  awk -v s="$(wall_seconds "$@")" -v n="$count" 'BEGIN { printf "%.3f\n", s * 1000 / n }'
}

timeout_diff_loop() {
  for input in tests/*.in; do
    timeout 1 ./sum < "$input" > out.txt || true
    diff -q out.txt "${input%.in}.ans" > /dev/null || true
  done
}
kit_loop() {
  rm -f Tiklim.Txt totals.txt summary.txt
  local number=0
  for input in tests/*.in; do
    number=$((number + 1))
    "$bin/Tiklim" 1 ./sum < "$input" > out.txt
    "$bin/Vercomp" out.txt "${input%.in}.ans" score.txt 10 > /dev/null || true
    "$bin/Tally_Line" "$number" totals.txt score.txt Tiklim.Txt > /dev/null
  done
  "$bin/Tally_Tot" totals.txt summary.txt > /dev/null
}
bare_bwrap_loop() {
  for _ in tests/*.in; do bwrap --ro-bind / / "$true_path"; done
}
kit_bwrap_loop() {
  for _ in tests/*.in; do "${kit_bwrap[@]}" "$true_path"; done
}
# The floor: one bare sandbox start, the solution under timeout and the kit's checker, a test;
# SHARD of SHARDS takes every SHARDS-th test, in a folder of its own.
floor_loop() {  # [SHARD SHARDS]
  local shard=${1:-0} shards=${2:-1} number=0
  mkdir -p "floor$shard"
  for input in tests/*.in; do
    number=$((number + 1))
    if ((number % shards != shard)); then continue; fi
    bwrap --ro-bind / / "$true_path"
    timeout 1 ./sum < "$input" > "floor$shard/out.txt" || true
    "$bin/Vercomp" "floor$shard/out.txt" "${input%.in}.ans" "floor$shard/score.txt" 10 \
      > /dev/null || true
  done
}
parallel_floor() {  # N
  local shard
  for ((shard = 0; shard < $1; shard++)); do floor_loop "$shard" "$1" & done
  wait
}
# The box alone as kit-judge starts one, a start a test, in N parallel loops: what the kernel
# gives its namespaces and mounts at that many at once.
parallel_kit_bwrap() {  # N
  local shard
  for ((shard = 0; shard < $1; shard++)); do
    (for ((i = shard; i < tests; i += $1)); do "${kit_bwrap[@]}" "$true_path"; done) &
  done
  wait
}
judge_sandboxed() { "$bin/kit-judge" -j 1 tests ./sum; }
judge_plain() { "$bin/kit-judge" --no-sandbox -j 1 tests ./sum; }
judge_earlier() { "$earlier/kit-judge" -j 1 tests ./sum; }

echo "(a) at -j 1, ms a test over $tests quick tests, median of $rounds rounds taking turns"
names=(timeout_diff_loop kit_loop bare_bwrap_loop kit_bwrap_loop floor_loop judge_sandboxed
  judge_plain)
if [[ -n $earlier ]]; then names+=(judge_earlier); fi
for _ in $(seq "$rounds"); do
  for name in "${names[@]}"; do per_test_ms "$tests" "$name" >> "$name.ms"; done
done
floor=$(median < floor_loop.ms)
for name in "${names[@]}"; do
  case $name in
    timeout_diff_loop) label="a loop of timeout + diff" ;;
    kit_loop) label="a loop of the kit's four programs" ;;
    bare_bwrap_loop) label="one bare bwrap start (true)" ;;
    kit_bwrap_loop) label="bwrap, kit-judge's arguments" ;;
    floor_loop) label="bare bwrap + timeout + Vercomp" ;;
    judge_sandboxed) label="kit-judge, sandbox, limits" ;;
    judge_plain) label="kit-judge --no-sandbox" ;;
    judge_earlier) label="EARLIER_BIN's, sandbox, limits" ;;
  esac
  awk -v l="$label" -v m="$(median < "$name.ms")" -v f="$floor" \
    'BEGIN { printf "    %-36s %7.2f ms a test, %.2fx the floor\n", l, m, m / f }'
done
echo "    (the floor: bare bwrap + timeout + Vercomp; kit-judge's target is 1.3x)"

echo "(b) -j curve over $tests tests, tests a second, median of $rounds rounds taking turns"
for _ in $(seq "$rounds"); do
  for jobs in "${jobs_list[@]}"; do
    wall_seconds parallel_floor "$jobs" >> "floor_j$jobs.s"
    wall_seconds parallel_kit_bwrap "$jobs" >> "box_j$jobs.s"
    wall_seconds "$bin/kit-judge" -j "$jobs" tests ./sum >> "judge_j$jobs.s"
    if [[ -n $earlier ]]; then
      wall_seconds "$earlier/kit-judge" -j "$jobs" tests ./sum >> "earlier_j$jobs.s"
    fi
  done
done
first=${jobs_list[0]}
for jobs in "${jobs_list[@]}"; do
  awk -v j="$jobs" -v n="$tests" -v f="$(median < "floor_j$jobs.s")" \
    -v k="$(median < "judge_j$jobs.s")" -v f1="$(median < "floor_j$first.s")" \
    -v k1="$(median < "judge_j$first.s")" -v j1="$first" 'BEGIN {
      printf "    -j %-3s kit-judge %7.1f a second (%.2f of %d x -j %d); floor loops %7.1f (%.2f)\n",
        j, n / k, (n / k) / (j / j1 * n / k1), j / j1, j1, n / f, (n / f) / (j / j1 * n / f1) }'
  awk -v j="$jobs" -v n="$tests" -v b="$(median < "box_j$jobs.s")" \
    -v b1="$(median < "box_j$first.s")" -v j1="$first" 'BEGIN {
      printf "           kit-judge'"'"'s bwrap alone %7.1f a second (%.2f)\n", n / b,
        (n / b) / (j / j1 * n / b1) }'
  if [[ -n $earlier ]]; then
    awk -v j="$jobs" -v n="$tests" -v e="$(median < "earlier_j$jobs.s")" \
      -v e1="$(median < "earlier_j$first.s")" -v j1="$first" 'BEGIN {
        printf "           EARLIER_BIN kit-judge %7.1f a second (%.2f)\n", n / e, (n / e) / (j / j1 * n / e1) }'
  fi
done
echo "    (in brackets: the throughput as a fraction of N times -j 1's; the target is 0.8)"

echo "(c) the start, ms, median of $((rounds * 4)) runs taking turns"
for _ in $(seq $((rounds * 4))); do
  in_ms "$(wall_seconds "$bin/kit-judge" --help)" >> help.ms
  echo >> help.ms
  in_ms "$(wall_seconds "$bin/kit-judge" one ./sum)" >> one.ms
  echo >> one.ms
  if [[ -n $earlier ]]; then
    in_ms "$(wall_seconds "$earlier/kit-judge" --help)" >> earlier_help.ms
    echo >> earlier_help.ms
    in_ms "$(wall_seconds "$earlier/kit-judge" one ./sum)" >> earlier_one.ms
    echo >> earlier_one.ms
  fi
done
start_line() {  # LABEL HELP_FILE ONE_FILE
  awk -v l="$1" -v h="$(median < "$2")" -v o="$(median < "$3")" 'BEGIN {
    printf "    %s --help %.1f ms (target under 50); a 1-test session %.1f ms, %+.1f ms (target 40)\n",
      l, h, o, o - h }'
}
start_line "this build:" help.ms one.ms
if [[ -n $earlier ]]; then start_line "EARLIER_BIN:" earlier_help.ms earlier_one.ms; fi

memory_tests=$((memory_runs < 25000 ? memory_runs : 25000))
copies=$(((memory_runs + memory_tests - 1) / memory_tests))
echo "(d) kit-judge's peak memory over $((memory_tests * copies)) runs ($copies solutions," \
  "$memory_tests tests), -j $cores, no sandbox"
make_tests many "$memory_tests"
solutions=()
for ((i = 1; i <= copies; i++)); do
  cp sum "sum$i"
  solutions+=("./sum$i")
done
status=0
/usr/bin/time -f '%M' -o memory.kib "$bin/kit-judge" --no-sandbox -j "$cores" many \
  "${solutions[@]}" > memory.out 2>&1 || status=$?
awk -v k="$(tail -n 1 memory.kib)" -v s="$status" 'BEGIN {
  printf "    %.1f MiB (target under 64 MiB at 100000 runs), kit-judge exit status %d\n", k / 1024, s }'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
