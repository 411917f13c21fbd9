#!/usr/bin/env bash
# Builds and tests the project in every configuration CI checks:
#   default  g++, warnings as errors (unit, lifecycle, script, install, ABI,
#            man page, sweep and benchmark smoke tests)
#   asan     clang with AddressSanitizer, UndefinedBehaviorSanitizer and
#            LeakSanitizer (the same tests, plus a bounded fuzzing run)
#   tsan     g++ with ThreadSanitizer (the same tests but the allocation sweeps)
# Pass preset names to run only some: scripts/test.sh default
#
# Installs missing packages first (scripts/setup.sh). Prints one line per test
# executable and every failed test's whole output; CTest's own output is in
# build/<preset>/test.log. The build takes CMAKE_BUILD_PARALLEL_LEVEL jobs and
# the tests CTEST_PARALLEL_LEVEL, each one a processor when unset. A failed
# build stops the run; failed tests do not stop the other presets. Exits with 1
# if anything failed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan tsan)
install_missing_packages

failed=()
for preset in "${presets[@]}"; do
    build_preset "$preset"
    dir="build/$preset"
    started=$(now)
    say "==> $preset: test (log: $dir/test.log)"
    rm -f "$dir/tests.xml"
    # The whole output of a failed test, however long, so it can be shown.
    ctest --preset "$preset" -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" --output-junit "$PWD/$dir/tests.xml" \
        --test-output-size-failed 50000000 >"$dir/test.log" 2>&1 || true
    ctest --preset "$preset" --show-only=json-v1 >"$dir/tests.json" 2>>"$dir/test.log" || true
    if [ -f "$dir/tests.xml" ] && python3 scripts/summarise-tests.py "$preset" \
        "$dir/tests.xml" "$dir/tests.json" >&2; then
        say "==> $preset: every test passed in $(($(now) - started)) s"
    else
        [ -f "$dir/tests.xml" ] || cat "$dir/test.log" >&2
        say "==> $preset: FAILED (see above; CTest's output: $dir/test.log)"
        failed+=("$preset")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    say "test.sh: failures in: ${failed[*]}"
    exit 1
fi
say "test.sh: all passed (${presets[*]})"
