#!/usr/bin/env bash
# Runs the README's test command where a container runs it: in a fresh Debian 12 root with no
# cgroup at all. A minimal bookworm root (debootstrap) is made in the build folder and entered,
# as in tools/deb-install-test.sh, by pivot_root in a mount namespace of its own, with the
# kernel's /proc and the host's /dev but no /sys, so that no cgroup can be found or made. The
# files of the working tree (those git tracks or would track) are copied into it, and there, as
# root in a clean environment, `tools/install-deps.sh && cmake --workflow --preset default`
# installs what it needs, builds and runs every test.
#
# Usage: tools/container-test.sh BUILD_DIR   (as root: debootstrap and the mounts need it)
# The root is made afresh in BUILD_DIR/container-root from the bookworm mirror that apt uses on
# this machine, and removed once the tests pass; the tests' output is BUILD_DIR/container-test.txt.
set -euo pipefail
build=$(realpath "${1:?usage: $0 BUILD_DIR}")
repo=$(cd "$(dirname "$0")/.." && pwd)

fail() {
  echo "$0: $*" >&2
  exit 1
}

[[ $(id -u) -eq 0 ]] || fail "run it as root: debootstrap and the mounts need it"
mirror=$(apt-cache policy | awk '$3 == "bookworm/main" { print $2; exit }')
[[ -n $mirror ]] || fail "apt has no mirror of bookworm/main here"

root=$build/container-root
rm -rf --one-file-system "$root"
mkdir -p "$build"
SECONDS=0
log=$build/container-debootstrap.log
timeout 900 debootstrap --variant=minbase bookworm "$root" "$mirror" >"$log" 2>&1 ||
  { tail -n 20 "$log"; fail "debootstrap failed (log: $log)"; }
echo "debootstrap of bookworm from $mirror: $SECONDS s"
mkdir "$root/src"
(cd "$repo" && git ls-files -z --cached --others --exclude-standard |
  tar --null --no-recursion -T - -cf -) | tar -C "$root/src" -xf -

# In the mount namespace: $1 becomes the root, with a /proc and the host's /dev, no /sys; the
# test command runs there.
enter_root() {
  set -euo pipefail
  local root=$1
  mount --rbind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  cd "$root"
  mkdir old-root
  pivot_root . old-root
  umount -l /old-root
  rmdir /old-root
  cd /src
  [[ ! -e /sys/fs/cgroup/cgroup.controllers ]] || { echo "a cgroup is mounted" >&2; exit 1; }
  # Box ids of its own: the host's sessions, and another run of this script at once, cannot see
  # the locks of this root's. A million from 2000000000 up, one of a hundred such at random; the
  # test classes cut it in blocks of their own.
  local first=$((2000000000 + RANDOM % 100 * 1000000))
  exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    KIT_JUDGE_BOX_UIDS=$first-$((first + 999999)) \
    bash -c 'tools/install-deps.sh && cmake --workflow --preset default'
}

SECONDS=0
out=$build/container-test.txt
if ! timeout 3600 unshare --mount --propagation private \
  bash -c "$(declare -f enter_root); enter_root \"\$1\"" _ "$root" >"$out" 2>&1; then
  tail -n 40 "$out"
  fail "the test command failed in a root without cgroups (output: $out; root kept: $root)"
fi
grep -E '^[0-9]+% tests passed|Skipped|Not Run' "$out" || true
echo "the README's test command in a root without cgroups: $SECONDS s"
rm -rf --one-file-system "$root"
