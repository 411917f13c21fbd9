#!/usr/bin/env python3
"""Runs `host-sim -i --trace jsonl` at a terminal whose standard output is a
pipe: the prompt, the banner and `help` must reach the terminal (standard
error), and standard output must hold only trace records. Every wait is
bounded."""
import json
import os
import select
import subprocess
import sys
import time

PROMPT = b"host-sim> "


def main():
    master, slave = os.openpty()
    host_sim = subprocess.Popen(sys.argv[1:] + ["-i", "--trace", "jsonl"], stdin=slave,
                                stdout=subprocess.PIPE, stderr=slave,
                                env=dict(os.environ, TERM="xterm"))
    os.close(slave)
    deadline = time.monotonic() + 30
    terminal = bytearray()

    def read_until(wanted):
        start = len(terminal)
        while wanted not in terminal[start:]:
            left = deadline - time.monotonic()
            if left <= 0:
                fail(f"timed out waiting for {wanted!r}")
            ready, _, _ = select.select([master], [], [], left)
            if ready:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    fail(f"the terminal closed while waiting for {wanted!r}")
                terminal.extend(chunk)

    def fail(message):
        host_sim.kill()
        sys.stdout.write(terminal.decode(errors="replace"))
        sys.exit(f"FAILED: {message}")

    read_until(PROMPT)
    for line in ["help drag", "load module", "addin"]:
        os.write(master, line.encode() + b"\r")
        read_until(PROMPT)
    os.write(master, b"quit\r")
    try:
        out, _ = host_sim.communicate(timeout=max(1, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        fail("host-sim did not end after quit")
    if b"drag MANIPULATOR NUMBER" not in terminal or b"type `help`" not in terminal:
        fail("the help or the banner did not reach the terminal")
    records = []
    for number, line in enumerate(out.decode().splitlines(), 1):
        try:
            records.append(json.loads(line))
        except json.JSONDecodeError:
            fail(f"standard output line {number} is not JSON: {line!r}")
    steps = [r for r in records if r.get("record") == "step"]
    if len(steps) != 2 or host_sim.returncode != 0:
        fail(f"{len(steps)} step records, status {host_sim.returncode}; wanted 2 and 0")
    print(f"standard output: {len(records)} trace records and nothing else")


main()
