#!/usr/bin/env bash
# Installs the Debian packages that building, testing, the format check, fuzzing and the
# demo need, only those that are missing. Runs as root (or through sudo); asks nothing.
set -euo pipefail

# clang builds the fuzz targets (scripts/fuzz.sh); clang-format checks the formatting.
packages=(cmake g++ make libgtest-dev libgmock-dev googletest clang-format clang unar arc zip unzip
  graphviz groff-base)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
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
