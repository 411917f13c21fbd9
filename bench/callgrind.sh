#!/usr/bin/env bash
# Instructions per call of the identity and get() cases, counted by callgrind,
# which unlike times repeat exactly from run to run. Also counts locked
# (bus-locking, "Ge") instructions per call, the instruction growth of
# companion creation and delivery with their counts, and their allocations,
# and instructions per unsubscribe from 1,000 to 100,000 sites.
# Exits non-zero when a goal is missed.
#
#   bash bench/callgrind.sh                 g++ (see build.sh), builds if needed
#   CXX=clang++ bash bench/callgrind.sh     the same for clang, in a folder of its own
#   N=100000 bash bench/callgrind.sh        fewer iterations per case (default 1000000)
#
# Each case runs alone under callgrind, collecting only its measure_* function
# (--toggle-collect); its floor, an empty call of the same shape, is
# subtracted, and the difference divided by the iterations.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
command -v valgrind >/dev/null || { echo "callgrind.sh: valgrind is not installed" >&2; exit 1; }
build=$(bash "$here/build.sh")
driver=$build/bin/kavudadi_instructions
n=${N:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$driver" --list > "$work/cases"
while read -r name function floor; do
    # Unsubscribing is amortised constant per call. Once a count already costs
    # more than four times the previous count's per call, the next one (ten
    # times the sites) would take hours under callgrind: it is not run, and
    # the report counts the goal as missed.
    if [[ $name == unsubscribe_* ]] && [ -f "$work/counts" ] && awk '
            $1 ~ /^unsubscribe_/ && $3 > 0 { before = last; last = $4 / $3 }
            END { exit !(before > 0 && last > 4 * before) }' "$work/counts"; then
        echo "$name growth 0 0 0 skipped" >> "$work/counts"
        continue
    fi
    if ! valgrind --tool=callgrind --collect-atstart=no --toggle-collect="$function" \
            --collect-bus=yes --callgrind-out-file="$work/$name.out" \
            "$driver" "$name" "$n" > "$work/$name.stdout" 2> "$work/$name.log"; then
        echo "callgrind.sh: $name failed:" >&2
        cat "$work/$name.log" >&2
        exit 1
    fi
    iterations=$(awk -v c="$name" '$1 == "ran" && $2 == c { print $3 }' "$work/$name.stdout")
    allocations=$(awk -v c="$name" '$1 == "allocs" && $2 == c { print $3 }' "$work/$name.stdout")
    # The "summary:" line holds the collected totals, Ir then Ge (left out when 0).
    awk -v c="$name" -v b="$floor" -v i="$iterations" -v a="${allocations:--}" \
        '/^summary:/ { print c, b, i, $2, ($3 == "" ? 0 : $3), a }' "$work/$name.out" >> "$work/counts"
done < "$work/cases"

python3 "$here/instructions_report.py" "$work/counts" "$build"
