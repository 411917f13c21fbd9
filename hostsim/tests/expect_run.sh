#!/usr/bin/env bash
# Runs a command and checks its exit status and its output (standard output and
# standard error together):
#   expect_run.sh STATUS FAILS PATTERN... -- COMMAND...
# STATUS: the exit status wanted. FAILS: how many lines may contain " FAIL "
# (a validation table's failed checks), or - for any. Every PATTERN (grep -E)
# must match some line; a PATTERN that starts with ! must match none. The
# command gets 60 seconds.
set -u
want_status=$1
want_fails=$2
shift 2
patterns=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    patterns+=("$1")
    shift
done
shift
output=$(timeout 60 "$@" 2>&1)
status=$?
ok=1
if [ "$status" != "$want_status" ]; then
    echo "exit status $status, wanted $want_status"
    ok=0
fi
if [ "$want_fails" != "-" ]; then
    fails=$(printf '%s\n' "$output" | grep -c ' FAIL ')
    if [ "$fails" != "$want_fails" ]; then
        echo "$fails failed checks, wanted $want_fails"
        ok=0
    fi
fi
for pattern in "${patterns[@]}"; do
    if [ "${pattern:0:1}" = "!" ]; then
        if printf '%s\n' "$output" | grep -Eq -- "${pattern:1}"; then
            echo "a line matches what must not be there: ${pattern:1}"
            ok=0
        fi
    elif ! printf '%s\n' "$output" | grep -Eq -- "$pattern"; then
        echo "no line matches: $pattern"
        ok=0
    fi
done
if [ $ok = 0 ]; then
    echo "---- output of: $*"
    printf '%s\n' "$output"
    exit 1
fi
