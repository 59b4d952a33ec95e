#!/usr/bin/env bash
# Builds the Debian packages (a tree configured for /usr with Debian's build flags, then
# cpack -G DEB) and checks them:
#   - lintian reports no error and no warning on any of them (what it still says, and what the
#     packages' overrides silence, is printed);
#   - each holds what it should, with its copyright and changelog.Debian.gz, and the control
#     fields name the dependencies a user of it needs;
#   - they install together (dpkg --root, into a scratch root: no file in two packages);
#   - the kit's example connector builds against the kit's -dev package and the shared kit's
#     package alone (CMake, pkg-config, and pkg-config on the shared kit), the example host
#     against the two -dev packages, and all run against the packaged agent, as does the Python
#     kit's example with the packaged module;
#   - the packaged systemd unit passes scripts/check-unit.sh;
#   - an install whose prefix is chosen only at install time writes a unit naming that prefix.
# Usage: bash scripts/check-package.sh [BUILD_DIR]   (default: build/package, made when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/package}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-package: $*" >&2; exit 1; }
for tool in cpack dpkg-deb dpkg-buildflags dpkg-parsechangelog lintian pkg-config; do
  command -v "$tool" > /dev/null || fail "no $tool (scripts/install-deps.sh installs it)"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

echo "=== check-package: configure and build $build for /usr"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DTARVO_BUILD_TESTS=OFF -DTARVO_BUILD_BENCH=OFF > "$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; exit 1; }
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }

echo "=== check-package: cpack -G DEB"
(cd "$build" && cpack -G DEB -B "$work/out") > "$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; exit 1; }
version=$(sed -n '1s/^tarvo (\([^)]*\)).*/\1/p' packaging/debian/changelog)
packages=(tarvo libtarvo-connect1 libtarvo-connect-dev libveltarvoclienthelper-dev
          python3-tarvo-connect)
declare -A deb
for p in "${packages[@]}"; do
  found=("$work/out/${p}_${version}_"*.deb)
  [ -f "${found[0]}" ] || fail "no package $p $version in: $(ls "$work/out")"
  deb[$p]=${found[0]}
done
built=("$work"/out/*.deb)
[ ${#built[@]} -eq ${#packages[@]} ] || fail "packages beyond ${packages[*]}: $(ls "$work/out")"

echo "=== check-package: lintian"
# Every tag down to pedantic, the overridden ones as O: lines (each override says why); an error
# or a warning that no override covers fails.
rc=0
lintian --fail-on none --info --display-info --pedantic --show-overrides "$work"/out/*.deb \
  > "$work/lintian.log" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || { cat "$work/lintian.log"; fail "lintian failed (exit $rc)"; }
grep -E '^[EWIPXO]: ' "$work/lintian.log" | sort -u || echo "(lintian: nothing to report)"
if grep -qE '^[EW]: ' "$work/lintian.log"; then
  cat "$work/lintian.log"
  fail "lintian reports errors or warnings"
fi

echo "=== check-package: contents and control fields"
lib=usr/lib/$multiarch
cmakedir=$lib/cmake/VelTarvoClientHelper
expect() {  # expect PACKAGE PATH...: each path is in the package
  local p=$1; shift
  dpkg-deb --contents "${deb[$p]}" | awk '{ print $6 }' | sed 's|^\./||; s|/$||' > "$work/$p.contents"
  for f in "$@"; do grep -qxF "$f" "$work/$p.contents" || fail "$f is not in $p"; done
}
for p in "${packages[@]}"; do
  expect "$p" "usr/share/doc/$p/copyright" "usr/share/doc/$p/changelog.Debian.gz"
  for field in Package Version Architecture Maintainer Description Section; do
    [ -n "$(dpkg-deb --field "${deb[$p]}" "$field")" ] || fail "$p: the control field $field is empty"
  done
done
expect tarvo usr/bin/tarvo-agent usr/bin/tarvo-connect usr/share/tarvo/VelTarvoErrorCatalog.msg \
  usr/lib/systemd/user/tarvo-agent.service usr/share/man/man1/tarvo-agent.1.gz \
  usr/share/man/man1/tarvo-connect.1.gz usr/share/doc/tarvo/protocol.md.gz \
  usr/share/doc/tarvo/connectors.md.gz usr/share/doc/tarvo/connectors-python.md.gz \
  usr/share/doc/tarvo/packaging.md.gz
expect libtarvo-connect1 "$lib/libtarvo-connect.so.1" "$lib/libtarvo-connect.so.1.0.0"
expect libtarvo-connect-dev usr/include/tarvo/connect/Connect.h "$lib/libtarvo_connect.a" \
  "$lib/libtarvo-connect.so" "$lib/pkgconfig/tarvo-connect.pc" "$lib/pkgconfig/tarvo-connect-shared.pc" \
  "$cmakedir/VelTarvoClientHelperConfig.cmake" \
  "$cmakedir/VelTarvoClientHelperConnectTargets.cmake" \
  usr/share/doc/libtarvo-connect-dev/examples/connector/main.cpp
expect libveltarvoclienthelper-dev usr/include/tarvo/VelTarvoController.h \
  usr/include/tarvo/framework/QorThreads.h usr/include/tarvo/agent/VelTarvoCmdHdlrBase.h \
  "$lib/libVelTarvoClientHelper.a" "$lib/libveltarvo_agent.a" "$lib/libqor_framework.a" \
  "$lib/pkgconfig/VelTarvoClientHelper.pc" "$cmakedir/VelTarvoClientHelperTargets.cmake" \
  usr/share/doc/libveltarvoclienthelper-dev/examples/minimal-host/main.cpp
expect python3-tarvo-connect usr/lib/python3/dist-packages/tarvo_connect/__init__.py \
  usr/lib/python3/dist-packages/tarvo_connect/py.typed \
  usr/lib/python3/dist-packages/tarvo_connect-0.1.0.dist-info/METADATA \
  usr/share/doc/python3-tarvo-connect/examples/python-connector/first_connector.py
# What belongs elsewhere: the runtime package builds nothing, the kit's package knows no
# Xerces-C, and no package ships compiled Python.
if grep -E '^usr/(include|lib/.*\.a$|lib/.*/pkgconfig|lib/.*/cmake)' "$work/tarvo.contents"; then
  fail "tarvo holds development files"
