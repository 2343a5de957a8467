#!/usr/bin/env bash
# Checks that every tracked C++ source is formatted as .clang-format says, then builds
# everything twice, plain and with AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# the whole test suite in each build, and checks the Debian package of the plain build with
# lintian. Fails if the formatting drifted, if either build or either run fails, or if
# lintian finds an error or a warning in the package.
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

# The Debian package of the plain build, as `cpack -G DEB` makes it: lintian must find no
# error and no warning (its informational tags are shown, not counted).
check_package() {
  echo "=== lintian"
  if ! command -v lintian >/dev/null 2>&1; then
    echo "lintian: not installed and scripts/setup.sh could not install it; package not checked"
    package_checked="the package was not checked (no lintian)"
    return 0
  fi
  local out
  out=$(mktemp -d)
  (cd "$plain_dir" && cpack -G DEB -B "$out" >/dev/null) || { rm -rf "$out"; return 1; }
  local report status=0
  # As root lintian says that it should not run as root: that is no finding.
  report=$(lintian --display-level '>=info' "$out"/*.deb 2>&1 |
    grep -v 'running with root privileges is not recommended' || true)
  rm -rf "$out"
  [ -n "$report" ] && echo "$report"
  if echo "$report" | grep -q '^[EW]: '; then
    echo "lintian: the package has errors or warnings" >&2
    status=1
  fi
  return $status
}

failed=()
package_checked="the package is lintian-clean"
check_format || failed+=(clang-format)
build_and_test "$plain_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEM_SANITIZE=OFF ||
  failed+=("$plain_dir")
check_package || failed+=(lintian)
build_and_test "$asan_dir" -DCMAKE_BUILD_TYPE=Debug -DZEM_SANITIZE=ON || failed+=("$asan_dir")

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "Formatting clean; all tests passed in $plain_dir and $asan_dir; $package_checked"
