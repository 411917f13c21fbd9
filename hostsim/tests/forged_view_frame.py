#!/usr/bin/env python3
"""The browser view's page shows only what host-sim's parent verified.

usage: forged_view_frame.py HOST_SIM VIEW_TESTS AT_3 EVERYWHERE WITH_NONCE FOLDER

Each module writes a made-up frame (a passing `addin` that recorded a line
the session never ran) when GetIAddIn is called, and returns null:
  AT_3        to descriptor 3: the frame reaches nobody, and the page's
              `addin` fails as a null GetIAddIn does (status 2)
  EVERYWHERE  to every descriptor, the report channel among them, without the
              nonce: garbage, and the session is stopped (status 3)
  WITH_NONCE  to the report channel, framed with the nonce it found in its
              memory, while the step still runs: no frame the parent takes
              there, so garbage as well (status 3)
Neither the page's recording nor --record's file ever holds the made-up line;
a stopped session's recordings end cut at the step.
"""

import os
import sys

sys.path.insert(0, sys.argv[2])
from viewserver import View, fail  # noqa: E402

MADE_UP = "a step the session never ran"
STOPPED = ("the module wrote something that is not a report on the report channel during "
           "step view:2 (addin)")


def play(host_sim, module, path):
    view = View(host_sim, "--module", module, "--record", path)
    try:
        loaded = view.step("load module")
        answer = view.step("addin")
        status, _, content = view.request("GET", "/api/recording")
        if status != 200:
            fail("recording: HTTP %d" % status)
        ended = view.quit()
    finally:
        view.stop()
    with open(path) as out:
        written = out.read()
    if loaded.get("status") != 0:
        fail("%s: load module: %s" % (module, loaded))
    for where, text in (("the page's recording", content.decode()), ("--record's file", written)):
        if MADE_UP in text:
            fail("%s: %s holds the made-up line:\n%s" % (module, where, text))
        if "load module" not in text or "addin" not in text:
            fail("%s: %s lacks the steps that ran:\n%s" % (module, where, text))
        if answer.get("kind") == "ended" and "\ncut during step view:2 (addin)" not in text:
            fail("%s: %s does not end cut at the step:\n%s" % (module, where, text))
    return answer, ended


def main():
    host_sim, _, at_three, everywhere, with_nonce, folder = sys.argv[1:7]
    os.makedirs(folder, exist_ok=True)

    answer, ended = play(host_sim, at_three, os.path.join(folder, "at-3.hsim"))
    if answer.get("kind") != "step" or answer.get("status") != 2 or \
            "GetIAddIn returned null" not in answer.get("message", ""):
        fail("descriptor 3: addin with a null GetIAddIn, wanted status 2: %s" % answer)
    if answer.get("source") != "view:2" or answer.get("text") != "addin":
        fail("descriptor 3: the step is not named as the page sent it: %s" % answer)
    if ended != 2:
        fail("descriptor 3: host-sim view ended with %d, wanted 2 (a step failed)" % ended)
    print("descriptor 3: addin failed as a null GetIAddIn does; recordings hold only its steps")

    for name, module in (("every descriptor", everywhere), ("with the nonce", with_nonce)):
        answer, ended = play(host_sim, module, os.path.join(folder, name.replace(" ", "-")))
        if answer.get("kind") != "ended" or answer.get("status") != 3 or \
                STOPPED not in answer.get("message", ""):
            fail("%s: wanted the session stopped (3) at view:2: %s" % (name, answer))
        # With the nonce, the frame itself was taken off the channel and
        # refused by the parent: what it shows is the report, not a header.
        if module == with_nonce and ': "V\\x09{' not in answer["message"]:
            fail("%s: the forged frame was not read as a report: %s" % (name, answer))
        if ended != 3:
            fail("%s: host-sim view ended with %d, wanted 3" % (name, ended))
        print("%s: the session was stopped at view:2 (addin); both recordings cut" % name)


main()
