#!/usr/bin/env bash
# Compares the binary interface of the built module with the committed baseline
# (abi/libKaVudadiVIvizavIR10.abi). Any difference fails, compatible additions
# included: the baseline changes only on purpose, with abi/update-baseline.sh.
#
#   check-abi.sh <library> <source dir> <scratch file>
# Exits 77 (reported as skipped) when libabigail's tools are missing.
set -euo pipefail

library=$1
source_dir=$2
current=$3
baseline=${source_dir}/abi/libKaVudadiVIvizavIR10.abi

if ! command -v abidw >/dev/null || ! command -v abidiff >/dev/null; then
    echo "skipped: abidw/abidiff not found (Debian package abigail-tools)"
    exit 77
fi

bash "${source_dir}/abi/dump-abi.sh" "${library}" "${source_dir}" "${current}"
status=0
report=$(abidiff --no-show-locs --leaf-changes-only --impacted-interfaces "${baseline}" "${current}") || status=$?
rm -f "${current}"
if [ "${status}" -ne 0 ]; then
    echo "${report}"
    echo
    # abidiff's status is a bit set: 1 tool error, 2 usage error, 4 ABI change,
    # 8 incompatible ABI change.
    if [ $((status & 3)) -ne 0 ]; then
        echo "abidiff could not compare the module with the baseline (status ${status})"
    elif [ $((status & 8)) -ne 0 ]; then
        echo "the module's binary interface changed incompatibly (status ${status})."
    else
        echo "the module's binary interface changed (status ${status})."
    fi
    echo "If the change is intended, regenerate the baseline with abi/update-baseline.sh."
    exit 1
fi
echo "the module's binary interface matches abi/libKaVudadiVIvizavIR10.abi"
