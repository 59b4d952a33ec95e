#!/usr/bin/env bash
# Fails unless a configured build has the options a test build must have: warnings as errors, the
# build type, the C++ compiler and the sanitizer asked for (the project compiles no C). A configure
# whose compiler differs from the cached one wipes the cache and drops every other option given
# with it; this catches that and any other way the options may be lost.
# Usage: bash scripts/check-build-options.sh [--compiler-only] BUILD_DIR CXX SANITIZER
#   (SANITIZER may be ""; --compiler-only checks the compiler alone, as a configure would)
set -euo pipefail
only_compiler=false
if [ "${1:-}" = --compiler-only ]; then only_compiler=true; shift; fi
[ $# -eq 3 ] || { echo "usage: $0 [--compiler-only] BUILD_DIR CXX SANITIZER" >&2; exit 2; }
dir=$1 cxx=$2 sanitize=$3
cache=$dir/CMakeCache.txt
[ -f "$cache" ] || { echo "check-build-options: no build in $dir" >&2; exit 1; }
cached() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
# A compiler as a path: the cache holds it as given on the first configure, or as found.
resolve() { case $1 in /*) echo "$1" ;; *) command -v "$1" || echo "$1" ;; esac; }

problems=()
[ "$(resolve "$(cached CMAKE_CXX_COMPILER)")" = "$(resolve "$cxx")" ] ||
  problems+=("CMAKE_CXX_COMPILER is '$(cached CMAKE_CXX_COMPILER)', not '$cxx'")
if $only_compiler; then
  [ ${#problems[@]} -eq 0 ]
  exit
fi
[ "$(cached TARVO_WERROR)" = ON ] || problems+=("TARVO_WERROR is '$(cached TARVO_WERROR)', not ON")
[ "$(cached CMAKE_BUILD_TYPE)" = RelWithDebInfo ] ||
  problems+=("CMAKE_BUILD_TYPE is '$(cached CMAKE_BUILD_TYPE)', not RelWithDebInfo")
[ "$(cached TARVO_SANITIZE)" = "$sanitize" ] ||
  problems+=("TARVO_SANITIZE is '$(cached TARVO_SANITIZE)', not '$sanitize'")
for problem in "${problems[@]}"; do echo "check-build-options: $dir: $problem" >&2; done
[ ${#problems[@]} -eq 0 ]
