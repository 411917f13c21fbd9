#!/usr/bin/env python3
"""Prints the suite's results side by side, from its JSON output.

Usage: report.py RESULTS.json

Reads every repetition of every case (run the suite with
--benchmark_repetitions, ideally with --benchmark_enable_random_interleaving,
and keep the repetitions in the file: no --benchmark_report_aggregates_only).
A time is the median over the repetitions; a ratio is the median of the
ratios of the repetitions with the same index, with their range, so it shows
how far the repetitions spread. Prints: the identity operations against
dynamic_cast and the floors and other baselines; the accessors; making
manipulators; the growth of companion creation and delivery with their
counts; the allocations of every case; and the time goals. Times are CPU times
in nanoseconds; allocations are per operation. Exits with status 1 when a case
failed or a time goal is missed.
"""

import json
import math
import os
import platform
import statistics
import subprocess
import sys

# (what is compared, our case, the case it is compared with)
IDENTITY_PAIRS = [
    ("own identifier, input", "query/own/input", "dynamic_cast/exact/input"),
    ("own identifier, manipulator", "query/own/manipulator", "dynamic_cast/exact/manipulator"),
    ("own identifier through UsesManipulator vs cross-cast",
     "query/own/input-as-UsesManipulator", "dynamic_cast/cross/input"),
    ("parent identifier vs intermediate class, input",
     "query/parent/input", "dynamic_cast/intermediate/input"),
    ("parent identifier vs intermediate class, manipulator",
     "query/parent/manipulator", "dynamic_cast/intermediate/manipulator"),
    ("unknown identifier vs miss, input", "query/unknown/input", "dynamic_cast/miss/input"),
    ("unknown identifier vs miss, manipulator",
     "query/unknown/manipulator", "dynamic_cast/miss/manipulator"),
    ("own identifier vs a failing dynamic_cast, input",
     "query/own/input", "dynamic_cast/miss/input"),
]

# The floor under every query, and what else a caller could compare a query with.
FLOOR = "call/empty-virtual"
BASELINES = [
    ("empty virtual call into another library (the floor)", FLOOR),
    ("empty call through the PLT into another library", "call/empty-plt"),
    ("COM-style table, own entry (first of four)", "com-table/own"),
    ("COM-style table, last entry", "com-table/last"),
    ("COM-style table, unknown identifier", "com-table/unknown"),
    ("typeid equality, hit (inline)", "typeid/hit/input"),
    ("typeid equality, miss (inline, compares the names)", "typeid/miss/input"),
    ("kind field (inline)", "kind-field/input"),
]

# Time goals: (what, our case, the case compared with, the least ratio).
TIME_GOALS = [
    ("own-identifier queryInterface >= 4x faster than an exact-type dynamic_cast, input",
     "query/own/input", "dynamic_cast/exact/input", 4.0),
    ("own-identifier queryInterface >= 4x faster than an exact-type dynamic_cast, manipulator",
     "query/own/manipulator", "dynamic_cast/exact/manipulator", 4.0),
]

ACCESSOR_PAIRS = [
    ("registry get() vs function-local static", "get/registry", "get/function-local-static"),
    ("registry get() vs global pointer", "get/registry", "get/global-pointer"),
]

GROWTH_FAMILIES = [
    ("companion creation (make + run callbacks + destroy)", "companions/creators", "creator"),
    ("drag delivered to subscribers", "drag/subscribers", "subscriber"),
    ("typed value delivered to subscribers", "typed/subscribers", "subscriber"),
]


def load(path):
    with open(path) as stream:
        document = json.load(stream)
    results = {}
    fits = {}
    for entry in document["benchmarks"]:
        name = entry["name"]
        if name.endswith("_BigO"):
            fits.setdefault(name[: -len("_BigO")], {})["coefficient"] = entry["cpu_coefficient"]
            continue
        if name.endswith("_RMS"):
            fits.setdefault(name[: -len("_RMS")], {})["rms"] = entry["rms"]
            continue
        if entry.get("error_occurred"):
            results[entry["run_name"]] = {"error": entry.get("error_message", "error")}
            continue
        if entry.get("run_type") == "aggregate":
            continue
        result = results.setdefault(entry["run_name"], {"times": {}, "allocs": None})
        if "error" in result:
            continue
        index = entry.get("repetition_index", 0)
        result["times"][index] = entry["cpu_time"] * scale_to_ns(entry["time_unit"])
        result["allocs"] = entry.get("allocs/op")
    for result in results.values():
        if "times" in result:
            result["time"] = statistics.median(result["times"].values())
            result["repetitions"] = len(result["times"])
    return document.get("context", {}), results, fits


