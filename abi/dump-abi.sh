#!/usr/bin/env bash
# Writes the ABI description of a built libKaVudadiVIvizavIR10.so with
# libabigail's abidw, limited to what the public headers declare.
#
#   abi/dump-abi.sh <library> <source dir> <output file>
#
# The baseline and the check both go through here, so they describe the library
# the same way. Paths are left out or made relative to the source dir, so the
# description does not depend on where the tree or the build lives. Needs debug
# information in the library (RelWithDebInfo).
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 <library> <source dir> <output file>" >&2
    exit 2
fi
library=$1
source_dir=$(cd "$2" && pwd)
output=$3

abidw --no-corpus-path --no-comp-dir-path --no-show-locs --type-id-style hash \
    --drop-private-types \
    --headers-dir "${source_dir}/host/include" \
    --headers-dir "${source_dir}/addin/include" \
    --headers-dir "${source_dir}/softselect/include" \
    --out-file "${output}" "${library}"
sed -i "s|path='${source_dir}/|path='|g" "${output}"
