#!/usr/bin/env python3
"""Summarises one preset's CTest run for scripts/test.sh.

    summarise-tests.py PRESET JUNIT_XML TESTS_JSON

JUNIT_XML is what `ctest --output-junit` wrote, TESTS_JSON what
`ctest --show-only=json-v1` printed. Prints one line per test executable (a
test that runs no executable of the build, such as a script, counts under the
first part of its name), then every test that did not pass, with its whole
output. Exits with 1 when a test did not pass or none ran.
"""

import json
import os
import sys
import xml.etree.ElementTree as ElementTree


def group_names(tests_json, build_dir):
    """Maps each test's name to the group it is counted under."""
    groups = {}
    for test in tests_json.get("tests", []):
        command = test.get("command") or []
        program = command[0] if command else ""
        inside_build = os.path.abspath(program).startswith(build_dir + os.sep)
        if inside_build:
            groups[test["name"]] = os.path.basename(program)
        else:
            groups[test["name"]] = test["name"].split(".")[0]
    return groups


def outcome(case):
    """('passed' | 'skipped' | 'failed' | 'not run', detail) of one JUnit test case."""
    failure = case.find("failure")
    if failure is not None or case.get("status") == "fail":
        message = failure.get("message") if failure is not None else None
        return "failed", message if message and message != "Failed" else ""
    if case.find("skipped") is not None or case.get("status") == "disabled":
        return "skipped", ""
    if case.get("status") == "notrun":
        return "not run", ""
    return "passed", ""


def main():
    preset, junit_path, tests_path = sys.argv[1:4]
    build_dir = os.path.abspath(os.path.join("build", preset))
    with open(tests_path, encoding="utf-8") as tests_file:
        groups = group_names(json.load(tests_file), build_dir)
    cases = ElementTree.parse(junit_path).getroot().iter("testcase")

    counts = {}
    problems = []
    for case in cases:
        name = case.get("name")
        kind, detail = outcome(case)
        group = groups.get(name, name.split(".")[0])
        counts.setdefault(group, {}).setdefault(kind, 0)
        counts[group][kind] += 1
        if kind not in ("passed", "skipped"):
            result = f"{kind} ({detail})" if detail else kind
            output = case.findtext("system-out") or ""
            problems.append((name, result, float(case.get("time") or 0), output))

    width = max((len(group) for group in counts), default=0)
    for group in sorted(counts, key=str.lower):
        parts = [f"{count} {kind}" for kind, count in sorted(counts[group].items())]
        print(f"    {group:<{width}}  {', '.join(parts)}")

    for name, result, seconds, output in problems:
        print(f"\n---- {name}: {result} after {seconds:.1f} s; its output:")
        print(output.rstrip("\n") or "(no output)")
        print(f"---- end of {name}")

    total = sum(sum(kinds.values()) for kinds in counts.values())
    if total == 0:
        print("    no test ran")
        return 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