def ratio_of(results, numerator, denominator):
    """The median and range of numerator / denominator over the repetitions
    with the same index, or None when either case is missing."""
    a, b = results.get(numerator, {}), results.get(denominator, {})
    if "times" not in a or "times" not in b:
        return None
    ratios = [a["times"][i] / b["times"][i] for i in a["times"]
              if i in b["times"] and b["times"][i] > 0]
    if not ratios:
        return None
    return statistics.median(ratios), min(ratios), max(ratios)


def ratio_text(ratio, digits=1):
    if ratio is None:
        return "-", "-"
    median, low, high = ratio
    return f"{median:.{digits}f}x", f"{low:.{digits}f}-{high:.{digits}f}"


def scale_to_ns(unit):
    return {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[unit]


def time_of(results, name):
    entry = results.get(name)
    if entry is None or "time" not in entry:
        return None
    return entry["time"]


def allocs_of(results, name):
    entry = results.get(name)
    if entry is None or entry.get("allocs") is None or math.isnan(entry["allocs"]):
        return "-"
    return f"{entry['allocs']:g}"


def ns(value):
    if value is None:
        return "-"
    if value >= 1000:
        return f"{value:,.0f}"
    return f"{value:.2f}"


def table(header, rows):
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *rows)]
    lines = []
    for index, row in enumerate([header] + rows):
        cells = [str(cell).ljust(width) if i == 0 else str(cell).rjust(width)
                 for i, (cell, width) in enumerate(zip(row, widths))]
        lines.append("| " + " | ".join(cells) + " |")
        if index == 0:
            lines.append("|" + "|".join("-" * (width + 2) for width in widths) + "|")
    return "\n".join(lines)


def pair_rows(results, pairs):
    """Each pair's times and the ratio theirs / ours with its range."""
    rows = []
    for label, ours, theirs in pairs:
        mine, other = time_of(results, ours), time_of(results, theirs)
        median, spread = ratio_text(ratio_of(results, theirs, ours))
        rows.append([label, ns(mine), ns(other), median, spread])
    return rows


def build_settings(results_path):
    """The compiler and build type of the build folder that holds the results."""
    compiler, build_type = "g++", "?"
    cache = os.path.join(os.path.dirname(os.path.abspath(results_path)), "CMakeCache.txt")
    try:
        with open(cache) as stream:
            for line in stream:
                if line.startswith("CMAKE_CXX_COMPILER:"):
                    compiler = line.split("=", 1)[1].strip()
                elif line.startswith("CMAKE_BUILD_TYPE:"):
                    build_type = line.split("=", 1)[1].strip()
    except OSError:
        pass
    return compiler, build_type


