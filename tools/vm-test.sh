#!/usr/bin/env bash
# Runs a script on a stock Debian machine, as an organiser's is: Debian's own cloud kernel booted
# under qemu's full emulation (a KVM guest hangs on this host), systemd, dbus and logind, cgroup
# v2 as systemd sets it up, and the kit's .deb installed there by `apt-get install ./...`. The
# script runs three times, as root in a login session (`su -l`), as root in a systemd service
# (`systemd-run`) and as the plain user `judge` in a login session (`su -l judge`); each time
# what it printed (stdout and stderr together) and its exit status are printed here.
#
# Usage: tools/vm-test.sh [--release bookworm|trixie] [--cgroup v2|v1] [--build DIR] SCRIPT [ARG...]
#   (as root: debootstrap, the chroot and the image need it)
#   --release  Debian 12 (bookworm, the default) or Debian 13 (trixie)
#   --cgroup   v2, as systemd sets it up by default, or v1, systemd's legacy hierarchies
#   --build    the build folder whose judgekit_*_amd64.deb is installed (default: build)
# In the machine SCRIPT runs as /job/SCRIPT's name, with ARG..., its current folder the home
# folder, and KIT_VM_AS set to root-login, root-service or user-login; no network.
# Exit status: 0 when the script exited 0 all three times, 1 when it did not, 2 when the machine
# could not be made, did not boot or did not finish within KIT_VM_TIMEOUT seconds (900).
#
# The machine's disk is made once for each release and each list of the package's dependencies:
# a debootstrap minbase root from the mirror apt uses here, with what the package depends on and
# recommends, the kernel package's files unpacked in it, as an ext4 image (sparse). It is kept in
# KIT_VM_CACHE (default ~/.cache/kit-vm-test) and each run boots a throwaway snapshot of it, so a
# rerun only boots; a newer disk of a release replaces the older. The .deb, the script and what
# the runs print travel on a second small disk, read back here after the machine powers off; it
# is a virtio disk, whose driver loads after boot, so that the root is the only NVMe disk and
# always /dev/nvme0n1 (without an initramfs the kernel cannot find it by its label).
set -euo pipefail

fail() {
  echo "$0: $*" >&2
  exit 2
}

usage() {
  sed -n '/^# Usage/,/^# Exit/p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

release=bookworm
cgroup=v2
build=build
while (($#)); do
  case $1 in
  --release) release=${2:?--release needs bookworm or trixie}; shift 2 ;;
  --cgroup) cgroup=${2:?--cgroup needs v2 or v1}; shift 2 ;;
  --build) build=${2:?--build needs a folder}; shift 2 ;;
  -h | --help) usage ;;
  -*) echo "$0: unknown option $1" >&2; usage ;;
  *) break ;;
  esac
done
(($#)) || usage
script=$(realpath "$1")
shift
[[ -f $script ]] || fail "no script $script"
case $release in bookworm | trixie) ;; *) fail "--release: bookworm or trixie, not $release" ;; esac
# Debian 13's systemd takes the legacy hierarchies only when forced.
case $cgroup in
v2) cgroup_args="" ;;
v1) cgroup_args="systemd.unified_cgroup_hierarchy=0 SYSTEMD_CGROUP_ENABLE_LEGACY_FORCE=1" ;;
*) fail "--cgroup: v2 or v1, not $cgroup" ;;
esac
[[ $(id -u) -eq 0 ]] || fail "run it as root: debootstrap, the chroot and the image need it"
for tool in debootstrap qemu-system-x86_64 mkfs.ext4 debugfs dpkg-deb; do
  command -v "$tool" >/dev/null ||
    fail "no $tool: tools/install-deps.sh debootstrap qemu-system-x86 e2fsprogs"
