#!/usr/bin/env bash
# Configures and builds the benchmark programs if needed, and prints the build
# folder. The folder is $KAVUDADI_BENCH_BUILD, or build/bench: an optimised
# (Release) g++ build without the tests, used only for measuring.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KAVUDADI_BENCH_BUILD:-$root/build/bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
        -DKAVUDADI_BUILD_TESTS=OFF -DKAVUDADI_BUILD_BENCHMARKS=ON >&2
fi
cmake --build "$build" --target kavudadi_bench kavudadi_instructions >&2
echo "$build"
