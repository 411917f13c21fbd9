#!/usr/bin/env python3
"""Drives `host-sim -i` through a pseudo-terminal, as a person would: types
commands, edits a line, recalls one from history, makes mistakes, and checks
what comes back. Every wait is bounded, so a hang fails the test instead of
blocking it."""
import os
import pty
import select
import sys
import time

PROMPT = b"host-sim> "
TOTAL_SECONDS = 40

def main():
    host_sim = sys.argv[1:]
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm"
        os.execv(host_sim[0], host_sim + ["-i"])
    deadline = time.monotonic() + TOTAL_SECONDS
    transcript = bytearray()

    def read_until(wanted, seconds=10):
        end = min(deadline, time.monotonic() + seconds)
        start = len(transcript)
        while wanted not in transcript[start:]:
            left = end - time.monotonic()
            if left <= 0:
                fail(f"timed out waiting for {wanted!r}")
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                continue
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                fail(f"host-sim ended while waiting for {wanted!r}")
            if not chunk:
                fail(f"host-sim ended while waiting for {wanted!r}")
            transcript.extend(chunk)
        return bytes(transcript[start:])

    def fail(message):
        sys.stdout.write(transcript.decode(errors="replace"))
        print(f"\nFAILED: {message}")
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass
        sys.exit(1)

    def command(text, *wanted):
        os.write(fd, text.encode() + b"\r")
        got = read_until(PROMPT)
        for item in wanted:
            if item.encode() not in got:
                fail(f"after {text!r}: no {item!r} in {got!r}")
        return got

    read_until(PROMPT)
    command("help", "drag MANIPULATOR NUMBER", "expect journal", "help [COMMAND] [WORD]")
    command("help expect value", "expect value INPUT NUMBER", "the input's value")
    command("help dragg", "no help for 'dragg' (did you mean drag?)")
    command("load module", "register SoftSelectRadiusManipulator")
    command("command interactive")
    command("input radius unit=mm min=0.5 max=100 value=10")
    # The slider is drawn as soon as there is a bound handle.
    command("manipulators", "manipulator#1  0.5 [o", "] 100 mm")
    command("drag manipulator#1 150", "held at the maximum", "=o] 100 mm")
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
    os.write(fd, b"quit\r")
    while True:
        if time.monotonic() > deadline:
            fail("host-sim did not end after quit")
        ready, _, _ = select.select([fd], [], [], 1)
        if ready:
            try:
                if not os.read(fd, 4096):
                    break
            except OSError:
                break
    _, status = os.waitpid(pid, 0)
    # The worst of the lines typed: lines that did not parse or could not run.
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 2:
        fail(f"host-sim ended with status {status}, wanted exit status 2")
    print("interactive session as expected")

main()
