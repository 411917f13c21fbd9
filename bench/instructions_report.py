#!/usr/bin/env python3
"""Prints instructions per call from the counts callgrind.sh collected, checks
the goals and exits with status 1 when one is missed.

Usage: instructions_report.py COUNTS BUILD_DIR

COUNTS holds one line per case: name, floor ("-" for a loop, "growth" for a
growth case), iterations, instructions and locked instructions collected, and
allocations per operation ("-" when not counted, "skipped" for a growth case
callgrind.sh did not run because the smaller counts already grew too fast).
"""

import os
import subprocess
import sys

# The tables share the timing report's layout. Run as a script, this folder
# is first on the import path; the import leaves no bytecode cache in the
# source tree.
sys.dont_write_bytecode = True
from report import table  # noqa: E402

# The goals: instructions beyond the floor, and ratios of whole operations.
QUERY_MAX = 6
QUERY_RATIO_MIN = 4.0
SAME_OR_DERIVED_MISS_MAX = 30
GET_MAX = 5
COMPANION_ALLOCATIONS_PER_CREATOR_MAX = 1.5
# Delivery to many subscribers, per subscriber (the handler's work included),
# and the blocks of one createManipulators with its destruction.
DELIVERY_SUBSCRIBERS = 1000
DELIVERY_PER_SUBSCRIBER_MAX = 210
CREATE_MANIPULATORS_ALLOCATIONS_MAX = 5
# Instructions per unsubscribe at 10,000 and 100,000 sites over those at 1,000.
UNSUBSCRIBE_GROWTH_MAX = 2.0


def read_counts(path):
    cases = {}
    order = []
    skipped = []
    with open(path) as stream:
        for line in stream:
            name, floor, iterations, instructions, locked, allocations = line.split()
            if allocations == "skipped":
                skipped.append(name)
                continue
            cases[name] = {
                "floor": floor,
                "ir": int(instructions) / int(iterations),
                "locked": int(locked) / int(iterations),
                "allocs": None if allocations == "-" else float(allocations),
            }
            order.append(name)
    return cases, order, skipped


def loop_of(cases, name):
    """The loop a case finally stands on (a loop stands on nothing)."""
    while cases[name]["floor"] not in ("-", "growth"):
        name = cases[name]["floor"]
    return name


def beyond(cases, name):
    """Instructions and locked instructions beyond the case's floor."""
    floor = cases[name]["floor"]
    if floor in ("-", "growth"):
        return cases[name]["ir"], cases[name]["locked"]
    return (cases[name]["ir"] - cases[floor]["ir"], cases[name]["locked"] - cases[floor]["locked"])


def whole(cases, name):
    """Instructions of the whole operation, its call included: over the loop alone."""
    loop = loop_of(cases, name)
    return cases[name]["ir"] - (cases[loop]["ir"] if loop != name else 0)


