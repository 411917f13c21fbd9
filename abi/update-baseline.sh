#!/usr/bin/env bash
# Regenerates abi/libKaVudadiVIvizavIR10.abi, the committed description of the
# module's binary interface that the ModuleAbi test compares every build with.
#
#   bash abi/update-baseline.sh [build dir]     (default: build/default)
#
# Run it only for a change to the exported classes that is meant, and say in
# the commit why the interface changed: clients built against the old headers
# break when a class they derive from or allocate changes its shape.
#
# The description depends on the compiler and on the debug information, so it
# is taken from the default configuration (g++, RelWithDebInfo; the preset
# "default"), the only configuration the test runs in.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/default}
if [ ! -f "${build_dir}/CMakeCache.txt" ]; then
    echo "==> configuring ${build_dir} with the default preset"
    cmake --preset default >/dev/null
fi
cache=${build_dir}/CMakeCache.txt
if ! grep -q '^CMAKE_BUILD_TYPE:STRING=RelWithDebInfo$' "${cache}" ||
    ! grep -qs 'set(CMAKE_CXX_COMPILER_ID "GNU")' "${build_dir}"/CMakeFiles/*/CMakeCXXCompiler.cmake ||
    grep -q '^KAVUDADI_SANITIZE:BOOL=ON$' "${cache}"; then
    echo "${build_dir} is not a g++ RelWithDebInfo build without sanitizers;" \
        "the baseline must come from the default configuration" >&2
    exit 1
fi
command -v abidw >/dev/null || {
    echo "abidw not found: install abigail-tools" >&2
    exit 1
}

cmake --build "${build_dir}" --target KaVudadiVIvizavIR10
bash abi/dump-abi.sh "${build_dir}/lib/libKaVudadiVIvizavIR10.so" . abi/libKaVudadiVIvizavIR10.abi
echo "==> wrote abi/libKaVudadiVIvizavIR10.abi"
