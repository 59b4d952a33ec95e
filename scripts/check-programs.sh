#!/usr/bin/env bash
# Checks what the programs of a finished build promise on their command line: both answer
# --version with the project's version, and tarvo-connect exits 2 for a usage error, 3 when it
# finds no agent and 4 on a time-out (against a real agent that is still busy).
# Usage: bash scripts/check-programs.sh [BUILD_DIR]   (default: build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
agent=$build/apps/tarvo-agent
connect=$build/apps/tarvo-connect
[ -x "$agent" ] && [ -x "$connect" ] || { echo "check-programs: no programs in $build" >&2; exit 1; }

work=$(mktemp -d)
agent_pid=""
cleanup() {
  if [ -n "$agent_pid" ] && kill -0 "$agent_pid" 2>/dev/null; then
    kill -TERM "$agent_pid"
    wait "$agent_pid" || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-programs: $*" >&2; exit 1; }

version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for program in "$agent" "$connect"; do
  name=$(basename "$program")
  rc=0
  out=$("$program" --version 2>&1) || rc=$?
  [ "$rc" -eq 0 ] || fail "$name --version exited $rc: $out"
  [ "$out" = "$name $version" ] || fail "$name --version says \"$out\", not \"$name $version\""
done

# Runs tarvo-connect and checks its exit status.
expect_exit() {
  local want=$1; shift
  local rc=0
  QorTemp=$work/requests "$connect" "$@" > "$work/out" 2> "$work/err" || rc=$?
  [ "$rc" -eq "$want" ] || fail "tarvo-connect $* exited $rc, not $want: $(cat "$work/err")"
}
mkdir -m 700 "$work/requests" "$work/run" "$work/tmp" "$work/nobody"
expect_exit 2 --bogus ping
expect_exit 3 --port-file-dir "$work/nobody" ping

"$agent" --port-file-dir "$work/run" --temp-dir "$work/tmp" > "$work/agent.log" 2>&1 &
agent_pid=$!
for _ in $(seq 1 500); do
  [ -f "$work/run/vutengine.port" ] && break
  kill -0 "$agent_pid" 2>/dev/null || { cat "$work/agent.log"; fail "tarvo-agent ended at start"; }
  sleep 0.02
done
[ -f "$work/run/vutengine.port" ] || { cat "$work/agent.log"; fail "tarvo-agent wrote no port file"; }
expect_exit 0 --port-file-dir "$work/run" ping
expect_exit 4 --port-file-dir "$work/run" --timeout 0.2 sleep ms=10000
kill -TERM "$agent_pid"
rc=0
wait "$agent_pid" || rc=$?
agent_pid=""
[ "$rc" -eq 0 ] || { cat "$work/agent.log"; fail "tarvo-agent exited $rc after SIGTERM"; }
echo "=== check-programs: ok"
