#!/usr/bin/env python3
"""A write of host-sim's own that fails in the view's session is host-sim's
failure, said as `run` says it, never the module closing its channel.

usage: view_write_fails.py HOST_SIM VIEW_TESTS FAULTS

The fault library (FAULTS) fails one write to the report channel (the only
descriptor from 100 up a session writes to) in the program the view's session
goes on in: the session's start, the first step's begin and its report. Each
time the page's session ends with status 5 naming the call and its errno, at
the place it happened, and nothing says the channel was closed or replaced.
"""

import os
import sys
import time

sys.path.insert(0, sys.argv[2])
from viewserver import View, fail  # noqa: E402

FAILED = "write (the report channel): Input/output error (EIO); the session was stopped"

# The failing write, and where the page's message says the session was.
CASES = (
    (1, "host-sim itself failed before the first step: "),
    (2, "host-sim itself failed before the first step: "),
    (3, "host-sim itself failed during step view:1 (load module): "),
)


def ended(view, seconds=20):
    """The page's ended session, waited for."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        state = view.state()
        if state.get("ended"):
            return state["ended"]
        time.sleep(0.05)
    fail("the session did not end: %s" % view.state())


def main():
    host_sim, _, faults = sys.argv[1:4]
    for at, where in CASES:
        os.environ.update(HOSTSIM_FAULT_CALL="write", HOSTSIM_FAULT="EIO",
                          HOSTSIM_FAULT_AT=str(at), HOSTSIM_FAULT_TIMES="1",
                          HOSTSIM_FAULT_MIN_FD="100", LD_PRELOAD=faults)
        view = View(host_sim)
        for variable in ("HOSTSIM_FAULT_CALL", "LD_PRELOAD"):
            del os.environ[variable]
        try:
            # The step is refused or answered as the end, whichever comes
            # first; the end is what is checked.
            if at >= 2:
                status, _, _ = view.request("POST", "/api/step", "load module", origin=True)
                if status not in (200, 409):
                    fail("write #%d: load module: HTTP %d" % (at, status))
            end = ended(view)
            exited = view.quit()
        finally:
            view.stop()
        message = end.get("message", "")
        if end.get("status") != 5 or (where + FAILED) not in message or "closed or replaced" in message:
            fail("write #%d: wanted status 5 and `%s%s`: %s" % (at, where, FAILED, end))
        if exited != 5:
            fail("write #%d: host-sim view ended with %d, wanted 5" % (at, exited))
        if ("fault injection: write #%d" % at).encode() not in view.err:
            fail("write #%d: the fault was not made: %r" % (at, view.err))
        print("write #%d: %s" % (at, message))


main()
