#!/usr/bin/env bash
# Fuzzes the program's parsers and codecs: builds the libFuzzer targets of tests/fuzz with
# clang, AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/ (ZEM_FUZZ_BUILD_DIR
# to change), then runs every target side by side for the given number of seconds (30 by
# default), starting from its seed corpus in tests/fuzz/corpus/<target>/.
#
#   bash scripts/fuzz.sh [seconds]
#
# Inputs that reach new code are kept in build-fuzz/corpus/<target>/; an input that crashes,
# leaks or meets undefined behaviour is written to build-fuzz/crashes/<target>/ and makes the
# script fail. To keep such an input as a test, copy it into tests/fuzz/corpus/<target>/:
# the ordinary build replays every seed corpus as a test.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
dir=${ZEM_FUZZ_BUILD_DIR:-build-fuzz}
targets=(fuzz_qbag fuzz_address fuzz_host_config fuzz_bagdb fuzz_archive_directory fuzz_log_trim
  fuzz_squeeze)

bash scripts/setup.sh

echo "=== $dir: configure"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DZEM_FUZZ=ON -DZEM_SANITIZE=ON -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
echo "=== $dir: build"
cmake --build "$dir" -j"$(nproc)" --target fuzz_targets

echo "=== fuzzing each target for $seconds s"
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$target" "$dir/crashes/$target"
  "$dir/fuzz/$target" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$dir/crashes/$target/" "$dir/corpus/$target" "tests/fuzz/corpus/$target" \
    >"$dir/$target.log" 2>&1 &
  pids+=($!)
done

failed=()
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/$target.log" | grep -o '[0-9]*$' || true)
    echo "$target: ${runs:-?} inputs, no crash, leak or undefined behaviour"
  else
    failed+=("$target")
    echo "$target: FAILED, see $dir/$target.log and $dir/crashes/$target/" >&2
    grep -E 'ERROR|broken|runtime error|SUMMARY' "$dir/$target.log" | head -5 >&2 || true
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "All fuzz targets ran clean for $seconds s each"
