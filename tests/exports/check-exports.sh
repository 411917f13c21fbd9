#!/usr/bin/env bash
# Checks an add-in module's dynamic symbol table against a committed list, and
# that nothing in the library keeps it loaded after dlclose.
#
#   check-exports.sh MODULE EXPECTED-LIST           compare; print a diff and fail on change
#   check-exports.sh MODULE EXPECTED-LIST --update  rewrite the list from MODULE
#
# The list holds one demangled name per line, sorted (C locale), no duplicates.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ] || { [ $# -eq 3 ] && [ "$3" != "--update" ]; }; then
    echo "usage: $0 MODULE EXPECTED-LIST [--update]" >&2
    exit 2
fi
module=$1
expected=$2
[ -f "$module" ] || { echo "error: no module at $module" >&2; exit 2; }

exported_names() {
    # "address type name": the name may contain spaces, so strip the first two fields.
    nm -D --defined-only -C "$module" | sed -E 's/^[0-9a-fA-F]* +[A-Za-z] +//' | LC_ALL=C sort -u
}

if [ "${3:-}" = "--update" ]; then
    exported_names >"$expected"
    echo "wrote $(wc -l <"$expected") names to $expected"
    exit 0
fi
[ -f "$expected" ] || { echo "error: no expected list at $expected" >&2; exit 2; }

status=0
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
exported_names >"$actual"
if ! diff -u --label expected --label actual "$expected" "$actual"; then
    echo "FAIL: the exported symbols of $module differ from $expected (- expected, + actual)."
    echo "      If the change is intended, rerun with --update and review the diff."
    status=1
fi

# A GNU unique symbol makes dlclose keep the library mapped.
unique=$(readelf --dyn-syms -W "$module" | awk '$5 == "UNIQUE"')
if [ -n "$unique" ]; then
    echo "FAIL: $module has symbols with UNIQUE binding (built without -fno-gnu-unique?):"
    echo "$unique"
    status=1
fi

if readelf -d "$module" | grep -q 'NODELETE'; then
    echo "FAIL: $module is flagged NODELETE, so it can never be unloaded:"
    readelf -d "$module" | grep 'NODELETE'
    status=1
fi

[ $status -eq 0 ] && echo "OK: $(wc -l <"$actual") exported names match; no UNIQUE or NODELETE"
exit $status
