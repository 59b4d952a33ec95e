#!/usr/bin/env bash
# Checks the systemd user unit of an unpacked package (or install) without a running systemd:
#   - systemd-analyze verify finds nothing to say about it (a setting it cannot parse, an unknown
#     key, a program that is not there, a man page of Documentation= that is not installed);
#   - systemd-analyze security --offline rates its exposure no worse than the unit reaches now.
# ROOT holds the tree the unit belongs to (ROOT/usr/bin/tarvo-agent, ROOT/usr/share/man): the
# unit's program and man page are looked up there, as they would be under / once installed.
# Usage: bash scripts/check-unit.sh UNIT_FILE ROOT
set -euo pipefail
unit=${1:?usage: check-unit.sh UNIT_FILE ROOT}
root=${2:?usage: check-unit.sh UNIT_FILE ROOT}
# The exposure the unit reaches (0.0 safest, 10.0 worst); a change that makes it worse fails.
# Lower it when the unit gets safer.
max_exposure=1.8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-unit: $*" >&2; exit 1; }
command -v systemd-analyze > /dev/null || fail "no systemd-analyze (Debian: systemd)"

grep -qxF 'Type=notify' "$unit" || fail "the unit is not Type=notify"
program=$(sed -n 's/^ExecStart="\(.*\)"$/\1/p' "$unit")
[ -n "$program" ] || fail "no quoted ExecStart= line in $unit"
[ -x "$root$program" ] || fail "ExecStart names $program, which is not in $root"
# The same unit, its program found under ROOT (systemd-analyze has no --root for user units).
mkdir -m 700 "$work/runtime" "$work/units"
name=$(basename "$unit")
sed "s|^ExecStart=\"$program\"\$|ExecStart=\"$root$program\"|" "$unit" > "$work/units/$name"
export XDG_RUNTIME_DIR="$work/runtime"

echo "=== check-unit: systemd-analyze verify --user $name"
rc=0
out=$(MANPATH="$root/usr/share/man" systemd-analyze verify --user "$work/units/$name" 2>&1) || rc=$?
# verify exits 0 after a warning (a key it ignores): any line it prints is a failure.
if [ "$rc" -ne 0 ] || [ -n "$out" ]; then
  echo "$out" >&2
  fail "systemd-analyze verify found problems in $name (exit $rc)"
fi

echo "=== check-unit: systemd-analyze security --offline=yes --user $name"
threshold=$(awk -v e="$max_exposure" 'BEGIN { printf "%d", e * 10 + 0.5 }')
rc=0
out=$(systemd-analyze security --offline=yes --user --threshold="$threshold" \
      "$work/units/$name" 2>&1) || rc=$?
score=$(echo "$out" | grep -o 'Overall exposure level for [^:]*: [0-9.]* [A-Z]*' || true)
[ -n "$score" ] || { echo "$out" >&2; fail "systemd-analyze security gave no exposure level"; }
echo "$score (at most $max_exposure)"
if [ "$rc" -ne 0 ]; then
  echo "$out" | grep '✗' >&2 || true
  fail "the unit's exposure is above $max_exposure"
fi
echo "=== check-unit: ok"
