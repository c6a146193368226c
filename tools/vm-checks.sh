#!/usr/bin/env bash
# The checks of the kit on stock Debian machines, as .ci/run runs them: tools/vm-checks-guest.sh
# in a Debian 12 and a Debian 13 machine with cgroup v2, and a Debian 12 one booted with
# systemd's cgroup v1 hierarchies (as older hosts still are), all at once (tools/vm-test.sh),
# each as root in a login session, as root in a systemd service and as a plain user in a login
# session, with the build's .deb installed by apt-get. Prints what each machine printed, then
# the cases that failed, and loudly any case listed as expected to fail that holds now.
#
# Usage: tools/vm-checks.sh [BUILD_DIR]   (as root; BUILD_DIR holds the .deb, default build)
# Exit status: 0 when every case held or is listed as expected to fail, else 1.
set -euo pipefail
build=${1:-build}
tools=$(cd "$(dirname "$0")" && pwd)
logs=$(mktemp -d "${TMPDIR:-/tmp}/vm-checks.XXXXXX")
trap 'rm -rf "$logs"' EXIT

machines=("bookworm v2" "trixie v2" "bookworm v1")
pids=()
for machine in "${machines[@]}"; do
  read -r release cgroup <<<"$machine"
  "$tools/vm-test.sh" --release "$release" --cgroup "$cgroup" --build "$build" \
    "$tools/vm-checks-guest.sh" >"$logs/$release-$cgroup.txt" 2>&1 &
  pids+=($!)
done
result=0
for i in "${!machines[@]}"; do
  read -r release cgroup <<<"${machines[$i]}"
  status=0
  wait "${pids[$i]}" || status=$?
  echo "===== Debian $release, cgroup $cgroup: tools/vm-test.sh exited with status $status"
  cat "$logs/$release-$cgroup.txt"
  ((status == 0)) || result=1
done

echo "===== on stock Debian machines"
grep -h '^platform:' "$logs"/*.txt || true
grep -h '^FAIL ' "$logs"/*.txt || true
unexpected=$(grep -h '^UNEXPECTED PASS ' "$logs"/*.txt || true)
if [[ -n $unexpected ]]; then
  echo "!!!!! cases listed as expected to fail in tools/vm-checks-guest.sh hold now:"
  echo "$unexpected"
  echo "!!!!! remove them from its expected_to_fail, so that they stay held"
fi
count() { cat "$logs"/*.txt | grep -cE "$1" || true; }
echo "tools/vm-checks.sh: $(count '^(pass|UNEXPECTED PASS) ') cases held," \
  "$(count '^expected failure ') failed as expected, $(count '^FAIL ') failed"
exit "$result"
