#!/usr/bin/env bash
# Installs a finished build into a temporary prefix, builds examples/minimal-host against it
# (through the CMake package and through pkg-config), runs it, and talks to it with the installed
# tarvo-connect. Usage: bash scripts/check-install.sh [BUILD_DIR]   (default: build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
[ -f "$build/CMakeCache.txt" ] || { echo "check-install: no build in $build" >&2; exit 1; }

work=$(mktemp -d)
host_pid=""
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then kill -KILL "$host_pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix

echo "=== check-install: cmake --install $build --prefix $prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log"
for f in bin/tarvo-agent bin/tarvo-connect include/tarvo/VelTarvoController.h \
         include/tarvo/framework/QorThreads.h include/tarvo/agent/VelTarvoCmdHdlrBase.h; do
  [ -e "$prefix/$f" ] || { echo "check-install: $f was not installed" >&2; exit 1; }
done
libdir=$(dirname "$(find "$prefix" -name 'libVelTarvoClientHelper.*' | head -n 1)")
[ -f "$libdir/pkgconfig/VelTarvoClientHelper.pc" ] || { echo "check-install: no .pc file" >&2; exit 1; }
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")

echo "=== check-install: build examples/minimal-host with find_package"
cmake -S examples/minimal-host -B "$work/example" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" > "$work/example.log" \
  || { cat "$work/example.log"; exit 1; }
cmake --build "$work/example" > "$work/example-build.log" || { cat "$work/example-build.log"; exit 1; }

echo "=== check-install: build examples/minimal-host with pkg-config"
# shellcheck disable=SC2046
"$cxx" -std=c++17 examples/minimal-host/main.cpp -o "$work/minimal-host-pc" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs VelTarvoClientHelper)

echo "=== check-install: run it and say hello with the installed tarvo-connect"
for host in "$work/example/minimal-host" "$work/minimal-host-pc"; do
  portdir=$work/run-$(basename "$host"); mkdir -m 700 "$portdir"
  QorTemp=$portdir "$host" "$portdir" > "$work/host.log" 2>&1 &
  host_pid=$!
  for _ in $(seq 1 200); do [ -f "$portdir/vutengine.port" ] && break; sleep 0.05; done
  [ -f "$portdir/vutengine.port" ] || { cat "$work/host.log"; echo "check-install: no port file" >&2; exit 1; }
  out=$(QorTemp=$portdir "$prefix/bin/tarvo-connect" --port-file-dir "$portdir" --timeout 30 hello who=install)
  echo "$out" | grep -q 'greeting="hello, install"' \
    || { echo "check-install: unexpected answer: $out" >&2; exit 1; }
  kill -TERM "$host_pid"
  rc=0; wait "$host_pid" || rc=$?
  [ "$rc" -eq 0 ] || { cat "$work/host.log"; echo "check-install: host exited with $rc" >&2; exit 1; }
  host_pid=""
  [ ! -e "$portdir/vutengine.port" ] || { echo "check-install: port file left behind" >&2; exit 1; }
done
bash scripts/check-python-install.sh "$prefix"
echo "=== check-install: ok"
