#!/usr/bin/env bash
# Installs what the build needs, builds build/run and runs tarvo-agent in the foreground with its
# defaults (Ctrl-C stops it). Extra arguments go to tarvo-agent, e.g. --trace stderr. The folder is
# its own: the test builds (scripts/test.sh) configure theirs with other options.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
mkdir -p build
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > build/run.configure.log 2>&1 \
  || { cat build/run.configure.log; exit 1; }
cmake --build build/run -j "$(nproc)" --target tarvo-agent tarvo-connect
echo "tarvo-connect is build/run/apps/tarvo-connect"
exec build/run/apps/tarvo-agent "$@"
