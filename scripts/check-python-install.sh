#!/usr/bin/env bash
# Installs the Python connector kit (python/) into a fresh virtual environment without a network,
# the way docs/connectors.md tells connector writers to, and runs the first connector of
# examples/python-connector against the tarvo-agent installed under PREFIX.
# Usage: bash scripts/check-python-install.sh PREFIX   (called by scripts/check-install.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
prefix=${1:?usage: check-python-install.sh PREFIX}
python=${TARVO_PYTHON:-/usr/bin/python3}
[ -x "$python" ] || python=python3

work=$(mktemp -d)
agent_pid=""
cleanup() {
  if [ -n "$agent_pid" ] && kill -0 "$agent_pid" 2>/dev/null; then kill -KILL "$agent_pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "=== check-python-install: pip install --no-build-isolation --no-index into a venv"
# pip builds in the source tree (build/, *.egg-info): build a copy, not the checkout.
cp -r python "$work/src"
rm -rf "$work/src/build" "$work/src"/*.egg-info
"$python" -m venv --system-site-packages "$work/venv"
# No index and no local wheel directories: only what the venv and Debian's packages hold.
PIP_CONFIG_FILE=/dev/null PIP_FIND_LINKS="" PIP_NO_INDEX=1 \
  "$work/venv/bin/pip" install --quiet --no-build-isolation --no-index "$work/src" \
  > "$work/pip.log" 2>&1 || { cat "$work/pip.log"; exit 1; }
rm -rf "$work/src"
installed=$(cd "$work" && "$work/venv/bin/python" -c 'import tarvo_connect; print(tarvo_connect.__file__)')
case "$installed" in
  "$work/venv/"*) ;;
  *) echo "check-python-install: tarvo_connect came from $installed, not the venv" >&2; exit 1 ;;
esac

echo "=== check-python-install: the first connector against the installed tarvo-agent"
mkdir -m 700 "$work/run" "$work/agent-tmp" "$work/requests"
"$prefix/bin/tarvo-agent" --port-file-dir "$work/run" --temp-dir "$work/agent-tmp" \
  > "$work/agent.log" 2>&1 &
agent_pid=$!
for _ in $(seq 1 400); do [ -f "$work/run/vutengine.port" ] && break; sleep 0.05; done
[ -f "$work/run/vutengine.port" ] || { cat "$work/agent.log"; echo "check-python-install: no port file" >&2; exit 1; }
out=$(cd "$work" && QorTemp="$work/requests" "$work/venv/bin/python" \
  "$repo/examples/python-connector/first_connector.py" "$work/run")
expected=$'response success blue\nfailure: Internal error occurred.'
[ "$out" = "$expected" ] || { echo "check-python-install: unexpected output: $out" >&2; exit 1; }
kill -TERM "$agent_pid"
rc=0; wait "$agent_pid" || rc=$?
agent_pid=""
[ "$rc" -eq 0 ] || { cat "$work/agent.log"; echo "check-python-install: agent exited with $rc" >&2; exit 1; }
echo "=== check-python-install: ok"
