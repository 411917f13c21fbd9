#!/usr/bin/env python3
"""check_script.py must fail a case whose header does not hold, and say why.

Each row is a header for one script (`registrations`, whose output is
` 1. list the host's interface registrations -> none` and status 0); the
runner must pass it, or fail it (status 1) with the message given, or refuse
the header itself (status 2).

    check_script_test.py PATHS
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
LINE = r"^ 1\. list the host's interface registrations -> none$"

# (what the row shows, header lines, runner status wanted, text its output must hold)
ROWS = [
    ("a header that holds passes", ["# STATUS: 0", f"# CHECK: {LINE}", "# CHECK-NOT: FAIL"], 0, ""),
    ("the status is compared", ["# STATUS: 1", f"# CHECK: {LINE}"], 1,
     "exit status 0, wanted 1"),
    ("a CHECK that no line matches fails", ["# STATUS: 0", "# CHECK: ^no such line$"], 1,
     "no line matches: ^no such line$"),
    ("every CHECK counts, not only the first", ["# STATUS: 0", f"# CHECK: {LINE}",
                                               "# CHECK: ^no such line$"], 1,
     "no line matches: ^no such line$"),
    ("a CHECK-NOT that a line matches fails", ["# STATUS: 0", "# CHECK-NOT: registrations"], 1,
     "a line matches what must not be there: registrations"),
    ("a pattern holding `;` is one pattern", ["# STATUS: 0", "# CHECK: registrations -> none;"],
     1, "no line matches: registrations -> none;"),
    ("FAILS counts the lines with ` FAIL `", ["# STATUS: 0", "# FAILS: 1"], 1,
     "0 failed checks, wanted 1"),
    ("the script is read from the file %s names", ["# STATUS: 0", f"# CHECK: {LINE}"], 0, ""),
    ("a case without a status is refused", [f"# CHECK: {LINE}"], 2, "names no STATUS"),
    ("a status that is no number is refused", ["# STATUS: zero"], 2, "STATUS takes a number"),
]


def script_text(header, arguments):
    return "\n".join(["# RUN case: " + arguments] + header) + "\n\nregistrations\n"


def main(argv):
    paths = argv[0]
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        for number, (shows, header, status, text) in enumerate(ROWS):
            arguments = "run %s" if "%s" in shows else "run -"
            script = os.path.join(folder, f"row{number}.hsim")
            with open(script, "w", encoding="utf-8") as out:
                out.write(script_text(header, arguments))
            run = subprocess.run(
                [sys.executable, os.path.join(HERE, "check_script.py"), paths, script, "case"],
                capture_output=True, text=True)
            output = run.stdout + run.stderr
            if run.returncode != status or text not in output:
                failures += 1
                print(f"FAILED: {shows}: runner status {run.returncode}, wanted {status}, "
                      f"wanted {text!r} in:\n{output}")
        # A script line before the empty line is refused, not taken for the script.
        script = os.path.join(folder, "unended.hsim")
        with open(script, "w", encoding="utf-8") as out:
            out.write("# RUN case: run -\n# STATUS: 0\nregistrations\n\nregistrations\n")
        run = subprocess.run(
            [sys.executable, os.path.join(HERE, "check_script.py"), paths, script, "case"],
            capture_output=True, text=True)
        if run.returncode != 2 or "a header line is a comment" not in run.stderr:
            failures += 1
            print(f"FAILED: a script line in the header is refused: {run.returncode} {run.stderr}")
    if failures:
        return 1
    print("the runner told every header apart")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
