#!/usr/bin/env python3
"""The prompt's key mode through a pseudo-terminal: `keys manipulator#1`,
then the arrow keys (and Shift with them) drag the handle, Escape returns to
the prompt, and every key press is a recorded drag that replays.
  drive_keys.py HOST_SIM RECORDING"""
import os
import pty
import select
import subprocess
import sys
import time

PROMPT = b"host-sim> "
RIGHT, LEFT = b"\x1b[C", b"\x1b[D"
SHIFT_RIGHT, SHIFT_LEFT = b"\x1b[1;2C", b"\x1b[1;2D"


def main():
    host_sim, recording = sys.argv[1], sys.argv[2]
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm"
        os.execv(host_sim, [host_sim, "-i", "--record", recording])
    deadline = time.monotonic() + 40
    transcript = bytearray()

    def fail(message):
        sys.stdout.write(transcript.decode(errors="replace"))
        print(f"\nFAILED: {message}")
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass
        sys.exit(1)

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
                chunk = b""
            if not chunk:
                fail(f"host-sim ended while waiting for {wanted!r}")
            transcript.extend(chunk)
        return bytes(transcript[start:])

    def command(text, *wanted):
        os.write(fd, text.encode() + b"\r")
        got = read_until(PROMPT)
        for item in wanted:
            if item.encode() not in got:
                fail(f"after {text!r}: no {item!r} in {got!r}")

    def key(sequence, wanted):
        os.write(fd, sequence)
        read_until(wanted.encode())

    read_until(PROMPT)
    command("load module")
    command("command interactive")
    command("input radius unit=mm min=0.5 max=100 value=10")
    command("manipulators")
    command("drag manipulator#1 10")
    command("keys manipulator#9", "no manipulator named 'manipulator#9'")
    os.write(fd, b"keys manipulator#1\r")
    read_until(b"Escape returns to the prompt")
    # A step is a hundredth of the range 0.5 to 100.
    key(RIGHT, "drag manipulator#1 to 10.995")
    key(SHIFT_RIGHT, "drag manipulator#1 to 20.945")
    key(LEFT, "drag manipulator#1 to 19.95")
    key(SHIFT_LEFT, "drag manipulator#1 to 10")
    # Past the maximum the handle stops there, as with the mouse.
    mark = len(transcript)
    for _ in range(10):
        key(SHIFT_RIGHT, "drag manipulator#1 to")
    if b"held at the maximum" not in transcript[mark:]:
        fail("ten Shift steps past the maximum were not held there")
    os.write(fd, b"\x1b")
    read_until(PROMPT)
    # Back at the prompt, typed lines work again.
    command("expect distance manipulator#1 100")
    command("expect value input#1 100")
    os.write(fd, b"quit\r")
    _, status = os.waitpid(pid, 0)
    # 2: the mistake above (keys manipulator#9) counts, as a bad line does.
    if os.waitstatus_to_exitcode(status) != 2:
        fail(f"host-sim -i ended with {os.waitstatus_to_exitcode(status)}, not 2")

    with open(recording) as text:
        recorded = text.read()
    for line in ("drag manipulator#1 10.995\n", "drag manipulator#1 20.945\n",
                 "drag manipulator#1 19.95\n", "drag manipulator#1 10\n"):
        if line not in recorded:
            fail(f"the recording lacks {line!r}:\n{recorded}")
    replay = subprocess.run([host_sim, "-q", "run", recording], capture_output=True, timeout=60)
    if replay.returncode != 0:
        fail(f"the recording does not replay: {replay.stderr!r}")
    print("ok")


if __name__ == "__main__":
    main()