def machine_line(context, results_path):
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    compiler, build_type = build_settings(results_path)
    try:
        version = subprocess.run([compiler, "--version"], capture_output=True, text=True,
                                 check=False).stdout.splitlines()[0]
    except (OSError, IndexError):
        version = compiler
    cpus = context.get("num_cpus", "?")
    return (f"{cpus} CPUs, {model}, {platform.system()} {platform.release()}; "
            f"{version}, {build_type}")


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    context, results, fits = load(argv[1])
    errors = {name: entry["error"] for name, entry in results.items() if "error" in entry}
    repetitions = max((entry.get("repetitions", 1) for entry in results.values()
                       if "time" in entry), default=1)

    print(f"Machine: {machine_line(context, argv[1])}")
    print(f"Medians of {repetitions} repetitions, CPU time in ns; a ratio is the median of the "
          f"repetitions' ratios, with their range.")
    print()
    print("Identity: queryInterface against dynamic_cast")
    print(table(["comparison", "ours ns", "dynamic_cast ns", "ratio", "range"],
                pair_rows(results, IDENTITY_PAIRS)))
    print()
    print("The floor and other baselines, each against the own-identifier query on the input")
    rows = []
    for label, name in BASELINES:
        median, spread = ratio_text(ratio_of(results, name, "query/own/input"), 2)
        rows.append([label, ns(time_of(results, name)), median, spread])
    print(table(["baseline", "ns", "baseline / query", "range"], rows))
    print()
    print("isSameOrDerivedFrom on the input (a list of four)")
    print(table(["case", "ns", "allocs/op"],
                [[name, ns(time_of(results, name)), allocs_of(results, name)]
                 for name in ("isSameOrDerivedFrom/front/input", "isSameOrDerivedFrom/end/input",
                              "isSameOrDerivedFrom/miss/input")]))
    print()
    print("The registry's accessor")
    rows = []
    for label, ours, plain in ACCESSOR_PAIRS:
        mine, other = time_of(results, ours), time_of(results, plain)
        median, spread = ratio_text(ratio_of(results, ours, plain), 2)
        rows.append([label, ns(mine), ns(other), median, spread, allocs_of(results, ours)])
    print(table(["comparison", "ours ns", "plain ns", "ours / plain", "range", "allocs/op"],
                rows))
    print()
    print("Making manipulators")
    making = ["make/SoftSelectRadiusManipulator", "make/host-LinearManipulator",
              "createManipulators"]
    print(table(["case", "ns", "allocs/op"],
                [[name, ns(time_of(results, name)), allocs_of(results, name)]
                 for name in making]))

    for label, family, unit in GROWTH_FAMILIES:
        print()
        print(f"Growth: {label}")
        runs = sorted(((int(name.rsplit("/", 1)[1]), name) for name in results
                       if name.startswith(family + "/") and "time" in results[name]))
        rows = []
        previous = None
        base = time_of(results, runs[0][1]) if runs and runs[0][0] == 0 else None
        for count, name in runs:
            spent = time_of(results, name)
            extra = spent - base if base is not None else spent
            per_unit = f"{extra / count:.1f}" if count else "-"
            if previous and previous[0]:
                step = f"{(spent / previous[1]) / (count / previous[0]):.2f}"
            else:
                step = "-"
            rows.append([count, ns(spent), per_unit, step, allocs_of(results, name)])
            previous = (count, spent)
        per_label = f"ns per {unit}" + (" (over 0)" if base is not None else "")
        print(table([f"{unit}s", "ns", per_label, "step ratio", "allocs/op"], rows))
        fit = fits.get(family)
        if fit:
            print(f"library fit: {fit.get('coefficient', float('nan')):.1f} ns * N, "
                  f"RMS {100 * fit.get('rms', float('nan')):.0f}%")
        print("(step ratio = growth of time / growth of count; 1.00 is linear)")

    listed = {name for _, a, b in IDENTITY_PAIRS + ACCESSOR_PAIRS for name in (a, b)}
    print()
    print("Allocations per operation, every case")
    print(table(["case", "ns", "allocs/op"],
                [[name, ns(time_of(results, name)), allocs_of(results, name)]
                 for name in sorted(results) if "time" in results[name] and
                 (name in listed or not any(name.startswith(f + "/") for _, f, _ in
                                            GROWTH_FAMILIES))]))
    print()
    print("Time goals (median ratio of the repetitions; range in brackets)")
    missed = False
    for label, ours, theirs, least in TIME_GOALS:
        ratio = ratio_of(results, theirs, ours)
        met = ratio is not None and ratio[0] >= least
        missed = missed or not met
        median, spread = ratio_text(ratio)
        # What no virtual call can beat: the same comparison for the floor.
        bound, bound_spread = ratio_text(ratio_of(results, theirs, FLOOR))
        print(f"  {'met   ' if met else 'MISSED'} {label}: {median} [{spread}]; "
              f"the floor, an empty virtual call, gets {bound} [{bound_spread}]")
    if errors:
        print()
        for name, message in errors.items():
            print(f"FAILED {name}: {message}")
        return 1
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
