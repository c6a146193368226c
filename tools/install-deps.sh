#!/usr/bin/env bash
# Installs, on Debian, what building the kit and running its tests needs, when it is missing:
# the compiler, CMake and Ninja, GoogleTest, tmux for the terminal display tests, python3 and
# bubblewrap for the judging tool kit-judge and its sandbox, and python3-distributed and openssl
# for its judging on a Dask cluster.
set -euo pipefail
[[ $# -gt 0 ]] || set -- cmake ninja-build gcc g++ libgtest-dev tmux python3 bubblewrap \
  python3-distributed openssl
need=()
for pkg in "$@"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
((${#need[@]})) || exit 0
as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq "${need[@]}"
