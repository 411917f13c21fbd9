#!/usr/bin/env bash
# Runs a command RUNS times and says whether every run gave the same output
# and status, with thread ids (`1234 "worker"`) made `ID "worker"`:
#   same_every_run.sh RUNS COMMAND...
# Prints each distinct output once, after `N of RUNS runs (status S):`.
set -u
runs=$1
shift
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
for run in $(seq "$runs"); do
    "$@" >"$folder/out" 2>&1
    status=$?
    { echo "status $status"; sed -E 's/[0-9]+ "/ID "/g' "$folder/out"; } >"$folder/run.$run"
done
for run in $(seq "$runs"); do
    md5sum <"$folder/run.$run" | cut -d' ' -f1
done | sort | uniq -c | while read -r count sum; do
    for run in $(seq "$runs"); do
        if [ "$(md5sum <"$folder/run.$run" | cut -d' ' -f1)" = "$sum" ]; then
            echo "$count of $runs runs ($(head -n1 "$folder/run.$run")):"
            tail -n +2 "$folder/run.$run"
            break
        fi
    done
done
