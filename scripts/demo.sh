#!/usr/bin/env bash
# Builds the program and runs it once on a sample node laid out in sample/ (made afresh
# on every call): the node's drive root with \GT\SCHEDULE.BBS (net 250, node 7),
# \GT\GT.CNF (log directory \GT\LOGS) and the outbound directory \MAILOUT. Then shows
# what the run wrote to its activity log.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

bash scripts/setup.sh

build=${ZEM_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"

sample=$repo/sample
rm -rf "$sample"
mkdir -p "$sample/GT/LOGS" "$sample/MAILOUT"
# The host's files are DOS text.
printf 'NET=250\r\nNODE=7\r\n' >"$sample/GT/SCHEDULE.BBS"
printf 'LO=\\GT\\LOGS\\\r\n' >"$sample/GT/GT.CNF"

echo "=== zemtrack on the sample node in $sample"
status=0
ZEMTRACK_DRIVE=$sample GTPATH='\GT' PATH="$repo/$build/bin:$PATH" \
  "$repo/$build/bin/zemtrack" || status=$?
echo "=== exit status $status"
log=$sample/GT/LOGS/ZEMTRACK.LOG
echo "=== activity log $log:"
if [ -s "$log" ]; then
  tr -d '\r' <"$log"
else
  echo "(empty: the run had nothing to report)"
fi
exit "$status"
