#!/usr/bin/env bash
# Installs, on Debian, what building the kit, packaging it and running its tests needs, when it is
# missing: the compiler, CMake and Ninja, GoogleTest, tmux for the terminal display tests, python3
# and bubblewrap for the judging tool kit-judge and its sandbox, python3-yaml for the packages'
# problem.yaml, python3-distributed and openssl for its judging on a Dask cluster, musl-tools
# for its exec wrapper kit-exec (a faster start than with the GNU C library), and file and
# dpkg-dev, with which cpack finds the libraries the .deb depends on. Packages named as arguments are installed too.
set -euo pipefail
wanted=(cmake ninja-build gcc g++ libgtest-dev tmux python3 bubblewrap python3-yaml
  python3-distributed openssl musl-tools file dpkg-dev "$@")
need=()
for pkg in "${wanted[@]}"; do
  [[ $(dpkg-query -W -f '${db:Status-Status}' "$pkg" 2>/dev/null) == installed ]] || need+=("$pkg")
done
((${#need[@]})) || exit 0
as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "$0: missing: ${need[*]}" >&2
    echo "$0: run it as root (there is no sudo here) to install them with apt-get" >&2
    exit 1
  fi
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq -o DPkg::Lock::Timeout=300
# What they only recommend is not needed here: without it the install is a quarter of the size.
"${as_root[@]}" apt-get install -y -qq -o DPkg::Lock::Timeout=300 --no-install-recommends \
  "${need[@]}"
