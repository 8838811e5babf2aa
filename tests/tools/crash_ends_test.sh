#!/usr/bin/env bash
# A program that crashes under the tests' Wine ends at once with a failing exit code. Run a few
# times: the code a debugger leaves behind varies from run to run.
# Usage: crash_ends_test.sh WINE CAPTURE_CHILD_EXE
wine=$1 child=$2
for i in 1 2 3 4 5; do
  "$wine" "$child" fault >/dev/null 2>&1
  code=$?
  if ((code == 0)); then
    echo "run $i: the crashed program ended with code 0 (a crashed test would pass)"
    exit 1
  fi
done
echo "five crashes, each ended with a failing code"
