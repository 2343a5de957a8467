#!/bin/bash
# The benchmarks: builds the programs in release mode, makes its data in a temporary drive,
# and prints one line per figure with its ratio and target. Every ratio is taken in this
# run, on the same data, against a plain job doing the same work.
#
#   bench/run.sh [--quick]
#
# --quick uses a smaller bag and node and fewer repetitions (for trying the script; its
# figures are not the ones to record). BUILD_DIR (default build-release) is the build
# directory, TMPDIR where the temporary drive goes.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BUILD_DIR:-$root/build-release}

bag_mb=200 runs=5 node_gbags=200 node_qbags=5 node_messages=40 node_runs=5 map_gbags=500
skip_bags=100000
if [[ ${1:-} == --quick ]]; then
  bag_mb=20 runs=2 node_gbags=20 node_runs=2 map_gbags=50 skip_bags=10000
elif [[ $# -gt 0 ]]; then
  echo "usage: bench/run.sh [--quick]" >&2
  exit 2
fi

for tool in perl gzip zip unzip zipinfo sqlite3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench/run.sh: $tool is needed" >&2; exit 1; }
done

echo "building in $build (release)" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target zemtrack zemtrack-map nmsq pktool zem-bench >/dev/null

drive=$(mktemp -d "${TMPDIR:-/tmp}/zem-bench.XXXXXX")
trap 'rm -rf "$drive"' EXIT
export ZEMTRACK_DRIVE=$drive GTPATH='\GT' PATH="$build/bin:$PATH"
bench=$build/bench/zem-bench

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
"$bench" make-bag "$bag_mb"
"$bench" rewrite "$runs"

# The peak resident size of a process that does nothing but the rewrite of the whole bag.
peak_kb=$( { /usr/bin/time -f '%M' "$bench" rewrite-once >/dev/null; } 2>&1 | tail -n 1)
awk -v kb="$peak_kb" 'BEGIN {
  mb = kb / 1024
  printf "%-42s %8.2f MB  target < 16.00   %-6s peak resident size of the rewrite alone\n",
         "5  rewrite peak memory", mb, (mb < 16 ? "met" : "MISSED")
}'

"$bench" squeezer "$runs"
"$bench" overhead "$node_gbags" "$node_qbags" "$node_messages" "$node_runs"
"$bench" scaling 3
"$bench" database "$runs"
"$bench" onegbag 3
"$bench" map "$map_gbags" "$node_qbags" "$node_messages" "$node_runs"
"$bench" history-rewrite "$runs"
"$bench" history-run "$node_gbags" "$node_qbags" "$node_messages" "$node_runs"
"$bench" history-map 3
"$bench" skip "$skip_bags" "$runs"