fi
if grep -E 'lib(VelTarvoClientHelper|veltarvo_agent|qor_framework)|VelTarvoClientHelper(Targets|\.pc)|include/tarvo/(framework|agent|VelTarvo)' \
     "$work/libtarvo-connect-dev.contents"; then
  fail "libtarvo-connect-dev holds the library's files"
fi
if grep -E '__pycache__|\.py[co]$' "$work/python3-tarvo-connect.contents"; then
  fail "python3-tarvo-connect ships compiled files"
fi
depends_on() {  # depends_on PACKAGE DEPENDENCY...
  local p=$1; shift
  local depends; depends=$(dpkg-deb --field "${deb[$p]}" Depends)
  for d in "$@"; do
    echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qxF "$d" \
      || fail "$p does not depend on $d: $depends"
  done
}
depends_on tarvo libc6 libstdc++6 libxerces-c3.2 libexpat1
depends_on libtarvo-connect1 libc6 libstdc++6 libexpat1
depends_on libtarvo-connect-dev libexpat1-dev libtarvo-connect1
# The runtime package holds the shared library alone, and tells dpkg-shlibdeps of the packages
# that link it which package that is.
if grep -vE "^usr/lib/$multiarch/libtarvo-connect\.so\.1(\.0\.0)?\$|^usr/share/(doc|lintian)(/|\$)|^usr(/lib(/$multiarch)?|/share)?\$|^\.?\$" \
     "$work/libtarvo-connect1.contents"; then
  fail "libtarvo-connect1 holds more than the shared library"
fi
dpkg-deb --info "${deb[libtarvo-connect1]}" shlibs | grep -qx "libtarvo-connect 1 libtarvo-connect1 (>= ${version%-*})" \
  || fail "libtarvo-connect1's shlibs: $(dpkg-deb --info "${deb[libtarvo-connect1]}" shlibs)"
depends_on libveltarvoclienthelper-dev libxerces-c-dev libtarvo-connect-dev
depends_on python3-tarvo-connect python3
[ "$(dpkg-deb --field "${deb[python3-tarvo-connect]}" Architecture)" = all ] \
  || fail "python3-tarvo-connect is not Architecture: all"
