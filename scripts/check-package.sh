#!/usr/bin/env bash
# Builds the Debian package of a finished build with CPack and inspects it: the programs, the
# library and its headers, the message catalogue, the systemd user unit (naming the packaged
# program) and the man pages are in it, the control fields are filled, and the packaged agent
# runs. Then checks the unit of an install whose prefix is chosen at install time. Usage: bash scripts/check-package.sh [BUILD_DIR]   (default: build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
[ -f "$build/CPackConfig.cmake" ] || { echo "check-package: no CPack configuration in $build" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

echo "=== check-package: cpack -G DEB ($build)"
(cd "$build" && cpack -G DEB -B "$work/out") > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}

echo "=== check-package: dpkg-deb --contents $(basename "$deb")"
dpkg-deb --contents "$deb" | awk '{print $NF}' | sed 's|^\./|/|' > "$work/contents"
for f in /usr/bin/tarvo-agent /usr/bin/tarvo-connect \
         /usr/include/tarvo/VelTarvoController.h \
         /usr/lib/cmake/VelTarvoClientHelper/VelTarvoClientHelperConfig.cmake \
         /usr/lib/pkgconfig/VelTarvoClientHelper.pc \
         /usr/include/tarvo/connect/Connect.h /usr/lib/pkgconfig/tarvo-connect.pc \
         /usr/lib/cmake/VelTarvoClientHelper/VelTarvoClientHelperConnectTargets.cmake \
         /usr/share/tarvo/VelTarvoErrorCatalog.msg \
         /usr/lib/systemd/user/tarvo-agent.service \
         /usr/share/man/man1/tarvo-agent.1.gz /usr/share/man/man1/tarvo-connect.1.gz; do
  grep -qxF "$f" "$work/contents" || fail "$f is not in the package"
done
grep -qE '^/usr/lib/(.*/)?libVelTarvoClientHelper\.(a|so)' "$work/contents" \
  || fail "the library is not in the package"
grep -qE '^/usr/lib/(.*/)?libtarvo_connect\.(a|so)' "$work/contents" \
  || fail "the connector kit is not in the package"

for field in Package Version Architecture Maintainer Description; do
  [ -n "$(dpkg-deb --field "$deb" "$field")" ] || fail "the control field $field is empty"
done
depends=$(dpkg-deb --field "$deb" Depends)
for p in libxerces-c3.2 libexpat1; do
  echo "$depends" | grep -qE "(^|, )$p( |,|$)" || fail "Depends does not name $p: $depends"
done

echo "=== check-package: the unit, the man pages and the packaged agent"
dpkg-deb -x "$deb" "$work/root"
grep -qxF 'ExecStart="/usr/bin/tarvo-agent"' "$work/root/usr/lib/systemd/user/tarvo-agent.service" \
  || fail "the unit does not start /usr/bin/tarvo-agent: $(grep ExecStart "$work/root/usr/lib/systemd/user/tarvo-agent.service")"
for page in tarvo-agent tarvo-connect; do
  gzip -dc "$work/root/usr/share/man/man1/$page.1.gz" | grep -qi "^\.TH \"\?$page" \
    || fail "$page.1.gz is not a man page of $page"
done
"$work/root/usr/bin/tarvo-agent" --help | grep -q -- "--port-file-dir" \
  || fail "the packaged tarvo-agent does not run"

# The unit is written when installing, so a prefix chosen only then (with a blank and a "%",
# which systemd's quoting must carry) is the one it names.
prefix="$work/chosen prefix%1"
cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
unit="$prefix/lib/systemd/user/tarvo-agent.service"
grep -qxF "ExecStart=\"$work/chosen prefix%%1/bin/tarvo-agent\"" "$unit" \
  || fail "the unit installed under $prefix names another program: $(grep ExecStart "$unit")"
[ -x "$prefix/bin/tarvo-agent" ] || fail "no $prefix/bin/tarvo-agent"
echo "=== check-package: ok"
