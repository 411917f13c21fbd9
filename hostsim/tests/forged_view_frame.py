#!/usr/bin/env python3
"""The browser view's page shows only what host-sim's parent verified.

usage: forged_view_frame.py HOST_SIM VIEW_TESTS FORGES_AT_3 FORGES_EVERYWHERE FOLDER

Both modules write a made-up frame (a passing `addin` that recorded a line
the session never ran) when GetIAddIn is called, and return null. Written to
descriptor 3, the frame reaches nobody: the page's `addin` fails as a null
GetIAddIn does, and neither the page's recording nor --record's file holds the
made-up line. Written to every descriptor, the report channel among them, it
is garbage: the session is stopped (status 3) with the step named, and both
recordings end cut there, again without the made-up line.
"""

import os
import sys

sys.path.insert(0, sys.argv[2])
from viewserver import View, fail  # noqa: E402

MADE_UP = "a step the session never ran"


def recording(view):
    status, _, content = view.request("GET", "/api/recording")
    if status != 200:
        fail("recording: HTTP %d" % status)
    return content.decode()


def main():
    host_sim, _, at_three, everywhere, folder = sys.argv[1:6]
    os.makedirs(folder, exist_ok=True)

    path = os.path.join(folder, "forged-at-3.hsim")
    view = View(host_sim, "--module", at_three, "--record", path)
    try:
        loaded = view.step("load module")
        answer = view.step("addin")
        page = recording(view)
        status = view.quit()
    finally:
        view.stop()
    if loaded.get("status") != 0:
        fail("load module: %s" % loaded)
    if answer.get("kind") != "step" or answer.get("status") != 2 or \
            "GetIAddIn returned null" not in answer.get("message", ""):
        fail("addin with a null GetIAddIn, wanted status 2: %s" % answer)
    if answer.get("source") != "view:2" or answer.get("text") != "addin":
        fail("the step is not named as the page sent it: %s" % answer)
    with open(path) as out:
        written = out.read()
    for where, text in (("the page's recording", page), ("--record's file", written)):
        if MADE_UP in text:
            fail("%s holds the made-up line:\n%s" % (where, text))
        if "load module" not in text or "addin" not in text:
            fail("%s lacks the steps that ran:\n%s" % (where, text))
    if status != 2:
        fail("host-sim view ended with %d, wanted 2 (a step failed)" % status)
    print("descriptor 3: addin failed as a null GetIAddIn does; recordings hold only its steps")

    path = os.path.join(folder, "forged-everywhere.hsim")
    view = View(host_sim, "--module", everywhere, "--record", path)
    try:
        view.step("load module")
        answer = view.step("addin")
        page = recording(view)
        status = view.quit()
    finally:
        view.stop()
    message = answer.get("message", "")
    if answer.get("kind") != "ended" or answer.get("status") != 3 or \
            "the module wrote something that is not a report on the report channel during " \
            "step view:2 (addin)" not in message:
        fail("a frame written to the channel, wanted the session stopped (3): %s" % answer)
    with open(path) as out:
        written = out.read()
    for where, text in (("the page's recording", page), ("--record's file", written)):
        if MADE_UP in text:
            fail("%s holds the made-up line:\n%s" % (where, text))
        if "\ncut during step view:2 (addin)" not in text:
            fail("%s does not end cut at the step:\n%s" % (where, text))
    if status != 3:
        fail("host-sim view ended with %d, wanted 3" % status)
    print("every descriptor: the session was stopped at view:2 (addin); both recordings cut")


main()
