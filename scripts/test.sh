#!/usr/bin/env bash
# Checks that every tracked C++ source is formatted as .clang-format says, then builds
# everything twice, plain and with AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# the whole test suite in each build. Fails if the formatting drifted or if either build or
# either run fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
plain_dir=${ZEM_BUILD_DIR:-build}
asan_dir=${ZEM_ASAN_BUILD_DIR:-build-asan}

build_and_test() {
  local dir=$1
  shift
  echo "=== $dir: configure"
  # The tests' TMPDIR (the configure step makes it again): what killed tests of an earlier
  # run left there goes.
  rm -rf "$dir/test-tmp"
  cmake -S . -B "$dir" -DZEM_BUILD_TESTS=ON "$@" || return 1
  echo "=== $dir: build"
  cmake --build "$dir" -j"$jobs" || return 1
  echo "=== $dir: test"
  (cd "$dir" && ctest --output-on-failure -j"$jobs") || return 1
}

check_format() {
  echo "=== clang-format"
  local sources
  mapfile -t sources < <(git ls-files -- '*.cpp' '*.h')
  if [ ${#sources[@]} -eq 0 ]; then
    echo "format: no tracked sources found (not a git checkout?)" >&2
    return 1
  fi
  clang-format --dry-run -Werror "${sources[@]}" || return 1
}

failed=()
check_format || failed+=(clang-format)
build_and_test "$plain_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEM_SANITIZE=OFF ||
  failed+=("$plain_dir")
build_and_test "$asan_dir" -DCMAKE_BUILD_TYPE=Debug -DZEM_SANITIZE=ON || failed+=("$asan_dir")

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "Formatting clean; all tests passed in $plain_dir and $asan_dir"
