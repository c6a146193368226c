#!/usr/bin/env bash
# Times Vercomp against cmp in one run, taking turns, on pairs of large answer files: identical
# files; files equal in numbers but not in bytes (LF against CR LF, and 1,000 numbers a line
# against one a line); files that differ only in their last number. Prints the medians, the
# ratios to cmp, the instruction set Vercomp classifies bytes with, and Vercomp's peak memory
# for files of 10^6 numbers up to BIG numbers. Not a test: nothing here fails on speed.
#
# cmp writes to a file, not to /dev/null, which it treats as a request for the exit status
# alone. Its peer figure for the cases that differ in format is cmp over the identical pair: the
# price of reading the same numbers once, since cmp itself stops at the first difference.
#
# Usage: bench/vercomp_bench.sh [COUNT] [BIN_DIR] [BIG]
#   COUNT numbers a file for the timings (default 10000000); BIG the largest file for the memory
#   figures (default 100000000 numbers, about 1.2 GB a file), written in /tmp and deleted after.
set -euo pipefail
source "$(dirname "$0")/timing.sh"
count=${1:-10000000}
bin=${2:-$(cd "$(dirname "$0")/.." && pwd)/build/bin}
big=${3:-100000000}
bin=$(cd "$bin" && pwd)
[ -x "$bin/Vercomp" ] || { echo "no $bin/Vercomp: build first" >&2; exit 1; }
work=$(mktemp -d /tmp/vercomp-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Signed 32-bit values, one a line with CR LF; larger files repeat the first million.
base=$((count < 1000000 ? count : 1000000))
awk -v n="$base" 'BEGIN { srand(12345); for (i = 0; i < n; i++)
  printf "%d\r\n", int(rand() * 4294967296) - 2147483648 }' > first_million
# `repeat N FILE` writes the first N numbers of FILE repeated.
repeat() {
  local n=$1 file=$2
  for ((done = 0; done + base <= n; done += base)); do cat "$file"; done
  head -n $((n % base)) "$file"
}
repeat "$count" first_million > ref
cp ref sol
tr -d '\r' < ref > lf
awk '{ sub(/\r$/, ""); printf "%s%s", $0, (NR % 1000 ? " " : "\r\n") }' ref > wide
{ head -n $((count - 1)) ref; printf '7\r\n'; } > last_differs
size=$(stat -c %s ref)

case "$(uname -m)" in
  x86_64) if grep -qw avx2 /proc/cpuinfo; then isa=AVX2; else isa=SSE2; fi ;;
  *) isa=portable ;;
esac

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
verdict() { "$bin/Vercomp" "$1" "$2" score 1 >/dev/null || true; tr -d '\r' < score; }

report() {
  local name=$1 peer_t=$2 ver_t=$3 score=$4
  printf '%-34s cmp %6.3f s  Vercomp %6.3f s  ratio %5.2f  (score %s)\n' \
    "$name" "$peer_t" "$ver_t" "$(echo "$ver_t / $peer_t" | bc -l)" "$score"
}

cat sol ref lf wide last_differs >/dev/null  # Warm the page cache.
printf 'files: %d numbers, %d bytes a file (CR LF, one a line); instruction set: %s\n' \
  "$count" "$size" "$isa"
read -r c v < <(race 11 "cmp sol ref" "$bin/Vercomp sol ref score 1")
report "identical" "$c" "$v" "$(verdict sol ref)"
read -r c v < <(race 11 "cmp sol ref" "$bin/Vercomp lf ref score 1")
report "LF against CR LF" "$c" "$v" "$(verdict lf ref)"
read -r c v < <(race 11 "cmp sol ref" "$bin/Vercomp wide ref score 1")
report "1,000 a line against one a line" "$c" "$v" "$(verdict wide ref)"
read -r c v < <(race 11 "cmp sol last_differs" "$bin/Vercomp sol last_differs score 1")
report "last number differs" "$c" "$v" "$(verdict sol last_differs)"
rm -f sol lf wide last_differs

# Peak memory, identical files and LF against CR LF, from 10^6 numbers up to BIG.
for ((n = 1000000; n <= big; n *= 10)); do
  repeat "$n" first_million > a
  tr -d '\r' < a > a_lf
  printf 'peak memory at %d numbers (%d bytes): identical %d KiB, LF against CR LF %d KiB\n' \
    "$n" "$(stat -c %s a)" "$(peak_kib "$bin/Vercomp" a a score 1)" \
    "$(peak_kib "$bin/Vercomp" a_lf a score 1)"
  rm -f a a_lf
done
