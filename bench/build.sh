#!/usr/bin/env bash
# Configures and builds the benchmark programs if needed, and prints the build
# folder: an optimised (Release) build without the tests, used only for
# measuring. $CXX picks the compiler (default g++); each compiler has a folder
# of its own, build/bench for g++ and build/bench-<compiler> for any other
# (build/bench-clang++ for clang++). $KAVUDADI_BENCH_BUILD names another folder.
# Arguments name the targets to build (default: the two benchmark programs).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
compiler=${CXX:-g++}
if ! command -v "$compiler" >/dev/null; then
    echo "build.sh: compiler '$compiler' not found" >&2
    exit 1
fi
name=$(basename "$compiler")
if [ "$name" = g++ ]; then
    default_build=$root/build/bench
else
    default_build=$root/build/bench-$name
fi
build=${KAVUDADI_BENCH_BUILD:-$default_build}
if [ -f "$build/CMakeCache.txt" ]; then
    # A folder keeps the compiler it was configured with; measuring another
    # compiler's build under this one's name would mislabel every figure.
    cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
    if [ "$(readlink -f "$(command -v "$compiler")")" != "$(readlink -f "$cached")" ]; then
        echo "build.sh: $build was configured with $cached, not $compiler;" \
            "remove it or set KAVUDADI_BENCH_BUILD" >&2
        exit 1
    fi
else
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_COMPILER="$compiler" \
        -DKAVUDADI_BUILD_TESTS=OFF -DKAVUDADI_BUILD_BENCHMARKS=ON >&2
fi
# A build for measuring: at -O3, g++ warns falsely (-Wrestrict,
# -Wmaybe-uninitialized) in code that the warning-clean presets build, so
# here warnings are shown but do not stop the build.
if grep -q '^KAVUDADI_WARNINGS_AS_ERRORS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null ||
    ! grep -q '^KAVUDADI_WARNINGS_AS_ERRORS:' "$build/CMakeCache.txt" 2>/dev/null; then
    cmake "$build" -DKAVUDADI_WARNINGS_AS_ERRORS=OFF >&2
fi
if [ $# -eq 0 ]; then
    set -- kavudadi_bench kavudadi_instructions
fi
cmake --build "$build" --target "$@" >&2
echo "$build"
