#!/usr/bin/env bash
# Builds the suite if needed, runs every case REPETITIONS times (default 9,
# each at least MIN_TIME seconds, default 0.1) with the repetitions of all
# cases interleaved in a random order, and prints the medians side by side,
# each ratio with its range over the repetitions, the allocations per
# operation and the growth with creators and subscribers. Exits non-zero when
# a case fails or a time goal is missed.
#
#   bash bench/run.sh                            the whole suite, g++ (see build.sh)
#   CXX=clang++ bash bench/run.sh                the same for clang, in a folder of its own
#   bash bench/run.sh --benchmark_filter=query   extra flags go to the suite
#
# The raw results, every repetition, stay in bench-results.json in the build
# folder (build/bench/bench-results.json for g++).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(bash "$here/build.sh")
results=$build/bench-results.json
"$build/bin/kavudadi_bench" --benchmark_enable_random_interleaving=true \
    --benchmark_repetitions="${REPETITIONS:-9}" --benchmark_min_time="${MIN_TIME:-0.1}" \
    --benchmark_display_aggregates_only=true \
    --benchmark_out="$results" --benchmark_out_format=json "$@" >&2
python3 "$here/report.py" "$results"
