#!/usr/bin/env bash
# Installs what the Windows cross-build needs: Debian's mingw-w64 compilers (posix threads), Wine,
# and Xerces-C, expat and GoogleTest cross-built from Debian's own source packages into a prefix
# outside the checkout (its default is in cmake/mingw-w64-x86_64.cmake; TARVO_MINGW_PREFIX moves
# it). The prefix is reused while its stamp names the same recipe, compiler and source versions.
# As root it does all of it; otherwise it prints the exact line to run.
# CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (default: all cores).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$top/cmake/mingw-w64-x86_64.cmake
default_prefix=$(sed -n 's/^set(TARVO_MINGW_DEFAULT_PREFIX "\(.*\)")$/\1/p' "$toolchain")
prefix=${TARVO_MINGW_PREFIX:-$default_prefix}
[ -n "$prefix" ] || { echo "install-windows-deps: no prefix in $toolchain" >&2; exit 1; }
stamp=$prefix/tarvo-mingw64.stamp
# Changes whenever the build steps below change, so an older prefix is built again.
recipe=1
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine
          cmake ninja-build dpkg-dev)
is_root() { [ "$(id -u)" -eq 0 ]; }
as_root_line() {
  echo "Run as root:" >&2
  local env=""
  [ -z "${TARVO_MINGW_PREFIX:-}" ] || env="TARVO_MINGW_PREFIX=$(printf %q "$TARVO_MINGW_PREFIX") "
  echo "  ${env}bash $(printf %q "$top/scripts/install-windows-deps.sh")" >&2
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
updated=0
if [ ${#missing[@]} -gt 0 ]; then
  if ! is_root; then
    echo "Missing packages for the Windows build: ${missing[*]}" >&2
    as_root_line
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  updated=1
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Debian source version behind binary package $1, as the archive's lists name it.
source_version() {
  apt-cache show --no-all-versions "$1" 2>/dev/null | awk '
    /^Version:/ { v = $2 }
    /^Source:/ && $3 ~ /^\(/ { s = $3; gsub(/[()]/, "", s) }
    END { print (s != "" ? s : v) }'
}
read_versions() {
  xerces_version=$(source_version libxerces-c-dev)
  expat_version=$(source_version libexpat1-dev)
  gtest_version=$(source_version googletest)
  [ -n "$xerces_version" ] && [ -n "$expat_version" ] && [ -n "$gtest_version" ]
}
if ! read_versions && is_root && [ $updated -eq 0 ]; then
  apt-get update -qq
  updated=1
fi
read_versions || {
  echo "install-windows-deps: the archive's lists name no xerces-c, expat or googletest" \
    "(apt-get update?)" >&2
  exit 1
}
want="recipe $recipe
compiler g++-mingw-w64-x86-64-posix $(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
xerces-c $xerces_version
expat $expat_version
googletest $gtest_version"
stamp_matches() { [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; }
stamp_matches && exit 0
if ! is_root; then
  echo "The cross-built Xerces-C, expat and GoogleTest in $prefix are missing or out of date." >&2
  as_root_line
  exit 1
fi

# A deb-src entry for each deb entry of Debian's archive (the same URIs, suites and keys), in a
# file of its own; nothing is written when the machine already has source entries.
ensure_deb_src() {
  # shellcheck disable=SC2016 # apt's own field syntax, not the shell's
  apt-get indextargets --format '$(CREATED_BY)' | grep -qx Sources && return 0
  local deb822=/etc/apt/sources.list.d/debian.sources oneline=/etc/apt/sources.list
  if [ -f "$deb822" ]; then
    { echo "# Debian's source packages, beside $deb822 (written by scripts/install-windows-deps.sh)"
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           /(^|\n)Types:[^\n]*[ \t]deb([ \t]|\n|$)/ && !/(^|\n)Enabled:[ \t]*no/ {
             sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$deb822"
    } > /etc/apt/sources.list.d/debian-src.sources
  elif [ -f "$oneline" ]; then
    { echo "# Debian's source packages, beside $oneline (written by scripts/install-windows-deps.sh)"
      sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$oneline"
    } > /etc/apt/sources.list.d/debian-src.list
  else
    echo "install-windows-deps: no Debian archive entry to copy a deb-src entry from" >&2
    return 1
  fi
  apt-get update -qq
}

# One build at a time per prefix; a second run waits, then finds the stamp written.
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
stamp_matches && exit 0

ensure_deb_src
if [ -z "$(apt-cache showsrc xerces-c 2>/dev/null)" ]; then apt-get update -qq; fi

work=$(mktemp -d /var/tmp/tarvo-mingw64-build.XXXXXX)
stage=$(mktemp -d "$(dirname "$prefix")/.tarvo-mingw64-stage.XXXXXX")
trap 'rm -rf "$work" "$stage"' EXIT
chmod 755 "$work"
# apt fetches as its own user where it can write.
if id _apt >/dev/null 2>&1; then chown _apt "$work"; fi
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# Runs "$@" with its output in $work/$name.log, shown when it fails.
step() {
  local name=$1
  shift
  if ! "$@" >> "$work/$name.log" 2>&1; then
    echo "install-windows-deps: $name failed: $*" >&2
    tail -n 60 "$work/$name.log" >&2
    exit 1
  fi
}
cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTARVO_MINGW_PREFIX="$prefix"
       -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$prefix")

cd "$work"
step sources apt-get source -qq "xerces-c=$xerces_version" "expat=$expat_version" \
  "googletest=$gtest_version"
xerces_src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'xerces-c-*')
expat_src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'expat-*')/expat
gtest_src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'googletest-*')

# Xerces-C: Windows file manager and transcoder, no network accessor, the library target alone
# (its tests and samples do not cross-build), installed from its library folder only.
start=$(date +%s)
step xerces-c cmake -S "$xerces_src" -B "$work/xerces-build" "${cross[@]}" \
  -Dtranscoder=windows -Dnetwork=OFF -Dmessage-loader=inmemory -Dmutex-manager=standard \
  -Dxmlch-type=char16_t
step xerces-c cmake --build "$work/xerces-build" --target xerces-c -j "$jobs"
step xerces-c env DESTDIR="$stage" cmake --install "$work/xerces-build/src"
echo "install-windows-deps: Xerces-C $xerces_version built in $(($(date +%s) - start)) s" \
  "with $jobs jobs"

# expat, for the connector kit: the library alone. Debian builds it with autotools, whose
# configuration header defines XML_DTD as 1, and its backported fixes test "XML_DTD == 1"; the
# CMake header defines it empty, so it is given the same value here.
start=$(date +%s)
sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$expat_src/expat_config.h.cmake"
step expat cmake -S "$expat_src" -B "$work/expat-build" "${cross[@]}" -DEXPAT_SHARED_LIBS=OFF \
  -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF
step expat cmake --build "$work/expat-build" -j "$jobs"
step expat env DESTDIR="$stage" cmake --install "$work/expat-build"
echo "install-windows-deps: expat $expat_version built in $(($(date +%s) - start)) s"

start=$(date +%s)
step googletest cmake -S "$gtest_src" -B "$work/gtest-build" "${cross[@]}"
step googletest cmake --build "$work/gtest-build" -j "$jobs"
step googletest env DESTDIR="$stage" cmake --install "$work/gtest-build"
echo "install-windows-deps: GoogleTest $gtest_version built in $(($(date +%s) - start)) s"

printf '%s\n' "$want" > "$stage$prefix/tarvo-mingw64.stamp"
# The new tree replaces the old one in two renames, so a build never sees half of each.
rm -rf "$prefix.old"
if [ -e "$prefix" ]; then mv "$prefix" "$prefix.old"; fi
mv "$stage$prefix" "$prefix"
rm -rf "$prefix.old"
echo "install-windows-deps: Xerces-C, expat and GoogleTest for mingw-w64 are in $prefix"