done
debs=("$build"/judgekit_*_amd64.deb)
[[ -f ${debs[0]} ]] || fail "no package in $build: run cpack -G DEB there first"
deb=$(realpath "${debs[0]}")
mirror=$(apt-cache policy | awk '$3 == "bookworm/main" { print $2; exit }')
[[ -n $mirror ]] || fail "apt has no mirror of bookworm/main here"
cache=${KIT_VM_CACHE:-$HOME/.cache/kit-vm-test}
mkdir -p "$cache"
work=$(mktemp -d "${TMPDIR:-/tmp}/vm-test.XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT

# The units and settings of the machine: the job service runs /job/run once the machine is up
# and powers it off after, whatever happened (without the job disk too, then at once); the timers that would start work of their own at
# boot are masked, so the runs have the machine to themselves.
configure_root() {
  local root=$1
  echo kit-vm >"$root/etc/hostname"
  printf '127.0.0.1 localhost\n127.0.1.1 kit-vm\n' >"$root/etc/hosts"
  echo 'LABEL=kit-job /job ext4 defaults,nofail,x-systemd.device-timeout=30s 0 0' >>"$root/etc/fstab"
  mkdir -p "$root/job"
  cat >"$root/etc/systemd/system/kit-job.service" <<'EOF'
[Unit]
Description=The job of tools/vm-test.sh
Wants=job.mount
After=job.mount systemd-logind.service systemd-user-sessions.service dbus.service

[Service]
Type=oneshot
ExecStart=/job/run
ExecStopPost=/usr/bin/systemctl poweroff --no-block
StandardOutput=journal+console
StandardError=journal+console

[Install]
WantedBy=multi-user.target
EOF
  ln -s /etc/systemd/system/kit-job.service \
    "$root/etc/systemd/system/multi-user.target.wants/kit-job.service"
  local timer
  for timer in apt-daily apt-daily-upgrade e2scrub_all fstrim dpkg-db-backup; do
    ln -sf /dev/null "$root/etc/systemd/system/$timer.timer"
  done
  chroot "$root" useradd --create-home --shell /bin/bash judge
}

# Runs in a mount namespace: the steps $2 in a chroot of $1, with /proc and the host's /dev.
# shellcheck disable=SC2317 # Called by name in the new namespace.
in_chroot() {
  set -euo pipefail
  local root=$1 steps=$2
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive bash -c "$steps"
}

# In the chroot: what the package depends on and recommends (installed with it, then the package
# alone removed, so that the machine's `apt-get install ./...` needs no network), what it suggests
# for a cluster (Dask and openssl), and the files of the newest cloud kernel of the release,
# unpacked but not installed, so no initramfs is made.
# shellcheck disable=SC2317 # Called by name in the chroot.
provision() {
  set -euo pipefail
  apt-get update -qq
  apt-get install -y -qq /tmp/judgekit.deb >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; exit 1; }
  dpkg --purge judgekit >/dev/null
  # What a cluster's worker, scheduler and client need beyond the package's own dependencies.
  apt-get install -y -qq --no-install-recommends python3-distributed openssl >/tmp/apt.log 2>&1 ||
    { cat /tmp/apt.log; exit 1; }
  local kernel
  kernel=$(apt-cache search --names-only '^linux-image-[0-9].*-cloud-amd64-unsigned$' |
    cut -d' ' -f1 | sort -V | tail -n 1)
  [[ -n $kernel ]] || { echo "no cloud kernel package in the archive" >&2; exit 1; }
  cd /tmp
  apt-get download -qq "$kernel"
  # Unpacked aside: over / its lib/ would replace the root's lib -> usr/lib link.
  dpkg-deb -x /tmp/linux-image-*.deb /tmp/kernel
  cp /tmp/kernel/boot/vmlinuz-* /boot/
  mkdir -p /usr/lib/modules
  local modules
  for modules in /tmp/kernel/lib/modules /tmp/kernel/usr/lib/modules; do
    if [[ -d $modules ]]; then cp -a "$modules"/. /usr/lib/modules/; fi
  done
  # The package's postinst would index the modules; udev finds the virtio disk's driver by it.
  depmod "$(basename /tmp/kernel/boot/vmlinuz-* | cut -d- -f2-)"
  rm -r /tmp/kernel /tmp/linux-image-*.deb /tmp/judgekit.deb /tmp/apt.log
  apt-get clean
}

# Makes the machine's disk $2 (and its kernel, $3) from a new debootstrap root.
make_disk() {
  local image=$1 kernel=$2 root=$cache/$release-root.new
  rm -rf --one-file-system "$root"
  echo "making the $release machine's disk (once; kept in $cache)"
  timeout 900 debootstrap --variant=minbase \
    --include=systemd-sysv,udev,dbus,libpam-systemd,dbus-user-session,kmod \
    "$release" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log"; fail "debootstrap of $release failed"; }
  configure_root "$root"
  cp "$deb" "$root/tmp/judgekit.deb"
  timeout 900 unshare --mount --propagation private \
    bash -c "$(declare -f in_chroot); in_chroot \"\$1\" \"\$2\"" _ "$root" \
    "$(declare -f provision); provision" || fail "provisioning the $release root failed"
  local vmlinuz=("$root"/boot/vmlinuz-*)
  [[ -f ${vmlinuz[0]} ]] || fail "no kernel in the $release root"
  rm -f "$cache/$release"-*.img "$cache/$release"-*.vmlinuz
  cp "${vmlinuz[0]}" "$kernel.new"
  # Room for what the checks write, on top of the root's own size.
  local mib=$(($(du -sm "$root" | cut -f1) + 2048))
  truncate -s "${mib}M" "$image.new"
  mkfs.ext4 -q -F -L kit-root -d "$root" "$image.new" || fail "mkfs.ext4 of the $release disk"
  rm -rf --one-file-system "$root"
  mv "$kernel.new" "$kernel"
  mv "$image.new" "$image"
}

