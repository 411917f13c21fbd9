#!/usr/bin/env python3
"""What host-sim could not write to standard output is said, and never blamed
on the module; a reader that stopped reading is no failure.

usage: standard_output.py HOST_SIM MODULE REPLACING_MODULE FOLDER

Each command runs with standard output on
  full     /dev/full: every write fails with ENOSPC. A command that wrote
           anything says `host-sim itself failed: write (standard output):
           No space left on device (ENOSPC)` and ends with status 5; one that
           wrote nothing (-q) is unaffected.
  closed   a pipe whose reader has gone, with SIGPIPE ignored (as a parent may
           hand it over): EPIPE, taken as SIGPIPE would end host-sim, quietly
           with 128 + 13, and nothing on standard error.
  file     a plain file: everything arrives.
REPLACING_MODULE puts /dev/full in standard output's place in the session's
process: host-sim says so and blames neither itself nor the run's status.
"""

import os
import re
import signal
import subprocess
import sys

FULL = "^host-sim: host-sim itself failed: write \\(standard output\\): No space left on device \\(ENOSPC\\)$"
REPLACED = ("^host-sim: standard output was closed or replaced during the session, not by "
            "host-sim; what host-sim wrote after that is lost \\(write: No space left on device "
            "\\(ENOSPC\\)\\)$")


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def run(command, kind, folder):
    """Runs `command` with standard output as `kind` says; (status, stderr, stdout)."""
    read_end = None
    if kind == "full":
        out = open("/dev/full", "wb")
    elif kind == "closed":
        read_end, write_end = os.pipe()
        os.close(read_end)
        out = os.fdopen(write_end, "wb")
    else:
        out = open(os.path.join(folder, "out.txt"), "wb")
    with out:
        done = subprocess.run(command, stdout=out, stderr=subprocess.PIPE, text=True,
                              stdin=subprocess.DEVNULL, timeout=120,
                              preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
    written = ""
    if kind == "file":
        with open(os.path.join(folder, "out.txt")) as back:
            written = back.read()
    return done.returncode, done.stderr, written


def main():
    host_sim, module, replacing, folder = sys.argv[1:5]
    os.makedirs(folder, exist_ok=True)
    script = os.path.join(folder, "steps.hsim")
    with open(script, "w") as out:
        out.write("load module\naddin\nunload module\n")
    failing = os.path.join(folder, "failing.hsim")
    with open(failing, "w") as out:
        out.write("load module\nexpect registrations 99\nunload module\n")
    # (what, arguments, standard output, status, standard error's one line or
    # None for none, what standard output holds)
    cases = (
        ("run", ["run", script], "full", 5, FULL, None),
        ("run, an expectation failing", ["run", failing], "full", 5, FULL, None),
        ("run -q", ["-q", "run", script], "full", 0, None, None),
        ("--help", ["--help"], "full", 5, FULL, None),
        ("help drag", ["help", "drag"], "full", 5, FULL, None),
        ("validate", ["validate", module], "full", 5, FULL, None),
        ("run", ["run", script], "closed", 141, None, None),
        ("--help", ["--help"], "closed", 141, None, None),
        ("validate", ["validate", module], "closed", 141, None, None),
        ("run", ["run", script], "file", 0, None, "unload module -> dlclose"),
        ("validate", ["validate", module], "file", 0, None, "pass"),
        ("run, standard output replaced by the module",
         ["--module", replacing, "run", script], "file", 0, REPLACED, None),
    )
    for what, arguments, kind, want, line, holds in cases:
        status, err, written = run([host_sim] + arguments, kind, folder)
        name = "%s, standard output %s" % (what, kind)
        lines = [each for each in err.splitlines() if each]
        if status != want:
            fail("%s: status %d, wanted %d: %s" % (name, status, want, err))
        if line is None and lines and what != "run, an expectation failing":
            fail("%s: standard error should be empty: %s" % (name, err))
        if line is not None and not any(re.search(line, each) for each in lines):
            fail("%s: no line matches %s: %s" % (name, line, err))
        if "itself failed" in err and line != FULL:
            fail("%s: host-sim is blamed: %s" % (name, err))
        if holds is not None and holds not in written:
            fail("%s: standard output lacks %r: %r" % (name, holds, written[-500:]))
        print("%s: status %d" % (name, status))


main()
