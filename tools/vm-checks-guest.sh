#!/usr/bin/env bash
# The checks that tools/vm-checks.sh runs on a stock Debian machine (through tools/vm-test.sh),
# with the kit installed from its .deb: the limits (memory, processes, a filled tmpfs, output),
# what held the memory (a cgroup where this machine offers one to this user, else RLIMIT_AS and
# a warning naming the remedy that works here), the session's groups in a scope systemd
# delegated to it, and the box (no writable /proc/sys, no /etc/shadow from a run, a
# build or a checker) with kit-judge as a new user would start it, and the installed example
# session. It runs there as root in a login session, as root in a systemd service and as a
# plain user in a login session (KIT_VM_AS names which), on cgroup v2 or v1. Each case prints
# one line: "pass", "FAIL", "expected failure" or "UNEXPECTED PASS"; a line "platform:" says
# what the machine gave. Exit status 1 when a case failed that is not on the list below, else 0.
#
# Usage (in the machine): vm-checks-guest.sh
set -euo pipefail

# The cases expected to fail, as RELEASE-CGROUP:PLACE:CASE (bookworm-v1:root-service:memory;
# a * for any): none now. Remove an entry
# once its case holds.
expected_to_fail=()

place=${KIT_VM_AS:?KIT_VM_AS names where this runs: root-login, root-service or user-login}
version=v1
[[ $(stat -fc %T /sys/fs/cgroup) != cgroup2fs ]] || version=v2
machine=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)-$version
work=$(mktemp -d /tmp/vm-checks.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
failed=0

is_expected_to_fail() {
  local entry
  for entry in "${expected_to_fail[@]}"; do
    # shellcheck disable=SC2053 # The entry is a pattern.
    [[ $machine:$place:$1 == $entry ]] && return 0
  done
  return 1
}

# Reports case $1: held when $2 is empty, else failed for the reason $2.
report() {
  local case=$1 why=$2
  if [[ -z $why ]]; then
    if is_expected_to_fail "$case"; then
      echo "UNEXPECTED PASS $machine:$place:$case: it holds now; remove it from expected_to_fail"
    else
      echo "pass $machine:$place:$case"
    fi
  elif is_expected_to_fail "$case"; then
    echo "expected failure $machine:$place:$case: $why"
  else
    echo "FAIL $machine:$place:$case: $why"
    failed=1
  fi
}

# The verdict of solution $2 in the JSON results $1.
verdict() {
  /usr/bin/python3 -c '
import json, sys
results = [r for r in json.load(open(sys.argv[1])) if r["solution"] == sys.argv[2]]
print(" ".join(r["verdict"] for r in results) or "none")' "$1" "$2"
}

# Case $1 held when solution $3 has the verdict $4 in the results $2; else the first line of the
# file $5, if given, tells more.
check_verdict() {
  local got
  got=$(verdict "$2" "$3")
  if [[ $got == "$4" ]]; then
    report "$1" ""
  else
    report "$1" "verdict $got, not $4${5:+; $(head -n 1 "$5" 2>/dev/null)}"
  fi
}

# The fixtures: one test whose answer is 0, and the solutions, each written to end in a verdict
# of its own when its limit holds.
mkdir tests
echo 0 >tests/1.in
echo 0 >tests/1.ans
cat >memory.c <<'EOF'
#include <stdio.h>
#include <stdlib.h>
int main(void) {
  size_t size = (size_t)640 << 20;
  volatile char *block = malloc(size);
  if (block == NULL) return 3;
  for (size_t i = 0; i < size; i += 4096) block[i] = 1;
  printf("%d\n", block[size - 4096] - 1);
  return 0;
}
EOF
# Files of 512 KiB each, below the output limit, 640 MiB in all.
cat >tmpfs.c <<'EOF'
#include <stdio.h>
#include <string.h>
int main(void) {
  static char chunk[512 << 10];
  memset(chunk, 1, sizeof chunk);
  for (int i = 0; i < 1280; ++i) {
    char name[64];
    snprintf(name, sizeof name, "/tmp/fill-%d", i);
    FILE *file = fopen(name, "w");
    if (file == NULL || fwrite(chunk, sizeof chunk, 1, file) != 1 || fclose(file) != 0) return 3;
  }
  puts("0");
  return 0;
}
EOF
cat >output.c <<'EOF'
#include <stdio.h>
#include <string.h>
int main(void) {
  static char line[1 << 20];
  memset(line, '0', sizeof line);
  for (int i = 0; i < 200; ++i) fwrite(line, sizeof line, 1, stdout);
  return 0;
}
EOF
# 100 children at once, at a process limit of 16: a refused fork ends it with status 3.
cat >pids.c <<'EOF'
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <unistd.h>
int main(void) {
  for (int i = 0; i < 100; ++i) {
    pid_t pid = fork();
    if (pid < 0) return 3;
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      pause();
      return 0;
    }
  }
  puts("0");
  return 0;
}
EOF
# Its build fails either way: on "Permission denied" where the compiler may not read the file
# (or on "No such file" where the box has none).
echo '#include "/etc/shadow"' >shadow-build.c
# The box's probe, as a solution (prints 0) or as a checker (exit 0) when nothing it tries is
# allowed; else it names what was and exits 1. PROC_SYS: opens every file of /proc/sys for
# writing (without writing), and exits 2 if it cannot walk there. SHADOW: opens /etc/shadow and
# /etc/gshadow.
cat >probe.c <<'EOF'
#define _XOPEN_SOURCE 700
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <unistd.h>
static int allowed;
static void try_open(const char *path, int flags) {
  int fd = open(path, flags | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  close(fd);
  if (!allowed++) printf("allowed: %s\n", path);
}
#ifdef PROC_SYS
static int visit(const char *path, const struct stat *st, int type, struct FTW *ftw) {
  (void)st, (void)ftw;
  if (type == FTW_F) try_open(path, O_WRONLY);
  return 0;
}
#endif
int main(void) {
#ifdef PROC_SYS
  if (nftw("/proc/sys", visit, 16, FTW_PHYS) != 0 && errno != ENOENT) return 2;
#else
  try_open("/etc/shadow", O_RDONLY);
  try_open("/etc/gshadow", O_RDONLY);
#endif
  if (allowed) return 1;
  puts("0");
  return 0;
}
EOF
gcc -O2 -DPROC_SYS -o probe-proc-sys probe.c
gcc -O2 -DSHADOW -o probe-shadow probe.c

# What this place is, and what kit-judge makes of it: where the memory must be held (cgroup
# v2; cgroup v1 as root, systemd delegating no v1 group to a user; else RLIMIT_AS), and for
# RLIMIT_AS the remedy its warning must name here.
if [[ $version == v2 ]]; then
  cgroup="v2, in $(sed -n 's/^0:://p' /proc/self/cgroup)"
  holder="cgroup v2"
else
  memory_group=$(sed -n 's/^[0-9]*:memory://p' /proc/self/cgroup)
  cgroup="v1, in ${memory_group:-no group} (memory), $(sed -n 's/^[0-9]*:cpu,cpuacct://p' \
    /proc/self/cgroup) (cpuacct)"
  if [[ -z $memory_group ]]; then
    holder="rlimit (RLIMIT_AS)" remedy="boot the machine with cgroup v2 alone"
  elif (($(id -u) == 0)); then
    holder="cgroup v1"
  else
    holder="rlimit (RLIMIT_AS)" remedy="run kit-judge as root, or boot the machine with cgroup v2"
  fi
fi
echo "platform: $machine, $place, uid $(id -u), cgroup $cgroup, pid 1 $(cat /proc/1/comm)"
# A hog runs out of its memory: a memory limit where a group holds it, else a failed allocation.
hog_verdict="memory limit"
[[ $holder == cgroup* ]] || hog_verdict="runtime error"

# The limits and the run's and the build's box, in one session.
status=0
kit-judge -t 30 -j 4 -m 64 --output-limit 1M --processes 16 --json limits.json -w limits \
  tests memory.c tmpfs.c output.c pids.c probe-proc-sys probe-shadow shadow-build.c \
  >limits.txt 2>limits.err || status=$?
sed 's/^/kit-judge said: /' limits.err
if ((status != 0)); then
  cat limits.txt
  report limits-session "kit-judge exited with status $status"
else
  echo "platform: $machine, $place: $(/usr/bin/python3 -c '
import json, sys
hog = [r for r in json.load(open(sys.argv[1])) if r["solution"] == "memory.c"][0]
print("memory held by", hog["memory_limited_by"], "(the hog at", hog["memory_kib"], "KiB)")' \
    limits.json)"
  why=$(/usr/bin/python3 -c '
import json, sys
hog = [r for r in json.load(open(sys.argv[1])) if r["solution"] == "memory.c"][0]
print("" if hog["memory_limited_by"] == sys.argv[2] else hog["memory_limited_by"])' \
    limits.json "$holder")
  report memory-holder "${why:+memory held by $why, not $holder}"
  if [[ -n ${remedy:-} ]]; then
    why=$(grep -m 1 "no memory cgroup can be used" limits.err || echo "no warning")
    if [[ $why == *"$remedy"* && $why != *Delegate=yes* && $why != *"log in"* ]]; then why=""; fi
    report memory-remedy "${why:+not the remedy \"$remedy\": $why}"
  fi
  check_verdict memory limits.json memory.c "$hog_verdict"
  check_verdict tmpfs limits.json tmpfs.c "$hog_verdict"
  check_verdict output limits.json output.c "output limit"
  check_verdict pids limits.json pids.c "runtime error"
  for probe in proc-sys shadow; do
    check_verdict "$probe-run" limits.json "probe-$probe" accepted \
      "limits/probe-$probe.session/runs/1/output.txt"
  done
  why=$(verdict limits.json shadow-build.c)
  if [[ $why == "failed to start" ]] &&
    grep -Eqs "/etc/shadow: (Permission denied|No such file or directory)" \
      limits/shadow-build.c.session/build.txt; then
    why=""
  else
    why="verdict $why, not failed to start as /etc/shadow cannot be read: $(
      grep -m 1 error limits/shadow-build.c.session/build.txt)"
  fi
  report shadow-build "$why"
fi

# The session's groups are in a scope that systemd delegated to it, in every hierarchy that
# holds them: elsewhere systemd may remove them or move their processes. On cgroup v1 it removed
# the empty groups it had not made under its slices (a service's cpuacct group is its slice's)
# as a user's slice stopped, and sessions ended with ENOENT on run-N.
if [[ $holder == cgroup* ]]; then
  printf '#!/bin/sh\nsleep 3\necho 0\n' >slow
  chmod +x slow
  kit-judge -t 30 tests slow >delegated.txt 2>&1 &
  session=$!
  # Its groups, as last seen while it runs (it moves into its scope as it starts; a process
  # that is ending shows none).
  seen=""
  while kill -0 "$session" 2>/dev/null; do
    now=$(cat "/proc/$session/cgroup" 2>/dev/null || true)
    seen=${now:-$seen}
    [[ $seen != *"/kit-judge-$session.scope"* ]] || break
    sleep 0.1
  done
  why=""
  hierarchies=("")
  [[ $version == v2 ]] || hierarchies=(memory pids "cpu,cpuacct")
  for hierarchy in "${hierarchies[@]}"; do
    group=$(sed -n "s/^[0-9]*:$hierarchy://p" <<<"$seen")
    [[ $group =~ /kit-judge-$session\.scope(/kit-judge-$session-tool)?$ ]] ||
      why+="in the ${hierarchy:-v2} group ${group:-none}; "
  done
  status=0
  wait "$session" || status=$?
  ((status == 0)) || why+="kit-judge exited with status $status: $(head -n 1 delegated.txt)"
  report delegated-groups "$why"
fi

# The checker's box: the probes as checkers of a solution that is right.
printf '#!/bin/sh\necho 0\n' >right
chmod +x right
for probe in proc-sys shadow; do
  status=0
  kit-judge -t 30 --checker "$work/probe-$probe" --json "checker-$probe.json" tests right \
    >"checker-$probe.txt" 2>&1 || status=$?
  if ((status != 0)); then
    cat "checker-$probe.txt"
    report "$probe-checker" "kit-judge exited with status $status"
  else
    check_verdict "$probe-checker" "checker-$probe.json" right accepted
  fi
done

# The installed example session.
status=0
/usr/share/judgekit/examples/judge-sample.sh "$work/sample" >sample.txt 2>sample.err || status=$?
if ((status != 0)) || ! grep -q "Total: 30 of 50 points," sample.txt; then
  cat sample.txt sample.err
  report example "status $status, or not its total of 30 of 50 points"
elif grep -q "without the sandbox" sample.err; then
  report example "judged without the sandbox"
else
  report example ""
fi

# The cluster, on Debian 12 with cgroup v2 (Dask's version there is the one the kit is made
# for) as root in a login session only (it starts services): a kit-judge scheduler on this
# machine, the package's worker service and a worker started by root with --user, of a slot
# each, judging at once the two runs of a session of a sleeper. While they sleep, each run must
# be the workers' user, in a control group below its worker's own: the service's (delegated by
# Delegate=yes), or the scope that systemd delegated to the worker started by root.
if [[ $place == root-login && $machine == bookworm-v2 ]]; then
  tls=/etc/kit-judge/vm-certs
  address=tls://127.0.0.1:8786
  unit=kit-judge-worker@vm.service
  kit_user=$(id -u kit-judge)

  # Waits up to $1 seconds for the command that follows to succeed.
  wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
      ((SECONDS < deadline)) || return 1
      sleep 1
    done
  }

  # shellcheck disable=SC2317 # Called by wait_for.
  workers_joined() {
    journalctl -q -o cat -u "$unit" | grep -q "joined the scheduler" &&
      grep -q "joined the scheduler" worker.log
  }

  # The processes whose command line is "sleep $1" into the array pids, once there are two
  # (read by the shell alone: a process started for each would take long under emulation).
  # shellcheck disable=SC2317 # Called by wait_for.
  sleepers() {
    local proc arguments
    pids=()
    for proc in /proc/[0-9]*; do
      arguments=()
      mapfile -d '' arguments 2>/dev/null <"$proc/cmdline" || continue
      if [[ ${arguments[*]} == "sleep $1" ]]; then
        pids+=("${proc#/proc/}")
      fi
    done
    ((${#pids[@]} == 2))
  }

  # Ends the process $1: SIGTERM, then SIGKILL if it is still there 30 s later.
  end() {
    kill "$1" 2>/dev/null || return 0
    local seconds=30
    while kill -0 "$1" 2>/dev/null && ((seconds-- > 0)); do
      sleep 1
    done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  }

  # What the servers said, when a case failed.
  server_logs() {
    sed 's/^/scheduler said: /' scheduler.log
    journalctl -q -o cat -u "$unit" | sed 's/^/worker service said: /'
    sed 's/^/worker as root said: /' worker.log
  }

  mkdir -p "$tls"
  kit-judge cluster-certs certs >/dev/null
  cp certs/*.pem "$tls"
  rm "$tls/ca-key.pem"
  chgrp kit-judge "$tls/worker-key.pem"
  chmod 640 "$tls/worker-key.pem"
  kit-judge scheduler "$address" --cluster-tls "$tls" --user kit-judge >scheduler.log 2>&1 &
  scheduler=$!
  printf 'SCHEDULER=%s\nCLUSTER_TLS=%s\nWORKER_OPTIONS=--slots 1 --listen-port 8790\n' \
    "$address" "$tls" >/etc/kit-judge/worker-vm.conf
  systemctl enable --now "$unit" 2>&1
  kit-judge worker "$address" --cluster-tls "$tls" --user kit-judge --slots 1 \
    --listen-port 8791 >worker.log 2>&1 &
  worker=$!
  if ! wait_for 300 workers_joined; then
    server_logs
    report cluster-workers "the two workers did not join the scheduler in 300 s"
  else
    service_group=$(systemctl show -p ControlGroup --value "$unit")
    scope_group=$(sed -n 's/^0:://p' "/proc/$worker/cgroup" | grep -o "^.*/kit-judge-$worker.scope")
    marker="20.$RANDOM"
    mkdir cluster-tests
    for number in 1 2; do
      echo 0 >"cluster-tests/$number.in"
      echo 0 >"cluster-tests/$number.ans"
    done
    printf '#!/bin/sh\nsleep %s\necho 0\n' "$marker" >sleeper
    chmod +x sleeper
    timeout 300 kit-judge --cluster "$address" --cluster-tls "$tls" -t 60 --json cluster.json \
      cluster-tests sleeper >cluster.txt 2>&1 &
    client=$!
    pids=()
    wait_for 240 sleepers "$marker" || true
    runs=()
    for pid in "${pids[@]}"; do
      runs+=("$(awk '/^Uid:/ { print $2 }' "/proc/$pid/status") $(sed -n 's/^0:://p' \
        "/proc/$pid/cgroup")")
    done
    status=0
    wait "$client" || status=$?
    echo "platform: $machine, $place: the service's group $service_group, the scope" \
      "${scope_group:-(none)} of the worker started by root; the runs (uid, group): ${runs[*]}"
    why=""
    if ((status != 0)); then
      cat cluster.txt
      why="kit-judge exited with status $status"
    elif ((${#runs[@]} != 2)); then
      why="not two runs at once, one on each worker: ${runs[*]}"
    elif [[ -z $scope_group ]]; then
      why="the worker started by root is in no scope of its own"
    fi
    for group in "$service_group" "$scope_group"; do
      [[ -z $why ]] || break
      held=""
      for run in "${runs[@]}"; do
        if [[ ${run#* } == "$group"/* ]]; then
          held=${run%% *}
        fi
      done
      if [[ -z $held ]]; then
        why="no run below $group"
      elif [[ $held == 0 || $held != "$kit_user" ]]; then
        why="the run below $group as uid $held, not the workers' user kit-judge ($kit_user)"
      fi
    done
    [[ -z $why ]] || server_logs
    if [[ -z $why ]]; then
      check_verdict cluster cluster.json sleeper "accepted accepted"
    else
      report cluster "$why"
    fi
  fi
  systemctl disable --now "$unit" 2>&1
  end "$worker"
  end "$scheduler"
fi
exit "$failed"
