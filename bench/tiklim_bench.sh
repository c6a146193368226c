#!/usr/bin/env bash
# Tiklim against GNU timeout, side by side in one run, the two taking turns: the start-up cost of
# a run that ends at once and the overshoot past the budget's end (B + 1 ticks) for a busy child,
# under each way Tiklim has of ending a child; then the seconds from the budget's end to
# Tiklim's exit for a 5,000-process fork bomb and for a pid walker, and the ticks logged over a
# 10-second child. Prints figures and ratios; it passes or fails nothing.
#
# The ways: "namespace" is Tiklim as started (a PID namespace, bare for root); "user namespace"
# (root only) runs both programs under a uid of their own through setpriv, so Tiklim takes a
# user namespace; "sweep" runs both inside a user namespace where no further namespace may be
# made, so Tiklim falls back to the sweep. Each peer runs under the same prefix.
#
# Usage: bench/tiklim_bench.sh [path/to/Tiklim] [runs]
set -euo pipefail
source "$(dirname "$0")/timing.sh"

tiklim=$(realpath "${1:-build/bin/Tiklim}")
runs=${2:-9}
tick_ms=54.9254
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cd "$work"
printf '#!/bin/sh\nwhile :; do :; done\n' > loop
cp "$(type -P true)" true
cat > bomb.c <<'EOF'
#include <sys/mman.h>
#include <unistd.h>
int main(void) {
  long* forks = mmap(0, sizeof *forks, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  for (;;)
    if (__atomic_fetch_add(forks, 1, __ATOMIC_RELAXED) < 5000) fork();
}
EOF
cat > walker.c <<'EOF'
#include <unistd.h>
int main(void) {
  if (fork() == 0)
    for (;;)
      if (fork() > 0) _exit(0);
  for (;;) pause();
}
EOF
"${CC:-cc}" -O2 -o bomb bomb.c
"${CC:-cc}" -O2 -o walker walker.c
chmod 755 loop true bomb walker

private_uid=$((3000000 + $$))
# shellcheck disable=SC2016 # A script for sh -c: "$0" and "$@" are its own.
no_namespaces='echo 0 > /proc/sys/user/max_pid_namespaces &&
  echo 0 > /proc/sys/user/max_user_namespaces && exec "$0" "$@"'
ways=("namespace")
[[ $(id -u) -eq 0 ]] && ways+=("user namespace")
unshare -Ur true 2> /dev/null && ways+=("sweep")

# Runs the command the given way, output discarded; with BOUNDED=1 under RLIMIT_NPROC 5,100
# (which does not hold root: the fork bomb counts its own forks too).
run_way() {
  local way=$1
  shift
  local pre=()
  if [[ $way == "user namespace" ]]; then
    pre=(setpriv "--reuid=$private_uid" "--regid=$private_uid" --clear-groups)
  fi
  [[ ${BOUNDED:-0} == 1 ]] && pre+=(prlimit --nproc=5100)
  case $way in
    sweep) "${pre[@]}" unshare -Ur sh -c "$no_namespaces" "$@" ;;
    *) "${pre[@]}" "$@" ;;
  esac > /dev/null 2>&1 || true
}

# Wall time of the command in milliseconds.
wall_ms() {
  local start=$EPOCHREALTIME
  run_way "$@"
  local end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) * 1000 }'
}

mean() { awk '{ s += $1 } END { printf "%.3f\n", s / NR }'; }

starts=$((runs * 20))
echo "(a) start-up of a child that ends at once, mean of $starts runs each, taking turns"
for way in "${ways[@]}"; do
  rm -f tiklim_start timeout_start
  for i in $(seq "$starts"); do
    wall_ms "$way" "$tiklim" 5 ./true >> tiklim_start
    wall_ms "$way" timeout 5 ./true >> timeout_start
  done
  t=$(mean < tiklim_start)
  peer=$(mean < timeout_start)
  printf '    %-16s Tiklim 5 ./true %8s ms   timeout 5 ./true %8s ms   ratio %s\n' \
    "$way:" "$t" "$peer" "$(ratio "$t" "$peer" 3)"
done

budget_ms=$(awk -v t=$tick_ms 'BEGIN { print 19 * t }')
echo "(b) overshoot past 19 ticks ($budget_ms ms) for a busy child, median of $runs runs each"
for way in "${ways[@]}"; do
  rm -f tiklim_over timeout_over
  for i in $(seq "$runs"); do
    wall_ms "$way" "$tiklim" 1 ./loop >> tiklim_over
    wall_ms "$way" timeout 1.0436 ./loop >> timeout_over
  done
  t=$(awk -v b="$budget_ms" '{ printf "%.3f\n", $1 - b }' tiklim_over | median)
  peer=$(awk '{ printf "%.3f\n", $1 - 1043.6 }' timeout_over | median)
  printf '    %-16s Tiklim 1 ./loop %8s ms   timeout 1.0436 ./loop %8s ms   ratio %s\n' \
    "$way:" "$t" "$peer" "$(ratio "$t" "$peer" 3)"
done

# The fork bomb counts its own forks, and RLIMIT_NPROC holds it too.
echo "(c) seconds from the budget's end (19 ticks) to Tiklim's exit, median of 3 runs each"
for way in "${ways[@]}"; do
  for child in bomb walker; do
    rm -f cleanup
    for i in 1 2 3; do BOUNDED=1 wall_ms "$way" "$tiklim" 1 ./$child >> cleanup; done
    printf '    %-16s %-7s %s s\n' "$way:" "$child" \
      "$(awk -v b="$budget_ms" '{ printf "%.3f\n", ($1 - b) / 1000 }' cleanup | median)"
  done
done

echo "(d) a 10-second child"
# shellcheck disable=SC2016 # The child's own script, expanded when it runs.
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
