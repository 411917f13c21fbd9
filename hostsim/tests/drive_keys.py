#!/usr/bin/env python3
"""The prompt's key mode through a pseudo-terminal: `keys manipulator#1`,
then the arrow keys (and Shift with them) drag the handle, Escape returns to
the prompt, and every key press is a recorded drag that replays.
  drive_keys.py HOST_SIM RECORDING"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pty_session import PROMPT, Terminal  # noqa: E402

RIGHT, LEFT = b"\x1b[C", b"\x1b[D"
SHIFT_RIGHT, SHIFT_LEFT = b"\x1b[1;2C", b"\x1b[1;2D"


def main():
    host_sim, recording = sys.argv[1], sys.argv[2]
    term = Terminal([host_sim, "-i", "--record", recording])
    command, fail = term.command, term.fail

    def key(sequence, wanted):
        term.write(sequence)
        term.read_until(wanted.encode())

    term.read_until(PROMPT)
    command("load module")
    command("command interactive")
    command("input radius unit=mm min=0.5 max=100 value=10")
    command("manipulators")
    command("drag manipulator#1 10")
    command("keys manipulator#9", "no manipulator named 'manipulator#9'")
    term.write(b"keys manipulator#1\r")
    term.read_until(b"Escape returns to the prompt")
    # A step is a hundredth of the range 0.5 to 100.
    key(RIGHT, "drag manipulator#1 to 10.995")
    key(SHIFT_RIGHT, "drag manipulator#1 to 20.945")
    key(LEFT, "drag manipulator#1 to 19.95")
    key(SHIFT_LEFT, "drag manipulator#1 to 10")
    # Past the maximum the handle stops there, as with the mouse.
    mark = len(term.transcript)
    for _ in range(10):
        key(SHIFT_RIGHT, "drag manipulator#1 to")
    if b"held at the maximum" not in term.transcript[mark:]:
        fail("ten Shift steps past the maximum were not held there")
    term.write(b"\x1b")
    term.read_until(PROMPT)
    # Back at the prompt, typed lines work again.
    command("expect distance manipulator#1 100")
    command("expect value input#1 100")
    # A hundredth of 0.9 is 0.009 as a person types it, not the sum's last bits.
    command("input radius min=0 max=0.9")
    command("placement")
    command("bind manipulator#2 input#2")
    term.write(b"keys manipulator#2\r")
    term.read_until(b"Escape returns to the prompt")
    key(RIGHT, "drag manipulator#2 to 0.009 ->")
    term.write(b"\x1b")
    term.read_until(PROMPT)
    term.write(b"quit\r")
    status = term.wait()
    # 2: the mistake above (keys manipulator#9) counts, as a bad line does.
    if status != 2:
        fail(f"host-sim -i ended with {status}, not 2")

    with open(recording) as text:
        recorded = text.read()
    for line in ("drag manipulator#1 10.995\n", "drag manipulator#1 20.945\n",
                 "drag manipulator#1 19.95\n", "drag manipulator#1 10\n",
                 "drag manipulator#2 0.009\n"):
        if line not in recorded:
            fail(f"the recording lacks {line!r}:\n{recorded}")
    replay = subprocess.run([host_sim, "-q", "run", recording], capture_output=True, timeout=60)
    if replay.returncode != 0:
        fail(f"the recording does not replay: {replay.stderr!r}")
    print("ok")


if __name__ == "__main__":
    main()
