#!/usr/bin/env bash
# Builds the default configuration if needed and runs the simulated host. With
# no arguments it plays the default session: it loads the module and the
# example companion module and walks through one soft-selection radius edit.
# Any arguments go to host-sim (try: scripts/run.sh --help).
#
# Installs missing packages first (scripts/setup.sh); a failed build prints the
# compiler's errors. Everything but host-sim's own output goes to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
install_missing_packages
build_preset default
exec build/default/bin/host-sim "$@"
