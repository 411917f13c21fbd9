#!/usr/bin/env python3
"""Drives `host-sim -i` through a pseudo-terminal, as a person would: types
commands, edits a line, recalls one from history, makes mistakes, and checks
what comes back. Every wait is bounded, so a hang fails the test instead of
blocking it."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pty_session import PROMPT, Terminal  # noqa: E402


def main():
    term = Terminal(sys.argv[1:] + ["-i"])
    command = term.command

    term.read_until(PROMPT)
    command("help", "drag MANIPULATOR NUMBER", "expect journal", "help [COMMAND] [WORD]")
    command("help expect value", "expect value INPUT NUMBER", "the input's value")
    command("help dragg", "no help for 'dragg' (did you mean drag?)")
    command("load module", "register SoftSelectRadiusManipulator")
    command("command interactive")
    command("input radius unit=mm min=0.5 max=100 value=10")
    # The slider is drawn as soon as there is a bound handle, 30 columns wide.
    command("manipulators", "manipulator#1  0.5 [o" + "-" * 29 + "] 100 mm")
    command("drag manipulator#1 150", "held at the maximum", " [" + "=" * 29 + "o] 100 mm")
    # Line editing: the typed 5 is erased and replaced by 7.
    command("drag manipulator#1 5\x7f" + "7", "drag manipulator#1 to 7 ")
    command("type input#1 42", 'type "42" into input#1')
    # History: the up arrow brings the last line back.
    got = command("\x1b[A", 'type "42" into input#1')
    # Mistakes print a message and the prompt comes back.
    command("dragg manipulator#1 5", "unknown command 'dragg'")
    command("drag manipulator#9 5", "no manipulator named 'manipulator#9'")
    command("drag manipulator#1 fast", "'fast' is not a number")
    command("expect distance manipulator#1 42")
    command("end command", "destroyed, in order: manipulator#1, input#1")
    command("unload module", "unregister VudadiVIvizavIRAddIn")
    term.write(b"quit\r")
    term.read_to_end()
    # The worst of the lines typed: lines that did not parse or could not run.
    status = term.wait()
    if status != 2:
        term.fail(f"host-sim ended with status {status}, wanted exit status 2")
    print("interactive session as expected")

main()
