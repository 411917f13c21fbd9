#!/usr/bin/env python3
"""check_script.py must fail a case whose header does not hold, and say why.

Each row of ROWS is a header for one script (`registrations`, whose output is
` 1. list the host's interface registrations -> none` and status 0); the
runner must pass it, or fail it (status 1) with the message given, or refuse
the header itself (status 2). The rows of FAKE_ROWS run a stand-in for
host-sim whose output and status the row chooses, so that runs can differ
from each other and the environment can be seen. LISTED is what --cases
gives a build of each set of features.

    check_script_test.py PATHS
"""

import json
import os
import re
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


# A stand-in for host-sim. `same`: a thread's id, which differs in each run
# (the shell's own), then status 3; `differs`: the id alone; `status-differs`:
# status 0 in the first run and 1 in the second; `env`: the variable the rows
# set; `write FILE TEXT`: TEXT into FILE; `fail`: status 1; `where NAME`: the
# folder it runs in, and NAME; `sleep`: a second, then a word.
FAKE = """#!/bin/sh
case $1 in
    same) echo "thread $$ \\"worker\\""; exit 3 ;;
    differs) echo "run $$" ;;
    status-differs)
        count=$(cat "$0.count" 2>/dev/null || echo 0)
        echo $((count + 1)) > "$0.count"
        echo "the same words"
        exit $((count % 2)) ;;
    env) echo "value=$HOSTSIM_TEST_VALUE" ;;
    write) printf '%s\\n' "$3" > "$2"; echo wrote ;;
    fail) echo failing; exit 1 ;;
    where) echo "folder=$(pwd) name=$2" ;;
    sleep) sleep 1; echo slept ;;
esac
"""


def fake_rows(folder):
    """(what the row shows, arguments, header lines, runner status wanted, text its output must
    hold, or must not where it starts with !)"""
    return [
        ("runs whose thread ids differ give the same output", "same",
         ["# RUNS: 3", "# STATUS: 3", '# CHECK: ^thread ID "worker"$'], 0, ""),
        ("runs whose output differs fail", "differs", ["# RUNS: 3", "# STATUS: 0"], 1,
         "the 3 runs did not all give the same status and output"),
        ("runs whose status differs fail, each way shown once", "status-differs",
         ["# RUNS: 2", "# STATUS: 0", "# CHECK: ^the same words$"], 1,
         "1 of 2 runs (status 1):"),
        ("without RUNS a thread id stays as it is", "same",
         ["# STATUS: 3", '# CHECK: ^thread [0-9]+ "worker"$', "# CHECK-NOT: ID"], 0, ""),
        ("ENV sets the variable, %S the script's folder", "env",
         ["# ENV: HOSTSIM_TEST_VALUE=%S/x", f"# CHECK: ^value={re.escape(folder)}/x$",
          "# STATUS: 0"], 0, ""),
        ("ENV puts in a target's file", "env",
         ["# ENV: HOSTSIM_TEST_VALUE=%{Fake}", "# CHECK: ^value=/fake/target.so$", "# STATUS: 0"],
         0, ""),
        ("an ENV that is not NAME=VALUE is refused", "env", ["# ENV: =x", "# STATUS: 0"], 2,
         "ENV takes NAME=VALUE"),
        ("a target this build has not is refused", "env",
         ["# ENV: HOSTSIM_TEST_VALUE=%{Missing}", "# STATUS: 0"], 2,
         "%{Missing} is not built in this build"),
        ("RUNS of 0 is refused", "same", ["# RUNS: 0", "# STATUS: 3"], 2, "RUNS takes 1 or more"),
        ("an unknown feature is refused", "same", ["# UNLESS: windows", "# STATUS: 3"], 2,
         "UNLESS takes one of"),
        ("THEN runs again, READ gives the file %t names", "write %t recorded",
         ["# STATUS: 0", "# CHECK: ^wrote$", "# READ: %t", "# CHECK: ^recorded$",
          "# CHECK-NOT: wrote", "# THEN: env", "# STATUS: 0", "# CHECK: ^value=$"], 0, ""),
        ("a check looks at its own step alone", "write %t recorded",
         ["# STATUS: 0", "# CHECK: ^recorded$", "# READ: %t"], 1,
         "step 1: no line matches: ^recorded$"),
        ("a later step's status is checked", "write %t recorded",
         ["# STATUS: 0", "# THEN: fail", "# STATUS: 0"], 1, "step 2: exit status 1, wanted 0"),
        ("the first step that fails ends the case", "fail",
         ["# STATUS: 0", "# THEN: env", "# STATUS: 0"], 1, "!value="),
        ("a READ of a file no step made fails", "env",
         ["# STATUS: 0", "# READ: %t", "# CHECK: ."], 1, "step 2: cannot read"),
        ("a THEN without a status is refused", "env", ["# STATUS: 0", "# THEN: env"], 2,
         "names no STATUS for its THEN 'env'"),
        ("a READ has no status", "env", ["# STATUS: 0", "# READ: %t", "# STATUS: 0"], 2,
         "a READ has no STATUS"),
        # Four runs of a second each cannot all end within two seconds: the
        # time-out is the whole case's, not each run's.
        ("TIMEOUT bounds all the runs together", "sleep",
         ["# RUNS: 4", "# TIMEOUT: 2", "# STATUS: 0", "# CHECK: ^slept$"], 1, "(status 124):"),
        ("CWD is where it runs; %{dir:T} and %{name:T} a target's folder and name",
         "where %{name:Here}",
         ["# CWD: %{dir:Here}", "# STATUS: 0",
          f"# CHECK: ^folder={re.escape(os.path.realpath(folder))} name=fake-host-sim$"], 0, ""),
    ]


