#!/usr/bin/env bash
# The speed of `host-sim fuzz`, in the default build (build/default, which has
# the planted-fault modules of hostsim/tests):
#   1. steps a second of fuzzing with one job, against a quiet `host-sim run`
#      of one long script in the same run (the goal: at least 10 %);
#   2. steps a second with 1, 2, 4, ... jobs up to the machine's processors
#      (the goal: at least 0.7 x N of one job's);
#   3. for the planted crash behind a drag below the minimum, the sessions
#      fuzz plays until it finds it, with and without coverage guidance
#      (the same fault in a build with and one without sanitizer coverage),
#      over SEEDS seeds (default 1 to 9), and their medians;
#   4. the time to find and shrink a finding of 1,000 steps: a corpus of one
#      session whose 1,000th step crashes.
# Prints what it measured; checks no goal (a shared machine's figure is no
# verdict). BUILD names another build folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD:-build/default}
host_sim=$build/bin/host-sim
changed=$build/lib/changed
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seeds=${SEEDS:-"1 2 3 4 5 6 7 8 9"}
cores=$(nproc)

seconds() { python3 -c 'import sys,time; print(time.monotonic())'; }
steps_per_second() { # "N sessions, M steps in S s..." -> M / S
    python3 -c 'import re,sys; m=re.search(r"(\d+) sessions, (\d+) steps in ([\d.]+) s", sys.stdin.read()); print(int(float(m.group(2))/max(float(m.group(3)),1e-9)))'
}

# 1. a long quiet script: drags and typed values on one handle
python3 - "$work/long.hsim" <<'PY'
import sys
with open(sys.argv[1], "w") as out:
    out.write("load module\nload companion\ncommand interactive\n"
              "input radius unit=mm min=0.5 max=100 value=10\nmanipulators\ndeferred\n")
    for i in range(50000):
        out.write("drag manipulator#1 %d\n" % (i % 150) if i % 2 else "type input#1 %d\n" % (i % 90))
    out.write("end command\nunload companion\nunload module\n")
PY
start=$(seconds)
"$host_sim" -q run "$work/long.hsim"
end=$(seconds)
run_rate=$(python3 -c "print(int(50009 / ($end - $start)))")
fuzz_rate=$("$host_sim" fuzz --time 5 --out "$work/out" | steps_per_second)
echo "run -q of one long script: $run_rate steps/s"
echo "fuzz, 1 job:               $fuzz_rate steps/s ($(python3 -c "print(round(100 * $fuzz_rate / $run_rate))") % of run)"

# 2. jobs
jobs=1
while [ "$jobs" -le "$cores" ]; do
    rate=$("$host_sim" fuzz --time 5 --jobs "$jobs" --out "$work/out" | steps_per_second)
    echo "fuzz, $jobs jobs: $rate steps/s ($(python3 -c "print(round($rate / $fuzz_rate, 2))") x one job's)"
    jobs=$((jobs * 2))
done

# 3. sessions to find the planted crash, with and without coverage
for build_name in CrashBelowMinimum CoveredCrashBelowMinimum; do
    counts=()
    for seed in $seeds; do
        rm -rf "$work/out" "$work/corpus"
        line=$("$host_sim" --module "$changed/libHostSimChanged$build_name.so" fuzz --runs 100000 \
            --seed "$seed" --out "$work/out" --corpus "$work/corpus" 2>/dev/null | tail -1 || true)
        counts+=("${line%% sessions*}")
    done
    echo "$build_name: sessions to find it, seeds $seeds: ${counts[*]}; median $(printf '%s\n' "${counts[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')"
done

# 4. shrinking a finding of 1,000 steps
mkdir -p "$work/corpus1000"
python3 - "$work/corpus1000/long.hsim" <<'PY'
import sys
with open(sys.argv[1], "w") as out:
    out.write("load module\ncommand interactive\ninput radius min=1 max=100 value=5\nmanipulators\n")
    for i in range(995):
        out.write("drag manipulator#1 %d\n" % (2 + i % 90))
    out.write("drag manipulator#1 0\n")
PY
start=$(seconds)
"$host_sim" --module "$changed/libHostSimChangedCrashBelowMinimum.so" fuzz --runs 1 --seed 3 \
    --out "$work/out1000" --corpus "$work/corpus1000" >/dev/null 2>&1 || true
end=$(seconds)
head -2 "$work"/out1000/*.hsim 2>/dev/null | sed 's/^/    /' || echo "    (session 0 was no mutation of the long session: try another --seed)"
echo "finding and shrinking the 1,000-step session: $(python3 -c "print(round($end - $start, 2))") s"
