#!/usr/bin/env python3
"""A change no journal event names is pinned after the step that made it.

Typing into an input while its handle is held leaves the handle where it is
(so the step's journal names only the input), but the companion hears the
typed value and describes itself differently. The recording must pin the new
description after `type`, not after the later `release`; its replay passes,
and a replay that finds another description blames `type`.

usage: check_held_handle.py HOST_SIM SCRIPT
"""
import os
import re
import subprocess
import sys
import tempfile


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=60)


def blocks(recording):
    """The recording's steps: each command line with the expectations after it."""
    steps = []
    for line in recording.splitlines():
        if not line or line.startswith("#"):
            continue
        if line.startswith("expect "):
            steps[-1][1].append(line)
        else:
            steps.append((line, []))
    return steps


def main():
    host_sim, script = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as scratch:
        recorded = os.path.join(scratch, "held.hsim")
        made = run(host_sim, "-q", "run", "--record", recorded, script)
        assert made.returncode == 0, made.stderr
        text = open(recorded).read()
        steps = dict(blocks(text))
        described = [e for e in steps["type input#1 30"] if e.startswith("expect description ")]
        assert len(described) == 1, f"type pins no description:\n{text}"
        assert not any(e.startswith("expect description ")
                       for e in steps["release manipulator#1"]), f"release pins it:\n{text}"
        assert "last" in described[0], described[0]

        replay = run(host_sim, "-q", "run", recorded)
        assert replay.returncode == 0, replay.stderr

        # Another description where `type` pinned it: the replay blames `type`.
        wrong = os.path.join(scratch, "wrong.hsim")
        with open(wrong, "w") as out:
            out.write(text.replace(described[0], described[0] + " (not this)"))
        replay = run(host_sim, "-q", "run", wrong)
        assert replay.returncode == 1, (replay.returncode, replay.stderr)
        blamed = re.findall(r"^wrong\.hsim:\d+: (.*)$|^\S*wrong\.hsim:\d+: (\w.*)$",
                            replay.stderr, re.M)
        steps_blamed = [a or b for a, b in blamed if not (a or b).startswith("expect failed")]
        assert steps_blamed == ["type input#1 30"], replay.stderr
    print("held handle: pinned after type, replayed green, a wrong pin blames type")


if __name__ == "__main__":
    main()
