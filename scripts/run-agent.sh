#!/usr/bin/env bash
# Installs what the build needs, builds build/default and runs tarvo-agent in the foreground with
# its defaults (Ctrl-C stops it). Extra arguments go to tarvo-agent, e.g. --trace stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
mkdir -p build
cmake -S . -B build/default -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > build/default.configure.log 2>&1 \
  || { cat build/default.configure.log; exit 1; }
cmake --build build/default -j "$(nproc)" --target tarvo-agent tarvo-connect
echo "tarvo-connect is build/default/apps/tarvo-connect"
exec build/default/apps/tarvo-agent "$@"
