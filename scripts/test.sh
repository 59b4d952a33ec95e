#!/usr/bin/env bash
# Installs what the build needs, then builds and runs the whole test suite:
# a normal g++ build (warnings are errors), then AddressSanitizer+UBSan and ThreadSanitizer
# builds with clang, then the Windows cross-build, its tests under Wine. TARVO_TEST_MODES picks a
# subset, e.g. TARVO_TEST_MODES="default".
set -euo pipefail
cd "$(dirname "$0")/.."
modes=${TARVO_TEST_MODES:-"default asan tsan windows"}
# shellcheck disable=SC2086 # each mode a word: the windows mode brings its toolchain
bash scripts/install-deps.sh $modes

# The agents' shared-memory areas (<uuid>_FCS, <uuid>_MCS) of this user that no live process
# maps: what an agent that ended without its clean-up leaves in /dev/shm.
unmapped_areas() {
  local mapped
  mapped=$(cat /proc/[0-9]*/maps 2>/dev/null | grep -o '/dev/shm/[^ ]*_[FM]CS' | sort -u || true)
  find /dev/shm -maxdepth 1 -user "$(id -u)" \( -name '*_FCS' -o -name '*_MCS' \) 2>/dev/null |
    sort | comm -23 - <(printf '%s\n' "$mapped")
}

jobs=$(nproc)
for mode in $modes; do
  if [ "$mode" = windows ]; then
    # The Windows cross-build of the layers that have Windows leaves so far (all but the programs),
    # its tests under Wine (docs/windows.md).
    dir=build/windows; mkdir -p build
    echo "=== windows: configure and build in $dir"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_WERROR=ON -DTARVO_WINDOWS_STAGE2=ON \
      > build/windows.configure.log 2>&1 || { cat build/windows.configure.log; exit 1; }
    cmake --build "$dir" -j "$jobs"
    echo "=== windows: tests under Wine"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
    # The package, and its agent under Wine.
    bash scripts/check-windows-package.sh "$dir"
    continue
  fi
  case "$mode" in
    default) cc=gcc;   cxx=g++;     sanitize="" ;;
    clang)   cc=clang; cxx=clang++; sanitize="" ;;
    asan)    cc=clang; cxx=clang++; sanitize=address ;;
    tsan)    cc=clang; cxx=clang++; sanitize=thread ;;
    *) echo "unknown test mode: $mode" >&2; exit 2 ;;
  esac
  dir=build/$mode; mkdir -p build
  echo "=== $mode: configure and build in $dir"
  # A folder configured before with another compiler starts afresh: otherwise CMake wipes its
  # cache and drops the options given here.
  fresh=()
  if [ -f "$dir/CMakeCache.txt" ] &&
     ! bash scripts/check-build-options.sh --compiler-only "$dir" "$cxx" "" 2>/dev/null; then
    fresh=(--fresh)
  fi
  cmake "${fresh[@]}" -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx \
    -DTARVO_WERROR=ON -DTARVO_SANITIZE="$sanitize" > "build/$mode.configure.log" 2>&1 \
    || { cat "build/$mode.configure.log"; exit 1; }
  bash scripts/check-build-options.sh "$dir" "$cxx" "$sanitize"
  cmake --build "$dir" -j "$jobs"
  echo "=== $mode: tests"
  unmapped_areas > "build/$mode.shm-before"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
  if [ "$mode" = default ]; then
    bash scripts/check-programs.sh "$dir"
    bash scripts/check-install.sh "$dir"
    bash scripts/check-package.sh  # a build of its own, for /usr
  fi
  # Every test clears what its agents leave, also the agents it kills.
  left=$(unmapped_areas | comm -13 "build/$mode.shm-before" -)
  if [ -n "$left" ]; then
    echo "=== $mode: the tests left shared-memory areas in /dev/shm:" >&2
    echo "$left" >&2
    exit 1
  fi
done
# Then each fuzz target for a bounded time (FUZZ_SECONDS, default 60); TARVO_SKIP_FUZZ=1 skips it.
if [ "${TARVO_SKIP_FUZZ:-0}" != "1" ]; then
  bash scripts/fuzz.sh
fi
