#!/usr/bin/env bash
# Builds and tests the project in every configuration CI checks:
#   default  g++, warnings as errors (unit, lifecycle, script, install, ABI,
#            sweep and benchmark smoke tests)
#   asan     clang with AddressSanitizer, UndefinedBehaviorSanitizer and
#            LeakSanitizer (the same tests, plus a bounded fuzzing run)
#   tsan     g++ with ThreadSanitizer (the same tests but the allocation sweeps)
# Pass preset names to run only some: scripts/test.sh default
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan tsan)
jobs=$(nproc)

for preset in "${presets[@]}"; do
    echo "==> ${preset}: configure"
    cmake --preset "${preset}" >/dev/null
    echo "==> ${preset}: build"
    cmake --build --preset "${preset}" -j "${jobs}"
    echo "==> ${preset}: test"
    ctest --preset "${preset}" -j "${jobs}"
done
