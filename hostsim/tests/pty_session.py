"""host-sim through a pseudo-terminal, as a person types into it. Every wait
is bounded, so a hang fails the test instead of blocking it; a failure prints
the whole transcript."""
import os
import pty
import select
import sys
import time

PROMPT = b"host-sim> "


class Terminal:
    def __init__(self, argv, total_seconds=40):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ["TERM"] = "xterm"
            os.execv(argv[0], argv)
        self.deadline = time.monotonic() + total_seconds
        self.transcript = bytearray()

    def fail(self, message):
        sys.stdout.write(self.transcript.decode(errors="replace"))
        print(f"\nFAILED: {message}")
        try:
            os.kill(self.pid, 9)
        except ProcessLookupError:
            pass
        sys.exit(1)

    def write(self, data):
        os.write(self.fd, data)

    def read_until(self, wanted, seconds=10):
        """What came after this call up to and including `wanted`."""
        end = min(self.deadline, time.monotonic() + seconds)
        start = len(self.transcript)
        while wanted not in self.transcript[start:]:
            left = end - time.monotonic()
            if left <= 0:
                self.fail(f"timed out waiting for {wanted!r}")
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                continue
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                self.fail(f"host-sim ended while waiting for {wanted!r}")
            self.transcript.extend(chunk)
        return bytes(self.transcript[start:])

    def command(self, text, *wanted):
        """Types a line and waits for the prompt; fails unless every text in
        `wanted` came back before it."""
        self.write(text.encode() + b"\r")
        got = self.read_until(PROMPT)
        for item in wanted:
            if item.encode() not in got:
                self.fail(f"after {text!r}: no {item!r} in {got!r}")
        return got

    def read_to_end(self):
        while True:
            if time.monotonic() > self.deadline:
                self.fail("host-sim did not end")
            ready, _, _ = select.select([self.fd], [], [], 1)
            if ready:
                try:
                    if not os.read(self.fd, 4096):
                        return
                except OSError:
                    return

    def wait(self):
        """The exit status, as a shell gives it."""
        _, status = os.waitpid(self.pid, 0)
        return os.waitstatus_to_exitcode(status)
