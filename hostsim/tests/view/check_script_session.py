#!/usr/bin/env python3
"""A session played from a script, over the server's event stream: a page
that asks for events from the start after more than the server keeps is told
to reload (`behind`), a page that is up to date is sent the next event as it
is, and the script's failing expectation is the status host-sim view exits
with after quit (1).
  check_script_session.py HOST_SIM"""
import os
import socket
import sys
import tempfile
import time

from viewserver import View, fail

# More steps than the server keeps events for a page that fell behind.
STEPS = 1100


def first_event(view, start):
    """The first message of the event stream from event `start` that is not a
    comment, as its lines."""
    with socket.create_connection(("127.0.0.1", view.port), timeout=20) as stream:
        stream.sendall((f"GET /api/events?from={start} HTTP/1.1\r\n"
                        f"Host: 127.0.0.1:{view.port}\r\nCookie: {view.cookie}\r\n\r\n").encode())
        received = b""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            chunk = stream.recv(65536)
            if not chunk:
                break
            received += chunk
            body = received.split(b"\r\n\r\n", 1)[-1]
            for message in body.replace(b"\r\n", b"\n").split(b"\n\n")[:-1]:
                lines = [line for line in message.split(b"\n") if line]
                # Chunk sizes of the chunked encoding stand on lines of their own.
                lines = [line for line in lines if b":" in line]
                if lines and not lines[0].startswith(b":"):
                    return lines
        fail(f"no event from {start} within 20 s: {received[-300:]!r}")


def main():
    host_sim = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="hostsim-view-") as folder:
        script = os.path.join(folder, "long.hsim")
        with open(script, "w") as out:
            out.write("load module\nexpect registrations 99\n")
            out.writelines(f"say line {n}\n" for n in range(STEPS))
        view = View(host_sim, script)
        try:
            deadline = time.monotonic() + 30
            while view.state()["next"] < STEPS and time.monotonic() < deadline:
                time.sleep(0.05)
            state = view.state()
            if len(state["script"].splitlines()) != STEPS + 2:
                fail(f"the script did not play to its end: {state['next']} events")
            behind = first_event(view, 0)
            if behind[0] != b"event: behind":
                fail(f"a page from event 0 was sent {behind!r}, not behind")
            latest = first_event(view, state["next"] - 1)
            if not latest[0].startswith(b"data: ") or f"line {STEPS - 1}".encode() not in latest[0]:
                fail(f"an up-to-date page was sent {latest!r}, not the last step")
            status = view.quit()
            if status != 1:
                fail(f"host-sim view exited with {status} after a failed expectation, not 1")
        finally:
            view.stop()
    print("ok")


if __name__ == "__main__":
    main()
