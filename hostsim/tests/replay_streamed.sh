#!/usr/bin/env bash
# Replays a recording that reaches host-sim as a stream, not as a file it
# could open again: on standard input (`run -`), through a pipe named as
# /dev/stdin, or through a FIFO. Prints what host-sim printed; its status is
# host-sim's.
#   replay_streamed.sh stdin|pipe|fifo HOST_SIM RECORDING [OPTION...]
set -u
how=$1 hostsim=$2 recording=$3
shift 3
case $how in
stdin) exec "$hostsim" -q "$@" run - <"$recording" ;;
pipe) cat "$recording" | "$hostsim" -q "$@" run /dev/stdin ;;
fifo)
    folder=$(mktemp -d)
    trap 'rm -rf "$folder"' EXIT
    mkfifo "$folder/recording.hsim"
    cat "$recording" >"$folder/recording.hsim" &
    "$hostsim" -q "$@" run "$folder/recording.hsim"
    ;;
*)
    echo "replay_streamed.sh: unknown way '$how'" >&2
    exit 64
    ;;
esac
