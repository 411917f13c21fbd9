#!/usr/bin/env python3
"""A module that hangs during a step the page sent: the step's answer says
which step and after what time-out, the page's recording ends with the cut
line that stops a replay there, the server stays up, a fresh session works,
and host-sim view exits with the status of the worst session (3). A hang
with a thread the module started running (a companion's worker that waits on
a condition variable its unload destroys) names the thread, in the answer with
the advice about joining it and in the cut line; a hang without one names none.
  check_hang.py HOST_SIM HANGING_MODULE WAITING_COMPANION"""
import re
import sys

from viewserver import View, fail


THREADS = "threads the module started, running when it hung: "


def hang_with_a_thread(host_sim, waiting):
    view = View(host_sim, "--timeout", "1", "--companion", waiting)
    try:
        for line in ("load module", "load companion"):
            if view.step(line).get("status") != 0:
                fail(f"{line} did not run")
        answer = view.step("unload companion")
        said = answer.get("message", "")
        if answer.get("kind") != "ended" or answer.get("status") != 3 or \
                "hung during step view:3 (unload companion)" not in said or \
                not re.search(THREADS + r'[0-9]+ "worker"; fix: stop and join every thread', said):
            fail(f"the hang with a thread running was answered with {answer}")
        status, _, recording = view.request("GET", "/api/recording")
        cut = recording.decode(errors="replace").rstrip("\n").split("\n")[-1]
        if status != 200 or not re.fullmatch(
                r"cut during step view:3 \(unload companion\): the module hung: no end after "
                r"1 s \(--timeout\); " + THREADS + r"[0-9]+ 'worker'", cut):
            fail(f"the recording's last line is {cut!r}")
        if view.quit() != 3:
            fail("host-sim view did not exit with 3")
    finally:
        view.stop()


def main():
    host_sim, hanging, waiting = sys.argv[1], sys.argv[2], sys.argv[3]
    hang_with_a_thread(host_sim, waiting)
    view = View(host_sim, "--timeout", "1", "--module", hanging)
    try:
        for line in ("load module", "command interactive",
                     "input radius unit=mm min=0.5 max=100 value=10", "manipulators"):
            if view.step(line).get("status") != 0:
                fail(f"{line} did not run")
        # Below the minimum this build stops itself.
        answer = view.step("drag manipulator#1 0.1")
        said = answer.get("message", "")
        if answer.get("kind") != "ended" or answer.get("status") != 3 or \
                "hung during step view:5 (drag manipulator#1 0.1)" not in said or \
                "1 s" not in said or THREADS in said:
            fail(f"the hang was answered with {answer}")
        if view.state()["ended"] is None:
            fail("the state does not say the session ended")
        status, _, recording = view.request("GET", "/api/recording")
        if status != 200 or b"\ncut " not in recording:
            fail(f"the recording does not end cut: {recording[-300:]!r}")
        status, _, _ = view.request("POST", "/api/step", "load module", origin=True)
        if status != 409:
            fail(f"a step after the end: HTTP {status}, not 409")
        status, _, _ = view.request("POST", "/api/fresh", "", origin=True)
        if status != 200 or view.step("load module").get("status") != 0:
            fail("the fresh session does not run")
        if view.state()["ended"] is not None or view.state()["script"] != "load module\n":
            fail("the fresh session kept the old one's state")
        status = view.quit()
        if status != 3:
            fail(f"host-sim view exited with {status}, not 3")
    finally:
        view.stop()
    print("ok")


if __name__ == "__main__":
    main()
