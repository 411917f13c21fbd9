#!/bin/sh
# Many sessions at once of a module that closes or replaces every descriptor
# (the report channel among them) in GetIAddIn: each must say the channel was
# lost in the step that lost it, never a later one or "between steps", however
# late the busy machine lets the parent run after it started the child.
#   channel_lost_in_its_step.sh HOST-SIM MODULE
host_sim=$1
module=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
script=$work/steps.hsim
{
    printf 'load module\naddin\ncommand interactive\n'
    printf 'input radius unit=mm min=0.5 max=100 value=10\nmanipulators\n'
    i=0
    while [ $i -lt 300 ]; do
        printf 'drag manipulator#1 %s.25\n' $((1 + i % 90))
        i=$((i + 1))
    done
} > "$script"
expected="host-sim: the report channel was closed or replaced during step $script:2 (addin); the session was stopped"
runs=32
i=0
while [ $i -lt $runs ]; do
    ( "$host_sim" -q --module "$module" run "$script" > /dev/null 2> "$work/err.$i"
      echo $? > "$work/status.$i" ) &
    i=$((i + 1))
done
wait
failed=0
i=0
while [ $i -lt $runs ]; do
    if [ "$(cat "$work/status.$i")" != 3 ] || [ "$(cat "$work/err.$i")" != "$expected" ]; then
        echo "session $i ended with status $(cat "$work/status.$i"):"
        cat "$work/err.$i"
        failed=1
    fi
    i=$((i + 1))
done
[ $failed = 0 ] && echo "all $runs sessions named step 2"
exit $failed
