#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need, and packaging:
# dpkg-dev and lintian to build and check the Debian packages, systemd for systemd-analyze (which
# checks the user unit offline; no systemd needs to run).
# As root it runs apt-get; otherwise it prints the exact line to run.
# The Windows cross-build's tools (scripts/install-windows-deps.sh) come too only when the windows
# test mode is asked for: `install-deps.sh windows` (scripts/test.sh passes its modes).
set -euo pipefail
windows=0
for word in "$@"; do
  if [ "$word" = windows ]; then windows=1; fi
done
packages=(cmake ninja-build g++ clang libclang-rt-14-dev clang-format
          libxerces-c-dev libexpat1-dev pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libzmq3-dev python3 python3-pytest python3-venv help2man
          dpkg-dev lintian systemd)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing packages. Run as root:" >&2
    echo "  apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi
if [ $windows -eq 1 ]; then
  bash "$(dirname "$0")/install-windows-deps.sh"
fi
