#!/usr/bin/env bash
# The first thing to run: builds zemtrack, the route map and the node's programs, writes a
# sample GT Power node (build/sample-node), runs zemtrack on it twice and shows what it did:
# the console output of both runs, one message before and after, the files the runs left,
# and the route map of the node, as text and as a web page.
# Installs any Debian package that is missing first (scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

say() { printf '\n=== %s\n' "$*"; }

bash scripts/setup.sh

build=${ZEM_BUILD_DIR:-build}
case $build in
  /*) ;;
  *) build=$repo/$build ;;
esac
bin=$build/bin
node=$build/sample-node

say "Building zemtrack and the node's programs in $build (a minute or less the first time)"
mkdir -p "$build"
build_log=$build/demo-build.log
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
  cmake --build "$build" -j"$(nproc)" --target zemtrack zemtrack-map zemtrack-sample-node nmsq \
    pktool zem_docs; } >"$build_log" 2>&1; then
  tail -n 40 "$build_log"
  echo "demo: the build failed; the whole output is in $build_log" >&2
  exit 1
fi
# Everything that an installation puts under its prefix (the programs, the stand-ins, the
# compressed manual pages) must have been built above: installing into a scratch prefix
# fails on one that was not.
if ! cmake --install "$build" --prefix "$build/demo-install" >>"$build_log" 2>&1; then
  tail -n 5 "$build_log"
  echo "demo: a program that is installed was not built; see $build_log" >&2
  exit 1
fi
rm -rf "$build/demo-install"
echo "Built $bin/zemtrack and, beside it, zemtrack-map (the route map), zemtrack-sample-node"
echo "and the stand-ins for the DOS programs the node runs: NMSQ.EXE (squeezer),"
echo "PKZIP.EXE/PKUNZIP.EXE and PKARC.EXE/PKXARC.EXE."

say "Writing a sample node: $node stands for the node's DOS drive"
"$bin/zemtrack-sample-node" "$node"

loose_bags=("$node"/MAILOUT/Q*)
loose_sums=$(sha256sum "${loose_bags[@]}")

show() { "$bin/zemtrack-sample-node" --show "$node"; }
say "One message as it lies in MAILOUT now (control bytes shown as <11h>; the 11h line starts"
echo "    the text, the 13h line ends the message, the line ' QRoute: ...' is the route so far)"
before=$(show)
printf '%s\n' "$before"

# The node's programs (NMSQ.EXE, PKZIP.EXE, ...) are found along PATH, like zemtrack's own.
run_zemtrack() {
  printf '$ ZEMTRACK_DRIVE=%q GTPATH=%s PATH=%q:$PATH zemtrack\n' "$node" "'C:\\GT'" "$bin"
  local status=0
  ZEMTRACK_DRIVE=$node GTPATH='C:\GT' PATH="$bin:$PATH" "$bin/zemtrack" 2>&1 || status=$?
  echo "(exit status $status)"
  return "$status"
}

say "First run: every bag is new, so each G bag is unpacked, its Q bags rewritten, and packed again"
echo "    Each Q bag shows its header, the kind and text of the new route line of its first"
echo "    message, and a 'Message no' line per message (console only); then the summary."
run_zemtrack

say "The same message after the run: its old route line is gone and a new one carries the"
echo "    route on, adds this node (250/7) with today's weekday and hour, and ends with the node"
echo "    the bag goes to (250/12, from the name G0000012.250)"
after=$(show)
printf '%s\n' "$after"
echo "Route line before: $(printf '%s\n' "$before" | grep -a 'QRoute' | sed 's/^  | //')"
echo "Route line after:  $(printf '%s\n' "$after" | grep -a 'QRoute' | sed 's/^  | //')"

say "Second run: nothing has changed since the first, so every G bag is skipped"
run_zemtrack

say "What the runs keep (GT.CNF's LO=C:\\GT\\LOGS puts both files in $node/GT/LOGS)"
log=$node/GT/LOGS/ZEMTRACK.LOG
database=$node/GT/LOGS/ZEMTRACK.DAT
echo "Activity log $log ($(wc -c <"$log") bytes, DOS text, one dated block per run); it begins:"
tr -d '\r' <"$log" | head -n 6 | sed 's/^/    /'
echo "Bag database $database: $(($(wc -c <"$database") / 40)) records of 40 bytes, one per bag"
echo "    (G bags, the G bag inside one, and their Q bags), so that unchanged bags are skipped."
if [ "$(sha256sum "${loose_bags[@]}")" = "$loose_sums" ]; then
  echo "The ${#loose_bags[@]} Q bags lying loose in MAILOUT are byte for byte as they were:"
  echo "    zemtrack opens only G bags there."
else
  echo "demo: a Q bag lying loose in MAILOUT has changed" >&2
  exit 1
fi
say "Who carries the node's mail and how fast: the route map of its bags (nothing is changed)"
# The page lies beside the node, not in it, so that the node can be written afresh.
page=$build/route-map.html
printf '$ cd %q; zemtrack-map --html %q MAILOUT\n' "$node" "$page"
(cd "$node" && ZEMTRACK_DRIVE=$node GTPATH='C:\GT' PATH="$bin:$PATH" "$bin/zemtrack-map" \
  --html "$page" MAILOUT) | sed '/^Routes with gaps/,$d'
echo "    ... (the rest: the routes with gaps, loops and the longest routes)"
echo "The same as a web page, with the graph and a table that sorts by any column:"
echo "    $page"

echo
echo "Run it again by hand with the command shown above; write a fresh node with"
echo "    $bin/zemtrack-sample-node $node"
echo "To run it after every mail session, see the README's \"Running it on a schedule\"."
