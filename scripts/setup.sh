#!/usr/bin/env bash
# The set-up that scripts/run.sh, scripts/test.sh and .ci/run share.
#
#   bash scripts/setup.sh [PRESET...]
#
# installs the Debian packages the build, the tests and the docs need when any
# is missing, then configures and builds each PRESET named (none: install only).
# As root it installs them with apt-get; otherwise it prints the command to run
# and exits with 1. The output of configuring and building goes to
# build/<preset>/configure.log and build.log; when a step fails, its errors are
# printed. Messages go to standard error, so that
# standard output stays the tool's own (scripts/run.sh --trace jsonl | ...).
#
# Sourced, it only defines the functions below, for the two commands to call.

# Everything the project needs from the system, by Debian 12 package name.
# Add a package here and every entry point installs it.
kavudadi_packages=(
    # the build
    cmake ninja-build g++ clang libclang-rt-14-dev
    # libraries
    libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev libedit-dev
    libcpp-httplib-dev
    # the browser view's tests: Debian's Chromium, its driver, and Selenium
    chromium chromium-driver python3-selenium
    # the tests: memcheck, the ABI check, the format check (it lists the
    # tracked files), the trace and prompt checks, the installed pkg-config files
    valgrind abigail-tools clang-format git python3 pkg-config
    # the docs: the man page and its check, the API reference
    groff-base man-db doxygen
)

kavudadi_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

say() { printf '%s\n' "$*" >&2; }

# Seconds since the epoch, for the step timings.
now() { date +%s; }

# Prints the packages of kavudadi_packages that are not installed.
missing_packages() {
    local installed
    # dpkg-query fails when it knows some of the names not at all.
    installed=$( (dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${kavudadi_packages[@]}" \
        2>/dev/null || true) | awk '$2 == "installed" { print $1 }')
    local package
    for package in "${kavudadi_packages[@]}"; do
        grep -qxF "$package" <<<"$installed" || printf '%s\n' "$package"
    done
}

# Installs what is missing, or says how to. Returns 1 when something is
# missing and cannot be installed from here.
install_missing_packages() {
    if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
        say "setup: not a Debian system; the build needs the equivalents of: ${kavudadi_packages[*]}"
        return 0
    fi
    local missing
    mapfile -t missing < <(missing_packages)
    [ ${#missing[@]} -gt 0 ] || return 0

    local command="apt-get install -y --no-install-recommends ${missing[*]}"
    if [ "$(id -u)" != 0 ]; then
        say "setup: missing Debian packages: ${missing[*]}"
        say "setup: install them with:"
        say "    sudo apt-get update && sudo $command"
        return 1
    fi
    mkdir -p "$kavudadi_root/build"
    local log="$kavudadi_root/build/apt.log"
    local started
    started=$(now)
    say "setup: installing ${#missing[@]} packages: ${missing[*]} (log: build/apt.log)"
    if ! {
        DEBIAN_FRONTEND=noninteractive apt-get update -q &&
            DEBIAN_FRONTEND=noninteractive $command -q
    } >"$log" 2>&1; then
        cat "$log" >&2
        say "setup: installing the packages failed (the output is above)"
        return 1
    fi
    say "setup: installed in $(($(now) - started)) s"
}

# Configures and builds one preset; the output goes to build/<preset>/
# configure.log and build.log. On failure prints the failing step's output
# (without ninja's progress lines): CMake's or the compiler's errors. The build
# runs CMAKE_BUILD_PARALLEL_LEVEL jobs when that is set, else one a processor.
build_preset() {
    local preset=$1
    local dir="$kavudadi_root/build/$preset"
    local started
    started=$(now)
    mkdir -p "$dir"
    say "==> $preset: build (log: build/$preset/build.log)"
    if ! (cd "$kavudadi_root" && cmake --preset "$preset") >"$dir/configure.log" 2>&1; then
        cat "$dir/configure.log" >&2
        say "==> $preset: configuring failed (the errors are above)"
        return 1
    fi
    local jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
    if ! (cd "$kavudadi_root" && cmake --build --preset "$preset" -j "$jobs") \
        >"$dir/build.log" 2>&1; then
        grep -Ev '^\[[0-9]+/[0-9]+\] ' "$dir/build.log" >&2
        say "==> $preset: the build failed (the errors are above; all of it: build/$preset/build.log)"
        return 1
    fi
    say "==> $preset: built in $(($(now) - started)) s"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    install_missing_packages
    for preset in "$@"; do
        build_preset "$preset"
    done
fi
