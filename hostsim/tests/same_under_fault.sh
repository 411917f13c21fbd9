#!/bin/sh
# Runs a command twice, once plainly and once with the fault-injection library
# preloaded and the fault the environment names (HOSTSIM_FAULT_CALL and the
# rest, see faults/FaultInjection.cpp), and checks that the fault happened and
# changed nothing: the same exit status and the same output, within a bound.
#   same_under_fault.sh LIBRARY COMMAND...
library=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
env -u HOSTSIM_FAULT_CALL -u HOSTSIM_FAULT timeout 60 "$@" >"$work/plain" 2>"$work/plain-errors"
plain=$?
LD_PRELOAD=$library timeout 60 "$@" >"$work/faulty" 2>"$work/faulty-errors"
faulty=$?
ok=1
if ! grep -q '^fault injection: ' "$work/faulty-errors"; then
    echo "no fault was injected"
    ok=0
fi
if [ "$plain" != "$faulty" ]; then
    echo "exit status $faulty with the fault, $plain without it"
    ok=0
fi
if ! cmp -s "$work/plain" "$work/faulty"; then
    echo "the output differs with the fault:"
    diff "$work/plain" "$work/faulty" | head -20
    ok=0
fi
if [ $ok = 0 ]; then
    echo "---- standard error with the fault"
    head -40 "$work/faulty-errors"
    exit 1
fi
echo "the same output and exit status ($plain) with the fault: $(grep -c '^fault injection: ' "$work/faulty-errors") faulty uses, the first: $(grep -m1 '^fault injection: ' "$work/faulty-errors")"
