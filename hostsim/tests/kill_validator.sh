#!/bin/sh
# Starts `host-sim validate` on a module that hangs, kills the validator with
# SIGKILL (it gets no chance to clean up), and checks that its checking
# process went with it:  kill_validator.sh HOST-SIM HANGING-MODULE
host_sim=$1
module=$2
"$host_sim" validate --timeout 50 "$module" >/dev/null 2>&1 &
validator=$!
# Wait (at most 10 s) for the checking process to start.
child=
for _ in $(seq 100); do
    child=$(ps -o pid= --ppid "$validator" | tr -d ' ')
    [ -n "$child" ] && break
    sleep 0.1
done
if [ -z "$child" ]; then
    echo "the validator started no checking process"
    kill -9 "$validator"
    exit 1
fi
kill -9 "$validator"
wait "$validator" 2>/dev/null
for _ in $(seq 100); do
    if ! kill -0 "$child" 2>/dev/null; then
        echo "the checking process $child ended with the validator"
        exit 0
    fi
    # A zombie is gone already: it waits only for its reaper.
    state=$(ps -o stat= -p "$child" | tr -d ' ')
    case "$state" in Z*) echo "the checking process $child ended with the validator"; exit 0 ;; esac
    sleep 0.1
done
echo "the checking process $child outlived the validator"
kill -9 "$child"
exit 1
