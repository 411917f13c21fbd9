#!/usr/bin/env python3
"""Writes the benchmark's host-sim script: the set-up lines, then STEPS steps.

Usage: make_script.py STEPS OUT

Every tenth step types a value into the input; the others drag the handle,
and four drags in ten go past one of the input's limits, in turn the maximum
and the minimum, so the clamp runs. Every step changes the value, and the
values cycle, so the script repeats its work exactly: the count of
instructions grows linearly with STEPS.
"""

import sys

SETUP = """\
load module
addin
command interactive
input radius unit=mm min=0.5 max=100 value=10
manipulators
"""

TEARDOWN = """\
end command
unload module
"""


def step_line(i):
    if i % 10 == 9:
        return f"type input#1 {10 + i % 80}.5"
    drag = i - i // 10  # the drags counted alone
    if drag % 5 == 0:
        return f"drag manipulator#1 {150 + drag % 50}"
    if drag % 5 == 1:
        return f"drag manipulator#1 0.{1 + drag % 4}"
    return f"drag manipulator#1 {1 + drag % 97}.25"


def main(argv):
    if len(argv) != 3 or not argv[1].isdigit():
        sys.stderr.write(__doc__)
        return 2
    steps = int(argv[1])
    with open(argv[2], "w") as out:
        out.write(SETUP)
        for i in range(steps):
            out.write(step_line(i) + "\n")
        out.write(TEARDOWN)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
