#!/usr/bin/env bash
# Builds the default configuration if needed and runs the simulated host. With
# no arguments it plays the default session: it loads the module and the
# example companion module and walks through one soft-selection radius edit.
# Any arguments go to host-sim (try: scripts/run.sh --help).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/default/build.ninja ]; then
    cmake --preset default >/dev/null
fi
cmake --build --preset default -j "$(nproc)" >/dev/null
exec build/default/bin/host-sim "$@"
