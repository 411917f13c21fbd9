#!/usr/bin/env python3
"""Prints host-sim's cost per step from the counts callgrind.sh collected,
checks the goals and exits with status 1 when one is missed.

Usage: report.py COUNTS BUILD_DIR

COUNTS holds one line per measurement: what (ir, syscalls, heap, rss, wall,
lines), the mode (quiet, narrated, record, replay, diff), the steps of the
script and the value (instructions, system calls, bytes, KiB, seconds, lines
of the recording).
"""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from instructions_report import build_settings  # noqa: E402
from report import table  # noqa: E402

# The goals, per step of the script.
QUIET_MAX = 5000
QUIET_SYSCALLS_MAX = 1.0
NARRATION_EXTRA_MAX = 5000
RECORD_RATIO_MAX = 2.0
REPLAY_MAX = 20000
DIFF_MAX = 30000
HEAP_PER_STEP_MAX = 256
REPLAY_RESIDENT_STEPS = 40000
REPLAY_RESIDENT_MAX_MIB = 45
# The growth per step between each pair of sizes stays within this of the
# growth over the whole range: the cost is linear.
LINEAR_TOLERANCE = 0.02

MODES = ["quiet", "narrated", "record", "replay", "diff"]


def read_counts(path):
    counts = {}
    with open(path) as stream:
        for line in stream:
            what, mode, steps, value = line.split()
            counts.setdefault(what, {}).setdefault(mode, {})[int(steps)] = float(value)
    return counts


def growth(by_size):
    """Per step added, from the smallest size to the largest, and between
    each pair of neighbouring sizes."""
    sizes = sorted(by_size)
    whole = (by_size[sizes[-1]] - by_size[sizes[0]]) / (sizes[-1] - sizes[0])
    pairs = [(by_size[b] - by_size[a]) / (b - a) for a, b in zip(sizes, sizes[1:])]
    return whole, pairs


def linear(by_size):
    whole, pairs = growth(by_size)
    return all(abs(p - whole) <= LINEAR_TOLERANCE * abs(whole) for p in pairs)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    counts = read_counts(argv[1])
    sizes = sorted(counts["ir"]["quiet"])
    if len(sizes) < 2:
        sys.stderr.write("report.py: at least two sizes are needed\n")
        return 2
    print(f"host-sim per step, counted by callgrind, strace and massif ({build_settings(argv[2])})")
    print("a script of set-up lines, then N steps: every tenth a typed value, the others drags, "
          "4 in 10 of them clamped")
    print("per step: the growth from the smallest size to the largest, over the steps added; "
          "every process counted")

    ir = {mode: growth(counts["ir"][mode]) for mode in MODES}
    rows = []
    for mode in MODES:
        whole, pairs = ir[mode]
        by_size = counts["ir"][mode]
        rows.append([mode] + [f"{by_size[n]:,.0f}" for n in sizes] + [f"{whole:,.0f}"] +
                    [" / ".join(f"{p:,.0f}" for p in pairs)] +
                    ["yes" if linear(by_size) else "NO"])
    print()
    print("Instructions")
    print(table(["mode"] + [f"total at {n:,}" for n in sizes] +
                ["per step", "per step between sizes", "linear"], rows))

    rows = []
    for mode in MODES:
        if mode not in counts.get("syscalls", {}):
            continue
        whole, _ = growth(counts["syscalls"][mode])
        wall = counts["wall"][mode][sizes[-1]] / sizes[-1] * 1e6
        rss = counts["rss"][mode][sizes[-1]] / 1024
        rows.append([mode, f"{whole:.2f}", f"{wall:.1f}", f"{rss:.1f}"])
    print()
    print(f"System calls per step, wall time per step and resident size at {sizes[-1]:,} steps "
          "(the wall time is one run, not a goal)")
    print(table(["mode", "system calls per step", "wall µs per step", "resident MiB"], rows))

    heap_rows = []
    for mode in ("quiet", "replay"):
        whole, _ = growth(counts["heap"][mode])
        heap_rows.append([mode] + [f"{counts['heap'][mode][n] / 1024:,.0f}" for n in sizes] +
                         [f"{whole:.0f}"])
    print()
    print("Largest heap of any process (KiB), and its growth per step in bytes")
    print(table(["mode"] + [f"at {n:,}" for n in sizes] + ["bytes per step"], heap_rows))
    lines = counts["lines"]["replay"][sizes[-1]]
    print(f"the recording of {sizes[-1]:,} steps has {lines:,.0f} lines "
          f"({lines / sizes[-1]:.1f} a step)")

    quiet = ir["quiet"][0]
    narration = ir["narrated"][0] - quiet
    record_ratio = ir["record"][0] / quiet
    syscalls = growth(counts["syscalls"]["quiet"])[0]
    heap_per_step = growth(counts["heap"]["quiet"])[0]
    goals = [
        (f"a quiet step <= {QUIET_MAX:,} instructions: {quiet:,.0f}", quiet <= QUIET_MAX),
        (f"... at most {QUIET_SYSCALLS_MAX:g} system call on average: {syscalls:.2f}",
         syscalls <= QUIET_SYSCALLS_MAX),
        (f"narration <= {NARRATION_EXTRA_MAX:,} instructions more: {narration:,.0f}",
         narration <= NARRATION_EXTRA_MAX),
        (f"a recorded step <= {RECORD_RATIO_MAX:g}x a quiet one: {record_ratio:.2f}x",
         record_ratio <= RECORD_RATIO_MAX),
        (f"a replayed step <= {REPLAY_MAX:,} instructions: {ir['replay'][0]:,.0f}",
         ir["replay"][0] <= REPLAY_MAX),
        (f"a diffed step <= {DIFF_MAX:,} instructions: {ir['diff'][0]:,.0f}",
         ir["diff"][0] <= DIFF_MAX),
        (f"instructions linear in the steps (within {LINEAR_TOLERANCE:.0%}), every mode: " +
         (", ".join(f"not {m}" for m in MODES if not linear(counts["ir"][m])) or "yes"),
         all(linear(counts["ir"][m]) for m in MODES)),
        (f"<= {HEAP_PER_STEP_MAX} bytes of heap per parsed step: {heap_per_step:.0f}",
         heap_per_step <= HEAP_PER_STEP_MAX),
    ]
    if REPLAY_RESIDENT_STEPS in counts["rss"]["replay"]:
        mib = counts["rss"]["replay"][REPLAY_RESIDENT_STEPS] / 1024
        goals.append((f"a {REPLAY_RESIDENT_STEPS:,}-step replay under "
                      f"{REPLAY_RESIDENT_MAX_MIB} MiB resident: {mib:.1f}",
                      mib < REPLAY_RESIDENT_MAX_MIB))
    else:
        print(f"(the {REPLAY_RESIDENT_STEPS:,}-step replay was not run: no resident-size goal)")
    print()
    print("Goals")
    for label, met in goals:
        print(f"  {'met   ' if met else 'MISSED'} {label}")
    return 0 if all(met for _, met in goals) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
