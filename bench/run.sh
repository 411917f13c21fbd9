#!/usr/bin/env bash
# Builds the suite if needed, runs every case five times and prints the
# medians side by side, with the ratios, the allocations per operation and the
# growth with creators and subscribers.
#
#   bash bench/run.sh                       the whole suite
#   bash bench/run.sh --benchmark_filter=query   extra flags go to the suite
#
# The raw results stay in $KAVUDADI_BENCH_BUILD/bench-results.json (default
# build/bench/bench-results.json).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(bash "$here/build.sh")
results=$build/bench-results.json
"$build/bin/kavudadi_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$results" --benchmark_out_format=json "$@" >&2
python3 "$here/report.py" "$results"
