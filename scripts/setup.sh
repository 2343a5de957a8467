#!/usr/bin/env bash
# Installs the Debian packages that building, testing, the format check, fuzzing and the
# demo need, only those that are missing, and the npm package of the browser test
# (tests/browser, from its package-lock.json). Runs as root (or through sudo); asks nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

# clang builds the fuzz targets (scripts/fuzz.sh); clang-format checks the formatting.
# libsqlite3-dev is the route history's database, sqlite3 its command line (the benchmarks
# and a sysop's queries); faketime runs the history's tests on faked days.
# man-db and groff-base render the manual pages; systemd checks the example units
# (systemd-analyze verify); chromium shows the route map's page to the browser test, with
# the fonts the page asks for. strace counts the write calls of a run in a test; lintian
# checks the Debian package (scripts/test.sh).
packages=(cmake g++ make libgtest-dev libgmock-dev googletest clang-format clang unar arc zip unzip
  graphviz groff-base man-db systemd chromium fonts-dejavu-core libsqlite3-dev sqlite3 faketime
  strace lintian)
# Node and npm drive chromium; a node from elsewhere (with its own npm) will do.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

browser_test() {
  if [ ! -f tests/browser/node_modules/playwright-core/package.json ]; then
    echo "setup: installing the browser test's npm package (tests/browser)"
    npm ci --prefix tests/browser --no-audit --no-fund --loglevel=error </dev/null
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  browser_test
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "setup: missing packages (${missing[*]}) and not root" >&2
    exit 1
  fi
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q </dev/null
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
browser_test
