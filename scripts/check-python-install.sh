#!/usr/bin/env bash
# Installs the Python connector kit (python/) into a fresh virtual environment without a network,
# with the lines docs/connectors-python.md gives and the python3 that PATH finds (as a connector
# writer would run them), and runs the first connector and the asyncio one of
# examples/python-connector against the tarvo-agent installed under PREFIX. When /usr/bin/python3
# is another interpreter, it does the same with that one too.
# Usage: bash scripts/check-python-install.sh PREFIX   (called by scripts/check-install.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
prefix=${1:?usage: check-python-install.sh PREFIX}

work=$(mktemp -d)
agent_pid=""
cleanup() {
  if [ -n "$agent_pid" ] && kill -0 "$agent_pid" 2>/dev/null; then kill -KILL "$agent_pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-python-install: $*" >&2; exit 1; }

interpreter_of() { "$1" -c 'import os, sys; print(os.path.realpath(sys.executable))'; }
command -v python3 > /dev/null || fail "no python3 on PATH"
pythons=(python3)
if [ -x /usr/bin/python3 ] &&
   [ "$(interpreter_of /usr/bin/python3)" != "$(interpreter_of python3)" ]; then
  pythons+=(/usr/bin/python3)
fi

echo "=== check-python-install: the tarvo-agent under $prefix"
mkdir -m 700 "$work/run" "$work/agent-tmp" "$work/requests"
"$prefix/bin/tarvo-agent" --port-file-dir "$work/run" --temp-dir "$work/agent-tmp" \
  > "$work/agent.log" 2>&1 &
agent_pid=$!
for _ in $(seq 1 400); do [ -f "$work/run/vutengine.port" ] && break; sleep 0.05; done
[ -f "$work/run/vutengine.port" ] || { cat "$work/agent.log"; fail "no port file"; }

tree_before=$(find python | sort)
for python in "${pythons[@]}"; do
  where=$(command -v "$python")
  version=$("$python" -c 'import sys; print("%d.%d.%d" % sys.version_info[:3])')
  "$python" -c 'import sys; sys.exit(sys.version_info < (3, 9))' \
    || fail "$where is Python $version; the kit needs 3.9 or newer"
  echo "=== check-python-install: $python ($where, Python $version):" \
    "-m venv, then pip install --no-build-isolation --no-index ./python"
  venv="$work/venv-$(basename "$python")-$version"
  "$python" -m venv "$venv" > "$work/venv.log" 2>&1 \
    || { cat "$work/venv.log"; fail "$where cannot make a virtual environment"; }
  # No index, no configuration and no local wheel directories: what the venv holds is all.
  env -u PIP_FIND_LINKS PIP_CONFIG_FILE=/dev/null PIP_NO_INDEX=1 \
    "$venv/bin/pip" install --quiet --no-build-isolation --no-index ./python \
    > "$work/pip.log" 2>&1 || { cat "$work/pip.log"; fail "pip install with $where failed"; }
  installed=$(cd "$work" &&
    "$venv/bin/python" -c 'import tarvo_connect; print(tarvo_connect.__file__)')
  case "$installed" in
    "$venv/"*) ;;
    *) fail "tarvo_connect came from $installed, not the venv" ;;
  esac
  out=$(cd "$work" && QorTemp="$work/requests" "$venv/bin/python" \
    "$repo/examples/python-connector/first_connector.py" "$work/run")
  expected=$'response success blue\nfailure: Internal error occurred.'
  [ "$out" = "$expected" ] || fail "unexpected output of the first connector with $where: $out"
  out=$(cd "$work" && QorTemp="$work/requests" "$venv/bin/python" \
    "$repo/examples/python-connector/async_connector.py" "$work/run")
  expected=$'300 green\ntime-out'
  [ "$out" = "$expected" ] || fail "unexpected output of the asyncio connector with $where: $out"
done
# The build writes nothing into the source tree.
tree_after=$(find python | sort)
[ "$tree_after" = "$tree_before" ] || fail "the install left files in python/:" \
  "$(diff <(echo "$tree_before") <(echo "$tree_after") | grep '^>' || true)"

kill -TERM "$agent_pid"
rc=0; wait "$agent_pid" || rc=$?
agent_pid=""
[ "$rc" -eq 0 ] || { cat "$work/agent.log"; fail "agent exited with $rc"; }
echo "=== check-python-install: ok"
