#!/usr/bin/env bash
# Instructions, system calls and memory per step of host-sim, counted at
# three sizes of one script (see make_script.py), for a quiet run, a narrated
# run, a run that records, the replay of that recording and a diff of the
# module against itself. Instructions are counted by callgrind in every
# process (the session's child and diff's children too), system calls by
# strace in every process, the heap by massif, the resident size by
# /usr/bin/time. Prints the figures and exits non-zero when a goal is missed.
#
#   bash bench/hostsim/callgrind.sh                   g++ (see bench/build.sh)
#   CXX=clang++ bash bench/hostsim/callgrind.sh       the same for clang
#   SIZES="1000 2000 4000" bash bench/hostsim/callgrind.sh   other sizes
#
# A figure per step is the growth from the smallest size to the largest over
# the steps added, so what a run costs once (loading the modules, starting the
# child) stays out of it; the growth between each pair of sizes shows whether
# the cost is linear.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for tool in valgrind strace /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "callgrind.sh: $tool is not installed" >&2; exit 1; }
done
build=$(bash "$here/../build.sh" host-sim KaVudadiVIvizavIR10)
hostsim=$build/bin/host-sim
module=$build/lib/libKaVudadiVIvizavIR10.so
sizes=${SIZES:-10000 20000 40000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command to the end and fails the benchmark when it does not exit 0.
checked() {
    local what=$1
    shift
    if ! "$@" > "$work/out" 2> "$work/err"; then
        echo "callgrind.sh: $what failed:" >&2
        tail -20 "$work/err" >&2
        exit 1
    fi
}

# Instructions of every process the command starts. Each process writes its
# counts so far before it forks and starts again from zero, so the files'
# totals add up to the whole without counting anything twice.
instructions() {
    local mode=$1 n=$2
    shift 2
    rm -rf "$work/cg" && mkdir "$work/cg"
    checked "$mode at $n steps (callgrind)" valgrind --tool=callgrind --trace-children=yes \
        --dump-before=fork --callgrind-out-file="$work/cg/out.%p" "$@"
    local total
    total=$(cat "$work"/cg/out.* | awk '/^summary:/ { sum += $2 } END { printf "%.0f", sum }')
    echo "ir $mode $n $total" >> "$work/counts"
}

system_calls() {
    local mode=$1 n=$2
    shift 2
    checked "$mode at $n steps (strace)" strace -f -c -o "$work/strace" "$@"
    awk -v m="$mode" -v n="$n" '$NF == "total" { print "syscalls", m, n, $4 }' \
        "$work/strace" >> "$work/counts"
}

# The largest heap any of the processes held at once.
heap() {
    local mode=$1 n=$2
    shift 2
    rm -rf "$work/ms" && mkdir "$work/ms"
    checked "$mode at $n steps (massif)" valgrind --tool=massif --trace-children=yes \
        --massif-out-file="$work/ms/out.%p" "$@"
    cat "$work"/ms/out.* | awk -v m="$mode" -v n="$n" -F= '
        /^mem_heap_B=/ { heap = $2 }
        /^mem_heap_extra_B=/ { if (heap + $2 > peak) peak = heap + $2 }
        END { printf "heap %s %s %.0f\n", m, n, peak }' >> "$work/counts"
}

# Resident size (the largest of the processes, in KiB) and wall time.
resident() {
    local mode=$1 n=$2
    shift 2
    checked "$mode at $n steps" /usr/bin/time -f "%M %e" -o "$work/time" "$@"
    read -r kib seconds < "$work/time"
    echo "rss $mode $n $kib" >> "$work/counts"
    echo "wall $mode $n $seconds" >> "$work/counts"
}

for n in $sizes; do
    script=$work/script-$n.hsim
    recording=$work/recording-$n.hsim
    python3 "$here/make_script.py" "$n" "$script"
    # The recording first: the replay needs it.
    instructions record "$n" "$hostsim" -q run --record "$recording" "$script"
    resident record "$n" "$hostsim" -q run --record "$recording" "$script"
    for measure in instructions system_calls resident; do
        $measure quiet "$n" "$hostsim" -q run "$script"
        $measure narrated "$n" "$hostsim" run "$script"
        $measure replay "$n" "$hostsim" -q run "$recording"
        $measure diff "$n" "$hostsim" diff --module "$module" --module "$module" "$script"
    done
    heap quiet "$n" "$hostsim" -q run "$script"
    heap replay "$n" "$hostsim" -q run "$recording"
    echo "lines replay $n $(wc -l < "$recording")" >> "$work/counts"
done

python3 "$here/report.py" "$work/counts" "$build"