# The disk is named by what made it: the release, the recipe above and the package's
# dependencies, so a change to any of them makes it anew.
key=$( {
  echo "$release"
  declare -f configure_root provision make_disk
  dpkg-deb -f "$deb" Depends Recommends
} | sha256sum | cut -c1-16)
image=$cache/$release-$key.img
kernel=$cache/$release-$key.vmlinuz
# Made by one run at a time; a disk being booted is not replaced until its run ends.
exec {lock}>"$cache/$release.lock"
flock -s "$lock"
if [[ ! -f $image || ! -f $kernel ]]; then
  flock "$lock"
  [[ -f $image && -f $kernel ]] || make_disk "$image" "$kernel"
  flock -s "$lock"
fi

# The job: the driver run by the machine's job service, the package, the script, and out/ for
# what each run printed and its status.
name=$(basename "$script")
job=$work/job
mkdir -p "$job/out"
cp "$deb" "$job/judgekit.deb"
cp "$script" "$job/$name"
chmod 755 "$job/$name"
command=$(printf '%q ' "/job/$name" "$@")
cat >"$job/run" <<EOF
#!/bin/bash
# Installs the package as a new user does, then runs the script in each of the three places.
export DEBIAN_FRONTEND=noninteractive
cd /
apt-get install -y ./job/judgekit.deb >/job/out/apt.txt 2>&1
echo \$? >/job/out/apt.status
[[ \$(cat /job/out/apt.status) == 0 ]] || exit 0
su -l root -c "KIT_VM_AS=root-login $command" </dev/null >/job/out/root-login.txt 2>&1
echo \$? >/job/out/root-login.status
systemd-run --quiet --wait --pipe --unit=kit-vm-check -p WorkingDirectory=/root \
  --setenv=KIT_VM_AS=root-service $command </dev/null >/job/out/root-service.txt 2>&1
echo \$? >/job/out/root-service.status
su -l judge -c "KIT_VM_AS=user-login $command" </dev/null >/job/out/user-login.txt 2>&1
echo \$? >/job/out/user-login.status
EOF
chmod 755 "$job/run"
truncate -s "$(($(du -sm "$job" | cut -f1) + 256))M" "$work/job.img"
mkfs.ext4 -q -F -L kit-job -d "$job" "$work/job.img" || fail "mkfs.ext4 of the job disk"

# One host thread for the four processors: with a thread each, a guest kernel once stopped on
# the int3 of a jump label being patched (a dozen boots in), as their code caches went apart.
SECONDS=0
echo "booting Debian $release ($(basename "$image"), cgroup $cgroup) under qemu, full emulation"
status=0
timeout "${KIT_VM_TIMEOUT:-900}" qemu-system-x86_64 -machine q35 -accel tcg,thread=single -smp 4 -m 2048 \
  -kernel "$kernel" -append "console=ttyS0 root=/dev/nvme0n1 rw quiet panic=-1 $cgroup_args" \
  -drive "file=$image,if=none,id=root,format=raw,snapshot=on" -device nvme,drive=root,serial=root \
  -drive "file=$work/job.img,if=virtio,format=raw" \
  -nic none -no-reboot -display none -monitor none -serial "file:$work/console.txt" ||
  status=$?
echo "the machine ran for $SECONDS s"
((status == 0)) || { tail -n 40 "$work/console.txt"; fail "qemu ended with status $status"; }
debugfs -R "rdump /out $work" "$work/job.img" 2>/dev/null
[[ -f $work/out/apt.status ]] ||
  { tail -n 40 "$work/console.txt"; fail "the machine's job did not run"; }
if [[ $(cat "$work/out/apt.status") != 0 ]]; then
  cat "$work/out/apt.txt"
  fail "apt-get install ./$(basename "$deb") failed in the machine"
fi
result=0
for place in root-login root-service user-login; do
  echo "=== $name as $place"
  cat "$work/out/$place.txt" 2>/dev/null || true
  got=$(cat "$work/out/$place.status" 2>/dev/null || echo "none: the run did not finish")
  echo "=== $name as $place: exit status $got"
  [[ $got == 0 ]] || result=1
done
exit "$result"