# (features, the cases --cases gives, or None where it must refuse them)
LISTED = [
    ("", ["plain", "not-sanitized", "not-address"]),
    ("sanitizer", ["plain", "not-address"]),
    ("sanitizer,address-sanitizer", ["plain"]),
    ("bogus", None),
]
LISTED_HEADER = """# RUN plain: run -
# STATUS: 0
# RUN not-sanitized: run -
# UNLESS: sanitizer
# STATUS: 0
# RUN not-address: run -
# UNLESS: address-sanitizer
# STATUS: 0

registrations
"""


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
        failures += check_fake_rows(folder)
        failures += check_listed(folder)
    if failures:
        return 1
    print("the runner told every header apart")
    return 0


def check_fake_rows(folder):
    fake = os.path.join(folder, "fake-host-sim")
    with open(fake, "w", encoding="utf-8") as out:
        out.write(FAKE)
    os.chmod(fake, 0o755)
    paths = os.path.join(folder, "fake-paths.json")
    with open(paths, "w", encoding="utf-8") as out:
        json.dump({"host-sim": fake, "sanitize": False,
                   "targets": {"Fake": "/fake/target.so", "Missing": "", "Here": fake}}, out)
    failures = 0
    for number, (shows, arguments, header, status, text) in enumerate(fake_rows(folder)):
        if os.path.exists(fake + ".count"):
            os.remove(fake + ".count")
        script = os.path.join(folder, f"fake{number}.hsim")
        with open(script, "w", encoding="utf-8") as out:
            out.write(script_text(header, arguments))
        run = subprocess.run(
            [sys.executable, os.path.join(HERE, "check_script.py"), paths, script, "case"],
            capture_output=True, text=True)
        output = run.stdout + run.stderr
        held = text[1:] not in output if text.startswith("!") else text in output
        if run.returncode != status or not held:
            failures += 1
            print(f"FAILED: {shows}: runner status {run.returncode}, wanted {status}, "
                  f"wanted {text!r} in:\n{output}")
    return failures


def check_listed(folder):
    script = os.path.join(folder, "listed.hsim")
    with open(script, "w", encoding="utf-8") as out:
        out.write(LISTED_HEADER)
    # A script without a RUN line is an input of other tests, header or not.
    plain = os.path.join(folder, "input.hsim")
    with open(plain, "w", encoding="utf-8") as out:
        out.write("# an input\nregistrations\n")
    failures = 0
    for features, cases in LISTED:
        run = subprocess.run([sys.executable, os.path.join(HERE, "check_script.py"), "--cases",
                              features, script, plain], capture_output=True, text=True)
        if cases is None:
            good = run.returncode == 2 and "no such feature: bogus" in run.stderr
        else:
            good = run.returncode == 0 and run.stdout == "".join(
                f"{case} {script}\n" for case in cases)
        if not good:
            failures += 1
            print(f"FAILED: --cases {features!r}: status {run.returncode}, wanted "
                  f"{cases}:\n{run.stdout}{run.stderr}")
    return failures


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
