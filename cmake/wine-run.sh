#!/bin/sh
# Runs a program of the Windows build under Wine: in the build's own prefix (its first
# argument), quiet, and with one persistent wineserver shared by every run, so each start costs
# a warm server instead of a cold one.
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
      wine wineboot --init >/dev/null 2>&1
      touch "$WINEPREFIX/.ready"
    fi
  ) 9>"$WINEPREFIX/.setup-lock"
fi
exec wine "$@"
