#!/usr/bin/env python3
"""Runs `host-sim diff ... --format json` and checks its status and exactly
which steps it reports as differing:
    check_diff.py STATUS [COMMAND;COMMAND...] -- HOST-SIM-COMMAND...
The second argument lists the differing steps' commands in order, separated
by `;` (empty for none)."""
import json
import subprocess
import sys

def main():
    want_status = int(sys.argv[1])
    want = [c for c in sys.argv[2].split(";") if c]
    command = sys.argv[sys.argv.index("--") + 1:]
    run = subprocess.run(command + ["--format", "json"], capture_output=True, text=True,
                         timeout=60)
    problems = []
    if run.returncode != want_status:
        problems.append(f"status {run.returncode}, wanted {want_status}")
    try:
        report = json.loads(run.stdout)
    except json.JSONDecodeError as error:
        problems.append(f"standard output is not one JSON object: {error}")
        report = None
    if report is not None:
        got = [d["command"] for d in report["differences"]]
        if got != want:
            problems.append(f"differing steps {got}, wanted {want}")
        if report["same"] != (want_status == 0):
            problems.append(f"same is {report['same']}")
        for difference in report["differences"]:
            if not ("journal" in difference or difference["facts"] or "outcome" in difference):
                problems.append(f"step {difference['step']} is reported with nothing that differs")
    if problems:
        print("\n".join(problems))
        print("---- standard output\n" + run.stdout + "---- standard error\n" + run.stderr)
        sys.exit(1)
    print("diff reported", want or "no difference")

main()
