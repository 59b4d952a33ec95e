#!/usr/bin/env bash
# Builds the Windows package of a finished Windows build with CPack (ZIP) and inspects it: the two
# programs with the message catalogue beside them, the connector kit's headers and library, no
# DLL but the system's; then runs the packaged tarvo-agent.exe under Wine: it answers --help,
# writes its port file in the directory its flag names, and on Ctrl+C (SIGINT to the Wine
# process) stops with status 0 and removes it. Usage: bash scripts/check-windows-package.sh
# [BUILD_DIR]   (default: build/windows)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/windows}
[ -f "$build/CPackConfig.cmake" ] || { echo "check-windows-package: no CPack configuration in $build" >&2; exit 1; }
build=$(cd "$build" && pwd)
wine_run="$PWD/cmake/mingw-w64-wine.sh"
wineprefix=$(sed -n 's/^TARVO_WINEPREFIX:PATH=//p' "$build/CMakeCache.txt")
[ -n "$wineprefix" ] || wineprefix="$build/wine"

# The scratch directory lies in the build tree: Wine shows /tmp, writable by everyone, as a
# directory others may write to, and the agent refuses a directory below such a one.
work=$(mktemp -d "$build/package-check.XXXXXX")
agent_pid=
cleanup() {
  if [ -n "$agent_pid" ]; then kill -KILL "$agent_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-windows-package: $*" >&2; exit 1; }

echo "=== check-windows-package: cpack -G ZIP ($build)"
(cd "$build" && cpack -G ZIP -B "$work/out") > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
zips=("$work"/out/*.zip)
if [ ${#zips[@]} -ne 1 ] || [ ! -f "${zips[0]}" ]; then fail "expected one .zip, found: ${zips[*]}"; fi
mkdir "$work/root"
(cd "$work/root" && cmake -E tar xf "${zips[0]}")
top=("$work"/root/*)
if [ ${#top[@]} -ne 1 ] || [ ! -d "${top[0]}" ]; then fail "the package holds more than one folder at its top"; fi
root=${top[0]}

echo "=== check-windows-package: contents of $(basename "${zips[0]}")"
for f in tarvo-agent.exe tarvo-connect.exe VelTarvoErrorCatalog.msg \
         include/tarvo/connect/Connect.h lib/libtarvo_connect.a lib/libexpat.a; do
  [ -f "$root/$f" ] || fail "$f is not in the package"
done
# The shipped kit is the one whose owner lookup no test can replace (the tests link another).
if x86_64-w64-mingw32-nm "$root/lib/libtarvo_connect.a" | grep -q ' T .*ReplaceOwnerLookupForTests'; then
  fail "lib/libtarvo_connect.a is the tests' kit: its owner lookup can be replaced"
fi
# Every DLL a program imports is the system's: the mingw runtime (libstdc++, libgcc, winpthread)
# and the libraries (Xerces-C, expat) are linked in; their DLLs are all named lib*.dll.
for program in tarvo-agent.exe tarvo-connect.exe; do
  x86_64-w64-mingw32-objdump -p "$root/$program" | sed -n 's/^\s*DLL Name: //p' > "$work/dlls"
  [ -s "$work/dlls" ] || fail "$program imports no DLL at all: not a Windows program?"
  if grep -i '^lib' "$work/dlls"; then fail "$program needs DLLs beside it (above)"; fi
done

echo "=== check-windows-package: the packaged tarvo-agent.exe under Wine"
"$wine_run" "$wineprefix" "$root/tarvo-agent.exe" --help > "$work/help" 2>&1 || { cat "$work/help"; fail "--help failed"; }
grep -q -- "--port-file-dir" "$work/help" || { cat "$work/help"; fail "--help lists no --port-file-dir"; }
grep -q "Ctrl+C" "$work/help" || { cat "$work/help"; fail "--help does not say how it is stopped"; }

mkdir -m 700 "$work/run" "$work/tmp"
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
"$wine_run" "$wineprefix" "$root/tarvo-agent.exe" --port-file-dir "$(windows_path "$work/run")" \
  --temp-dir "$(windows_path "$work/tmp")" > "$work/agent.log" 2>&1 &
agent_pid=$!
# The first start of Wine in a fresh prefix takes about 5 s: up to 120 s for the port file.
for _ in $(seq 1 1200); do
  [ -s "$work/run/vutengine.port" ] && break
  kill -0 "$agent_pid" 2>/dev/null || { cat "$work/agent.log"; fail "the agent ended before it listened"; }
  sleep 0.1
done
[ -s "$work/run/vutengine.port" ] || { cat "$work/agent.log"; fail "no port file in $work/run"; }
grep -qE '^[0-9]+$' "$work/run/vutengine.port" || fail "the port file holds $(cat "$work/run/vutengine.port")"
[ -s "$work/run/vutengine.processid" ] || fail "no process-id file beside the port file"

kill -INT "$agent_pid"
status=0
wait "$agent_pid" || status=$?
agent_pid=
[ "$status" -eq 0 ] || { cat "$work/agent.log"; fail "the agent ended with status $status after Ctrl+C"; }
grep -q "stopping (Ctrl+C)" "$work/agent.log" || { cat "$work/agent.log"; fail "the agent did not stop on Ctrl+C"; }
for f in vutengine.port vutengine.processid; do
  [ ! -e "$work/run/$f" ] || fail "$f is still there after the stop"
done
echo "=== check-windows-package: ok"