def build_settings(build):
    settings = {"CMAKE_CXX_COMPILER": "?", "CMAKE_BUILD_TYPE": "?"}
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as stream:
            for line in stream:
                key = line.split(":", 1)[0]
                if key in settings:
                    settings[key] = line.split("=", 1)[1].strip()
    except OSError:
        pass
    try:
        version = subprocess.run([settings["CMAKE_CXX_COMPILER"], "--version"],
                                 capture_output=True, text=True,
                                 check=False).stdout.splitlines()[0]
    except (OSError, IndexError):
        version = settings["CMAKE_CXX_COMPILER"]
    return f"{version}, {settings['CMAKE_BUILD_TYPE']}, {build}"


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    cases, order, skipped = read_counts(argv[1])
    print(f"Instructions per call, counted by callgrind ({build_settings(argv[2])})")
    print("beyond the floor: over the empty call named as floor; whole: the call included")
    rows = []
    for name in order:
        floor = cases[name]["floor"]
        if floor in ("-", "growth"):
            continue
        instructions, locked = beyond(cases, name)
        rows.append([name, f"{instructions:.2f}", f"{whole(cases, name):.2f}", f"{locked:.2f}",
                     floor])
    print(table(["case", "beyond the floor", "whole", "locked", "floor"], rows))

    def ratio(theirs, ours):
        return whole(cases, theirs) / whole(cases, ours)

    print()
    print("Ratios of whole instructions (theirs / ours)")
    for label, theirs, ours in [
        ("exact dynamic_cast / own identifier, input", "dynamic_cast_exact_input",
         "query_own_input"),
        ("exact dynamic_cast / own identifier, manipulator", "dynamic_cast_exact_manipulator",
         "query_own_manipulator"),
        ("COM-style table own entry / own identifier, input", "com_table_own", "query_own_input"),
        ("failing dynamic_cast / own identifier, input", "dynamic_cast_miss_input",
         "query_own_input"),
        ("failing dynamic_cast / unknown identifier, input", "dynamic_cast_miss_input",
         "query_unknown_input"),
    ]:
        print(f"  {label}: {ratio(theirs, ours):.1f}")

    def per_creator(name, creators):
        allocations = cases[name]["allocs"]
        return allocations / creators if allocations is not None else float("inf")

    delivery = [name for name in order
                if name.startswith(("typed_", "drag_")) and cases[name]["floor"] == "growth"]
    goals = []
    for which in ("input", "manipulator"):
        query = f"query_own_{which}"
        goals.append((f"own-identifier queryInterface <= {QUERY_MAX} instructions ({which}): "
                      f"{beyond(cases, query)[0]:.2f}", beyond(cases, query)[0] <= QUERY_MAX))
        theirs = f"dynamic_cast_exact_{which}"
        goals.append((f"... >= {QUERY_RATIO_MIN:g}x fewer instructions than an exact-type "
                      f"dynamic_cast ({which}): {ratio(theirs, query):.1f}x",
                      ratio(theirs, query) >= QUERY_RATIO_MIN))
    goals += [
        (f"isSameOrDerivedFrom miss <= {SAME_OR_DERIVED_MISS_MAX} instructions: "
         f"{beyond(cases, 'same_or_derived_miss_input')[0]:.2f}",
         beyond(cases, "same_or_derived_miss_input")[0] <= SAME_OR_DERIVED_MISS_MAX),
        (f"get() <= {GET_MAX} instructions: {beyond(cases, 'get_registry')[0]:.2f}",
         beyond(cases, "get_registry")[0] <= GET_MAX),
        ("get() executes no locked instruction", beyond(cases, "get_registry")[1] == 0),
        ("the locked-instruction count sees a locked increment (control)",
         beyond(cases, "control_locked_increment")[1] >= 1),
        ("no allocation per delivery after the first (typed and drag, 1 to 1000 subscribers): "
         + ", ".join(f"{cases[name]['allocs']:g}" for name in delivery),
         bool(delivery) and all(cases[name]["allocs"] == 0 for name in delivery)),
        (f"companion creation <= {COMPANION_ALLOCATIONS_PER_CREATOR_MAX:g} allocations per "
         f"creator at 64 creators, the companion included: "
         f"{per_creator('companions_64', 64):.2f}",
         per_creator("companions_64", 64) <= COMPANION_ALLOCATIONS_PER_CREATOR_MAX),
    ]
    for kind in ("typed", "drag"):
        name = f"{kind}_{DELIVERY_SUBSCRIBERS}"
        per_subscriber = cases[name]["ir"] / DELIVERY_SUBSCRIBERS
        goals.append((f"{kind} delivery <= {DELIVERY_PER_SUBSCRIBER_MAX} instructions per "
                      f"subscriber at {DELIVERY_SUBSCRIBERS} subscribers: {per_subscriber:.1f}",
                      per_subscriber <= DELIVERY_PER_SUBSCRIBER_MAX))
    made = cases["create_manipulators_1"]["allocs"]
    goals.append((f"createManipulators with the destruction <= "
                  f"{CREATE_MANIPULATORS_ALLOCATIONS_MAX} allocations: {made:g}",
                  made <= CREATE_MANIPULATORS_ALLOCATIONS_MAX))

    def unsubscribe_growth():
        sizes = [1000, 10000, 100000]
        names = [f"unsubscribe_{size}" for size in sizes]
        measured = [name for name in names if name in cases]
        if len(measured) != len(names) or cases[names[0]]["ir"] <= 0:
            missing = [name for name in names if name not in cases]
            why = (" (not run: the smaller counts already grew more than 4x per step)"
                   if set(missing) <= set(skipped) else "")
            return f"not measured: {', '.join(missing)}{why}", False
        ratios = [cases[name]["ir"] / cases[names[0]]["ir"] for name in names[1:]]
        return (", ".join(f"{size:,}: {cases[name]['ir']:.0f}" for size, name in zip(sizes, names)),
                all(ratio <= UNSUBSCRIBE_GROWTH_MAX for ratio in ratios))

    unsubscribe_label, unsubscribe_met = unsubscribe_growth()
    goals.append((f"instructions per unsubscribe at 10,000 and 100,000 sites <= "
                  f"{UNSUBSCRIBE_GROWTH_MAX:g}x those at 1,000 (one by one, scattered): "
                  f"{unsubscribe_label}", unsubscribe_met))
    print()
    print("Goals")
    for label, met in goals:
        print(f"  {'met   ' if met else 'MISSED'} {label}")

    growth = [name for name in order if cases[name]["floor"] == "growth"]
    families = {}
    for name in growth:
        family, count = name.rsplit("_", 1)
        families.setdefault(family, []).append((int(count), name))
    for family, runs in families.items():
        print()
        print(f"Growth in instructions: {family}")
        rows = []
        base = cases[runs[0][1]]["ir"] if runs[0][0] == 0 else None
        # An unsubscribe's count is the sites it leaves, not work per operation.
        per_operation = family != "unsubscribe"
        previous = None
        for count, name in sorted(runs):
            instructions = cases[name]["ir"]
            extra = instructions - base if base is not None else instructions
            per_unit = f"{extra / count:.0f}" if count and per_operation else "-"
            step = (f"{(instructions / previous[1]) / (count / previous[0]):.2f}"
                    if previous and previous[0] and per_operation else "-")
            allocations = cases[name]["allocs"]
            rows.append([count, f"{instructions:,.0f}", per_unit, step,
                         "-" if allocations is None else f"{allocations:g}"])
            previous = (count, instructions)
        print(table(["count", "instructions per op",
                     "per unit" + (" (over 0)" if base is not None else ""), "step ratio",
                     "allocs/op"], rows))
    return 0 if all(met for _, met in goals) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
