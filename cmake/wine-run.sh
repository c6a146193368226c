#!/bin/sh
# Runs a program of the Windows build under Wine: in the build's own prefix (its first
# argument), quiet, and with one persistent wineserver shared by every run, so each start costs
# a warm server instead of a cold one. Wine runs with the address layout not randomized (setarch
# -R, inherited by every process it starts): with a randomized one, about one start in some
# thousands fails at once with status 1 and no output, because a mapping landed where Wine puts
# the page it shares with the server ("failed to map the shared user data", shown only with
# WINEDEBUG's err channel on).
# Usage: wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
set -e
WINEPREFIX=$1
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG
shift
mkdir -p "$WINEPREFIX"
# A server already running for the prefix is used; -p30 keeps the first one 30 s past its last
# client, warm for the next run and gone after the last.
wineserver -p30 2>/dev/null || true
# A new prefix is set up once, by the first of the runs that start together, while the others
# wait: a run in a prefix half set up fails.
if [ ! -e "$WINEPREFIX/.ready" ]; then
  (
    flock 9
    if [ ! -e "$WINEPREFIX/.ready" ]; then
      setarch "$(uname -m)" -R wine wineboot --init >/dev/null 2>&1
      touch "$WINEPREFIX/.ready"
    fi
  ) 9>"$WINEPREFIX/.setup-lock"
fi
exec setarch "$(uname -m)" -R wine "$@"
