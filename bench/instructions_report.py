#!/usr/bin/env python3
"""Prints instructions per call from the counts callgrind.sh collected.

Usage: instructions_report.py COUNTS BUILD_DIR

COUNTS holds one line per case: name, baseline (or "-" or "growth"),
iterations, instructions and locked instructions collected.
"""

import os
import sys

# The tables share the timing report's layout. Run as a script, this folder
# is first on the import path; the import leaves no bytecode cache in the
# source tree.
sys.dont_write_bytecode = True
from report import table  # noqa: E402


def read_counts(path):
    cases = {}
    order = []
    with open(path) as stream:
        for line in stream:
            name, baseline, iterations, instructions, locked = line.split()
            cases[name] = (baseline, int(iterations), int(instructions), int(locked))
            order.append(name)
    return cases, order


def per_call(cases, name):
    baseline, iterations, instructions, locked = cases[name]
    if baseline in ("-", "growth"):
        return instructions / iterations, locked / iterations
    _, base_iterations, base_instructions, base_locked = cases[baseline]
    return (instructions / iterations - base_instructions / base_iterations,
            locked / iterations - base_locked / base_iterations)


def compiler_of(build):
    settings = {"CMAKE_CXX_COMPILER": "?", "CMAKE_BUILD_TYPE": "?"}
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as stream:
            for line in stream:
                key = line.split(":", 1)[0]
                if key in settings:
                    settings[key] = line.split("=", 1)[1].strip()
    except OSError:
        pass
    return f"{settings['CMAKE_CXX_COMPILER']}, {settings['CMAKE_BUILD_TYPE']}"


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    cases, order = read_counts(argv[1])
    print(f"Instructions per call beyond a plain call, counted by callgrind ({compiler_of(argv[2])})")
    rows = []
    for name in order:
        baseline = cases[name][0]
        if baseline in ("-", "growth"):
            continue
        instructions, locked = per_call(cases, name)
        rows.append([name, f"{instructions:.2f}", f"{locked:.2f}", baseline])
    print(table(["case", "instructions", "locked", "baseline"], rows))

    def value(name):
        return per_call(cases, name)[0]

    print()
    print("Ratios of instructions (dynamic_cast / ours)")
    for label, theirs, ours in [
        ("exact type, input", "dynamic_cast_exact_input", "query_own_input"),
        ("exact type, manipulator", "dynamic_cast_exact_manipulator", "query_own_manipulator"),
        ("failing cast vs own identifier", "dynamic_cast_miss_input", "query_own_input"),
        ("failing cast vs unknown identifier", "dynamic_cast_miss_input", "query_unknown_input"),
    ]:
        print(f"  {label}: {value(theirs) / value(ours):.1f}")

    print()
    print("Goals")
    goals = [
        ("own-identifier queryInterface <= 10 instructions (input)",
         value("query_own_input") <= 10),
        ("own-identifier queryInterface <= 10 instructions (manipulator)",
         value("query_own_manipulator") <= 10),
        ("isSameOrDerivedFrom miss <= 50 instructions",
         value("same_or_derived_miss_input") <= 50),
        ("get() <= 6 instructions", value("get_registry") <= 6),
        ("get() executes no locked instruction", per_call(cases, "get_registry")[1] == 0),
        ("the locked-instruction count sees a locked increment (control)",
         per_call(cases, "control_locked_increment")[1] >= 1),
    ]
    for label, met in goals:
        print(f"  {'met   ' if met else 'MISSED'} {label}")

    growth = [name for name in order if cases[name][0] == "growth"]
    families = {}
    for name in growth:
        family, count = name.rsplit("_", 1)
        families.setdefault(family, []).append((int(count), name))
    for family, runs in families.items():
        print()
        print(f"Growth in instructions: {family}")
        rows = []
        base = per_call(cases, runs[0][1])[0] if runs[0][0] == 0 else None
        previous = None
        for count, name in sorted(runs):
            instructions = per_call(cases, name)[0]
            extra = instructions - base if base is not None else instructions
            per_unit = f"{extra / count:.0f}" if count else "-"
            step = (f"{(instructions / previous[1]) / (count / previous[0]):.2f}"
                    if previous and previous[0] else "-")
            rows.append([count, f"{instructions:,.0f}", per_unit, step])
            previous = (count, instructions)
        print(table(["count", "instructions per op",
                     "per unit" + (" (over 0)" if base is not None else ""), "step ratio"], rows))
    return 0 if all(met for _, met in goals) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
