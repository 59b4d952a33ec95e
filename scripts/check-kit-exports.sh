#!/usr/bin/env bash
# Checks that a shared object exports the connector kit's own API and nothing else.
#   check-kit-exports.sh shared LIB   the shared kit (libtarvo-connect.so.1): its SONAME, and its
#                                      dynamic symbols are the names of tarvo::connect (not of its
#                                      detail namespace) and of the C interface only, each of them
#                                      under the version node TARVO_CONNECT_1
#   check-kit-exports.sh plugin SO     a plug-in that linked the static kit whole: the kit's API,
#                                      the C interface, the standard library's templates that the
#                                      kit instantiates and the linker's own symbols, nothing else
set -euo pipefail
fail() { echo "check-kit-exports: $*" >&2; exit 1; }
[ $# -eq 2 ] || fail "usage: check-kit-exports.sh shared|plugin FILE"
mode=$1 file=$2
[ -f "$file" ] || fail "no such file: $file"

api='^_Z(N|NK|TI|TS|TV|GV)?N?5tarvo7connect'
c_api='^tarvo_connect_[a-z0-9_]+$'
symbols=$(nm -D --defined-only --without-symbol-versions "$file" | awk '{ print $NF }')
[ -n "$symbols" ] || fail "$file exports nothing"
internal=$(echo "$symbols" | grep -E '5tarvo7connect6detail' || true)

case "$mode" in
  shared)
    soname=$(readelf -d "$file" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ "$soname" = libtarvo-connect.so.1 ] || fail "$file has SONAME '$soname'"
    foreign=$(echo "$symbols" | grep -v -E "$api" | grep -v -E "$c_api" |
      grep -v -x 'TARVO_CONNECT_1' || true)
    unversioned=$(nm -D --defined-only --with-symbol-versions "$file" | awk '{ print $NF }' |
      grep -v -x 'TARVO_CONNECT_1' | grep -v '@@TARVO_CONNECT_1$' || true)
    [ -z "$unversioned" ] || { echo "$unversioned" >&2; fail "exports outside TARVO_CONNECT_1"; }
    grep -q -E "$c_api" <<<"$symbols" || fail "$file exports no C interface"
    ;;
  plugin)
    foreign=$(echo "$symbols" | grep -v -E "$api" | grep -v -E "$c_api" |
      grep -v -E '^_Z(Z|GV|GVZ)?(TI|TS|TV)?(N|NK)?(St|9__gnu_cxx)' |
      grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' || true)
    ;;
  *) fail "unknown mode: $mode" ;;
esac
grep -q -E "$api" <<<"$symbols" || fail "$file exports no tarvo::connect name"
if [ -n "$foreign$internal" ]; then
  printf '%s\n%s\n' "$foreign" "$internal" | c++filt >&2
  fail "$file exports more than the kit's API"
fi
echo "check-kit-exports: $file: $(echo "$symbols" | wc -l) symbols, the kit's own"
