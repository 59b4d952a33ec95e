#!/usr/bin/env bash
# Installs a finished build into a prefix chosen now (not the one it was configured for) and then
# moves the installed tree elsewhere, so nothing may depend on where it was put. Then:
#   - builds examples/minimal-host, examples/connector and examples/c-connector (C, on the C
#     interface of the shared kit) against it, through the CMake package and through pkg-config;
#   - checks that the connector kit, static and shared, exports nothing but its own API, and
#     builds the example connector on the shared kit too;
#   - runs minimal-host and talks to it with the installed tarvo-connect;
#   - starts the installed tarvo-agent, runs the example connectors against it, and checks that a
#     failure reason is the catalogue's text (the catalogue found beside the installed program).
# Usage: bash scripts/check-install.sh [BUILD_DIR]   (default: build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
[ -f "$build/CMakeCache.txt" ] || { echo "check-install: no build in $build" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-install: $*" >&2; exit 1; }
unset QOR_MSG_PATH

configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
echo "=== check-install: cmake --install $build --prefix $work/installed (configured for $configured)"
cmake --install "$build" --prefix "$work/installed" > "$work/install.log"
prefix=$work/moved/tree
mkdir -p "$work/moved" && mv "$work/installed" "$prefix"
[ "$prefix" != "$configured" ] || fail "the install prefix is the configured one"
for f in bin/tarvo-agent bin/tarvo-connect include/tarvo/VelTarvoController.h \
         include/tarvo/framework/QorThreads.h include/tarvo/agent/VelTarvoCmdHdlrBase.h \
         include/tarvo/connect/Connect.h share/tarvo/VelTarvoErrorCatalog.msg; do
  [ -e "$prefix/$f" ] || fail "$f was not installed"
done
libdir=$(dirname "$(find "$prefix" -name 'libVelTarvoClientHelper.*' | head -n 1)")
for pc in VelTarvoClientHelper tarvo-connect; do
  [ -f "$libdir/pkgconfig/$pc.pc" ] || fail "no $pc.pc"
done
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
cc=$(sed -n 's/^CMAKE_C_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
cc=${cc:-cc}
pkg() { PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config "$@"; }

for example in minimal-host connector c-connector; do
  echo "=== check-install: build examples/$example with find_package"
  cmake -S "examples/$example" -B "$work/$example" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" \
    > "$work/$example.log" || { cat "$work/$example.log"; exit 1; }
  cmake --build "$work/$example" > "$work/$example-build.log" \
    || { cat "$work/$example-build.log"; exit 1; }
done
echo "=== check-install: build both with pkg-config"
# shellcheck disable=SC2046
"$cxx" -std=c++17 examples/minimal-host/main.cpp -o "$work/minimal-host-pc" \
  $(pkg --cflags --libs VelTarvoClientHelper)
# shellcheck disable=SC2046
"$cxx" -std=c++17 examples/connector/main.cpp -o "$work/connector-pc" \
  $(pkg --cflags --libs tarvo-connect)
# The connector needs the kit and expat only.
if ldd "$work/connector/example-connector" | grep -q xerces; then
  fail "the example connector links Xerces-C"
fi

echo "=== check-install: the connector kit exports its own API only"
# As a CAD plug-in would take it: the archive linked whole into a shared object.
"$cxx" -shared -o "$work/plugin.so" -Wl,--whole-archive "$libdir/libtarvo_connect.a" \
  -Wl,--no-whole-archive $(pkg --libs tarvo-connect | sed 's/-ltarvo_connect//')
bash scripts/check-kit-exports.sh plugin "$work/plugin.so"
shared=$(find "$prefix" -name 'libtarvo-connect.so.1' | head -n 1)
[ -n "$shared" ] || fail "the shared kit libtarvo-connect.so.1 was not installed"
bash scripts/check-kit-exports.sh shared "$shared"
echo "=== check-install: the example connector on the shared kit (pkg-config tarvo-connect-shared)"
# shellcheck disable=SC2046
"$cxx" -std=c++17 examples/connector/main.cpp -o "$work/connector-shared" \
  $(pkg --cflags --libs tarvo-connect-shared) -Wl,-rpath,"$libdir"
ldd "$work/connector-shared" | grep -q 'libtarvo-connect.so.1 => '"$libdir" \
  || fail "the connector does not link the installed shared kit: $(ldd "$work/connector-shared")"
# The C example on the C interface, as C (no C++ compiler, no C++ library named).
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror examples/c-connector/main.c -o "$work/c-connector-pc" \
  $(pkg --cflags --libs tarvo-connect-shared) -Wl,-rpath,"$libdir"
# expat is the shared kit's own: the connector does not need it.
if readelf -d "$work/connector-shared" | grep NEEDED | grep -q expat; then
  fail "a connector on the shared kit needs expat itself"
fi

echo "=== check-install: run minimal-host and say hello with the installed tarvo-connect"
out=$(timeout 10 "$work/minimal-host/minimal-host" --help) || fail "minimal-host --help failed"
echo "$out" | grep -q '^usage: minimal-host PORT_FILE_DIR' || fail "no usage line: $out"
mkdir -m 700 "$work/nocse"; printf '<command cname="hello"/>' > "$work/nocse/Request.xml"
for host in "$work/minimal-host/minimal-host" "$work/minimal-host-pc"; do
  portdir=$work/run-$(basename "$host"); mkdir -m 700 "$portdir"
  "$host" "$portdir" > "$work/host.log" 2>&1 &
  host_pid=$!; pids+=("$host_pid")
  for _ in $(seq 1 200); do [ -f "$portdir/vutengine.port" ] && break; sleep 0.05; done
  [ -f "$portdir/vutengine.port" ] || { cat "$work/host.log"; fail "no port file"; }
  hello() { QorTemp=$work "$prefix/bin/tarvo-connect" --port-file-dir "$portdir" --timeout 30 "$@"; }
  out=$(hello hello who=install)
  echo "$out" | grep -q 'greeting="hello, install"' || fail "unexpected answer: $out"
  # A document without "cse": the listener's own failure document goes to its temporary directory.
  hello --doc "$work/nocse/Request.xml" > /dev/null || true
  [ -e "$portdir/Response.xml" ] && [ -d "$portdir/TARVOREQUEST" ] \
    || fail "the listener left no files to clear: $(ls "$portdir")"
  kill -INT "$host_pid"
  rc=0; wait "$host_pid" || rc=$?
  [ "$rc" -eq 0 ] || { cat "$work/host.log"; fail "host exited with $rc"; }
  [ -z "$(ls -A "$portdir")" ] || fail "minimal-host left files behind: $(ls -A "$portdir")"
done

echo "=== check-install: the installed tarvo-agent with the example connector"
run=$work/agent-run; tmp=$work/agent-tmp; mkdir -m 700 "$run" "$tmp"
"$prefix/bin/tarvo-agent" --port-file-dir "$run" --temp-dir "$tmp" --port-range 27300-27399 \
  > "$work/agent.log" 2>&1 &
agent_pid=$!; pids+=("$agent_pid")
for _ in $(seq 1 200); do [ -f "$run/vutengine.port" ] && break; sleep 0.05; done
[ -f "$run/vutengine.port" ] || { cat "$work/agent.log"; fail "the agent wrote no port file"; }
for connector in "$work/connector/example-connector" "$work/connector-pc" \
                 "$work/connector-shared"; do
  QorTemp=$tmp "$connector" "$run" > "$work/connector.log" 2>&1 \
    || { cat "$work/connector.log"; fail "$(basename "$connector") failed"; }
  grep -q 'echo: 4 replies' "$work/connector.log" || { cat "$work/connector.log"; fail "no echo"; }
done
for connector in "$work/c-connector/c-connector" "$work/c-connector-pc"; do
  QorTemp=$tmp "$connector" "$run" > "$work/c-connector.log" 2>&1 \
    || { cat "$work/c-connector.log"; fail "$(basename "$connector") failed"; }
  grep -q '^refused: ' "$work/c-connector.log" || { cat "$work/c-connector.log"; fail "no refusal"; }
done
# A command document that cannot be parsed: its failure reason is the catalogue's text, not the
# default message. (wlnInfo first: the listener chooses its registry and reads no documents itself.)
connect() { QorTemp=$tmp "$prefix/bin/tarvo-connect" --port-file-dir "$run" --timeout 30 "$@"; }
connect wlnInfo > /dev/null
mkdir -m 700 "$work/bad"; printf '<command cname="echo"' > "$work/bad/Request.xml"
rc=0; out=$(connect --doc "$work/bad/Request.xml") || rc=$?
[ "$rc" -eq 1 ] || fail "a broken document gave exit $rc: $out"
echo "$out" | grep -qF '<reason>Invalid request format, error while parsing the request.</reason>' \
  || fail "the failure reason is not the catalogue's: $out"
kill -TERM "$agent_pid"
rc=0; wait "$agent_pid" || rc=$?
[ "$rc" -eq 0 ] || { cat "$work/agent.log"; fail "the agent exited with $rc"; }
[ ! -e "$run/vutengine.port" ] || fail "the agent left its port file"

# The Python connector kit, installed offline, against the same installed agent.
bash scripts/check-python-install.sh "$prefix"
echo "=== check-install: ok"