for p in "${packages[@]}"; do
  [ "$(dpkg-deb --field "${deb[$p]}" Version)" = "$version" ] || fail "$p is not version $version"
  dpkg-deb --fsys-tarfile "${deb[$p]}" | tar -xO "./usr/share/doc/$p/changelog.Debian.gz" |
    gzip -dc > "$work/changelog"
  [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] \
    || fail "the changelog of $p does not begin with $version"
done

echo "=== check-package: dpkg --root (all of them into one scratch root)"
# Their dependencies come from the system, not from the scratch root's own database.
all=$work/all
mkdir -p "$all/var/lib/dpkg/info" "$all/var/lib/dpkg/updates"
touch "$all/var/lib/dpkg/status"
dpkg --root="$all" --force-depends --force-not-root -i "$work"/out/*.deb > "$work/dpkg.log" 2>&1 \
  || { cat "$work/dpkg.log"; fail "the packages do not install together"; }
for p in "${packages[@]}"; do
  dpkg-query --admindir="$all/var/lib/dpkg" -W -f='${Status}\n' "$p" | grep -qx "install ok installed" \
    || fail "$p is not installed in the scratch root"
done
for page in tarvo-agent tarvo-connect; do
  text=$(gzip -dc "$all/usr/share/man/man1/$page.1.gz")
  echo "$text" | grep -qi "^\.TH \"\?$page" || fail "$page.1.gz is not a man page of $page"
  ! echo "$text" | grep -qi "source tree" || fail "$page.1 sends its reader to a source tree"
  echo "$text" | grep -q "/usr/share/doc/tarvo" || fail "$page.1 does not name /usr/share/doc/tarvo"
done
"$all/usr/bin/tarvo-agent" --help | grep -q -- "--port-file-dir" \
  || fail "the packaged tarvo-agent does not run"
bash scripts/check-unit.sh "$all/usr/lib/systemd/user/tarvo-agent.service" "$all"

# Each -dev package with the packages it depends on alone, unpacked into a root of its own.
unpack() {  # unpack ROOT PACKAGE...
  local root=$1; shift
  for p in "$@"; do dpkg-deb -x "${deb[$p]}" "$root"; done
}
kit=$work/kit-only; unpack "$kit" libtarvo-connect-dev libtarvo-connect1
libs=$work/both-dev; unpack "$libs" libtarvo-connect-dev libtarvo-connect1 libveltarvoclienthelper-dev
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
# build_example NAME ROOT SOURCE: configures and builds it against ROOT/usr; the CMake package must
# come from ROOT.
build_example() {
  local name=$1 root=$2 source=$3
  cmake -S "$source" -B "$work/$name" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$root/usr" > "$work/$name.log" 2>&1 || { cat "$work/$name.log"; return 1; }
  grep -qx "VelTarvoClientHelper_DIR:PATH=$root/$cmakedir" "$work/$name/CMakeCache.txt" \
    || fail "$name found the CMake package elsewhere: $(grep VelTarvoClientHelper_DIR "$work/$name/CMakeCache.txt")"
  cmake --build "$work/$name" > "$work/$name-build.log" 2>&1 || { cat "$work/$name-build.log"; return 1; }
}

echo "=== check-package: the example connector against libtarvo-connect-dev and libtarvo-connect1 alone"
build_example connector "$kit" "$kit/usr/share/doc/libtarvo-connect-dev/examples/connector" \
  || fail "the example connector does not build against libtarvo-connect-dev"
# shellcheck disable=SC2046
"$cxx" -std=c++17 "$kit/usr/share/doc/libtarvo-connect-dev/examples/connector/main.cpp" \
  -o "$work/connector-pc" $(PKG_CONFIG_PATH="$kit/$lib/pkgconfig" pkg-config --cflags --libs tarvo-connect) \
  || fail "the example connector does not build with pkg-config against libtarvo-connect-dev"
# On the shared kit: the connector needs libtarvo-connect.so.1, and not expat.
# shellcheck disable=SC2046
"$cxx" -std=c++17 "$kit/usr/share/doc/libtarvo-connect-dev/examples/connector/main.cpp" \
  -o "$work/connector-shared" \
  $(PKG_CONFIG_PATH="$kit/$lib/pkgconfig" pkg-config --cflags --libs tarvo-connect-shared) \
  -Wl,-rpath,"$kit/$lib" \
  || fail "the example connector does not build on the shared kit of libtarvo-connect1"
needed=$(readelf -d "$work/connector-shared" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "$needed" | grep -qx 'libtarvo-connect.so.1' || fail "the connector does not need the shared kit: $needed"
! echo "$needed" | grep -q expat || fail "a connector on the shared kit needs expat itself: $needed"
ldd "$work/connector-shared" | grep -qF "libtarvo-connect.so.1 => $kit/$lib/" \
  || fail "the connector does not load the packaged shared kit: $(ldd "$work/connector-shared")"
# Without the library's package, asking for all of the CMake package fails and says what is missing.
mkdir -p "$work/needs-all"
printf 'cmake_minimum_required(VERSION 3.20)\nproject(needs_all LANGUAGES CXX)\nfind_package(VelTarvoClientHelper REQUIRED)\n' \
  > "$work/needs-all/CMakeLists.txt"
if cmake -S "$work/needs-all" -B "$work/needs-all/build" -DCMAKE_PREFIX_PATH="$kit/usr" \
     > "$work/needs-all.log" 2>&1; then
  fail "find_package(VelTarvoClientHelper) succeeded without libveltarvoclienthelper-dev"
fi
grep -q "libveltarvoclienthelper-dev" "$work/needs-all.log" \
  || { cat "$work/needs-all.log"; fail "the failed find_package does not name the missing package"; }

echo "=== check-package: the example host against the two -dev packages"
build_example minimal-host "$libs" "$libs/usr/share/doc/libveltarvoclienthelper-dev/examples/minimal-host" \
  || fail "the example host does not build against the -dev packages"

echo "=== check-package: the examples against the packaged agent"
unset QOR_MSG_PATH
run=$work/agent-run; tmp=$work/agent-tmp; mkdir -m 700 "$run" "$tmp"
"$all/usr/bin/tarvo-agent" --port-file-dir "$run" --temp-dir "$tmp" > "$work/agent.log" 2>&1 &
agent_pid=$!; pids+=("$agent_pid")
for _ in $(seq 1 200); do [ -f "$run/vutengine.port" ] && break; sleep 0.05; done
[ -f "$run/vutengine.port" ] || { cat "$work/agent.log"; fail "the packaged agent wrote no port file"; }
for connector in "$work/connector/example-connector" "$work/connector-pc" "$work/connector-shared"; do
  QorTemp=$tmp "$connector" "$run" > "$work/connector.log" 2>&1 \
    || { cat "$work/connector.log"; fail "$(basename "$connector") failed"; }
  grep -q 'echo: 4 replies' "$work/connector.log" || { cat "$work/connector.log"; fail "no echo"; }
done
out=$(cd "$work" && QorTemp=$tmp PYTHONPATH="$all/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 "$all/usr/share/doc/python3-tarvo-connect/examples/python-connector/first_connector.py" "$run")
[ "$out" = $'response success blue\nfailure: Internal error occurred.' ] \
  || fail "unexpected output of the packaged Python example: $out"
installed=$(PYTHONPATH="$all/usr/lib/python3/dist-packages" /usr/bin/python3 -c \
  'import importlib.metadata as m; print(m.version("tarvo-connect"))')
[ "$installed-1" = "$version" ] || fail "the packaged module's metadata says version $installed"
kill -TERM "$agent_pid"
rc=0; wait "$agent_pid" || rc=$?
[ "$rc" -eq 0 ] || { cat "$work/agent.log"; fail "the packaged agent exited with $rc"; }
"$work/minimal-host/minimal-host" --help | grep -q '^usage: minimal-host' \
  || fail "the example host does not run"

# The unit is written when installing, so a prefix chosen only then (with a blank and a "%",
# which systemd's quoting must carry) is the one it names.
prefix="$work/chosen prefix%1"
cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
unit="$prefix/lib/systemd/user/tarvo-agent.service"
grep -qxF "ExecStart=\"$work/chosen prefix%%1/bin/tarvo-agent\"" "$unit" \
  || fail "the unit installed under $prefix names another program: $(grep ExecStart "$unit")"
[ -x "$prefix/bin/tarvo-agent" ] || fail "no $prefix/bin/tarvo-agent"
echo "=== check-package: ok (${#packages[@]} packages of version $version)"
