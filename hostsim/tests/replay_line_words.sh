#!/bin/sh
# A recording's replay line, and the line a refused replay prints, are shell
# words: with the module and the recording in a folder whose name needs
# quoting, the shell reads each line back into exactly the words host-sim
# means.
#   replay_line_words.sh HOST-SIM MODULE COMPANION SCRATCH
set -eu
hostsim=$1 module=$2 companion=$3 scratch=$4
rm -rf "$scratch"
folder="$scratch/a b;c'd \$HOME"
mkdir -p "$folder"
cp "$module" "$folder/libKaVudadiVIvizavIR10.so"
recording="$folder/rec \`x\`.hsim"
"$hostsim" -q --module "$folder/libKaVudadiVIvizavIR10.so" --record "$recording"
line=$(grep '^# Replay it with `' "$recording")
command=${line#*\`}
command=${command%\`*}
eval "set -- $command"
[ "$1" = host-sim ] && [ "$2" = --module ] && [ "$3" = "$folder/libKaVudadiVIvizavIR10.so" ] &&
    [ "$4" = run ] && [ "$5" = FILE ] && [ $# -eq 5 ] || {
    echo "the replay line reads back as: $*"
    exit 1
}
# Replayed against another library, host-sim refuses and prints the command
# with the recording's path in it.
status=0
message=$("$hostsim" -q --module "$companion" run "$recording" 2>&1) || status=$?
line=$(printf '%s\n' "$message" | grep 'replay it with `')
command=${line#*replay it with \`}
command=${command%\`*}
eval "set -- $command"
[ "$status" = 2 ] && [ "$3" = "$folder/libKaVudadiVIvizavIR10.so" ] && [ "$5" = "$recording" ] || {
    echo "status $status; the printed replay command reads back as: $*"
    printf '%s\n' "$message"
    exit 1
}
rm -rf "$scratch"
echo "the replay lines are shell words"
