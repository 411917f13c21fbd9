#!/usr/bin/env python3
"""host-sim under a low descriptor limit (prlimit --nofile=N, as containers and
service managers set it).

usage: descriptor_limit.py HOST_SIM MODULE VIEW_TESTS

From 16 up, every subcommand that runs a module works, the browser view's
server and session too: the child's report channel is put at a descriptor
within the limit. Below 16 host-sim refuses
with its own error (status 5) before any module is loaded. host-sim is started
with the standard streams alone, so that the limit it needs is 16.
"""

import os
import resource
import subprocess
import sys
import tempfile

sys.path.insert(0, sys.argv[3])
import viewserver  # noqa: E402


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def limited(descriptors):
    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))

    return limit


def view_session(host_sim, descriptors):
    started = subprocess.Popen

    def popen(*arguments, **options):
        options["preexec_fn"] = limited(descriptors)
        return started(*arguments, **options)

    subprocess.Popen = popen
    try:
        view = viewserver.View(host_sim)
    finally:
        subprocess.Popen = started
    try:
        for line in ("load module", "addin", "command interactive", "input radius",
                     "manipulators", "drag manipulator#1 50", "end command", "unload module"):
            answer = view.step(line)
            if answer.get("kind") != "step" or answer.get("status") != 0:
                fail("view under %d descriptors: %s: %s" % (descriptors, line, answer))
        status = view.quit()
    finally:
        view.stop()
    if status != 0:
        fail("view under %d descriptors ended with %d: %s" % (descriptors, status, view.err))


def main():
    host_sim, module = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "steps.hsim")
        with open(script, "w") as out:
            out.write("load module\naddin\ncommand interactive\ninput radius\nmanipulators\n"
                      "drag manipulator#1 5\nend command\nunload module\n")
        commands = {
            "the default session": ["-q"],
            "run --record": ["-q", "--record", os.path.join(folder, "r.hsim"), "run", script],
            "validate": ["validate", module],
            "diff": ["-q", "diff", "--module", module, "--module", module, script],
        }
        for descriptors in (16, 17, 24, 64, 128):
            for name, arguments in commands.items():
                result = subprocess.run([host_sim] + arguments, capture_output=True, text=True,
                                        preexec_fn=limited(descriptors), timeout=120)
                if result.returncode != 0:
                    fail("%s under %d descriptors: status %d: %s%s" %
                         (name, descriptors, result.returncode, result.stdout[-2000:],
                          result.stderr))
            view_session(host_sim, descriptors)
            print("%d descriptors: every subcommand ran" % descriptors)
        for descriptors in (6, 10, 15):
            for name, arguments in commands.items():
                result = subprocess.run([host_sim] + arguments,
                                        capture_output=True, text=True,
                                        preexec_fn=limited(descriptors), timeout=120)
                wanted = ("host-sim: host-sim itself failed: the descriptor limit is %d "
                          "(ulimit -n), and host-sim needs 16: raise it (ulimit -n 16); no "
                          "module was loaded" % descriptors)
                if result.returncode != 5 or result.stderr.strip() != wanted:
                    fail("%s under %d descriptors: status %d, wanted 5 and `%s`: %s%s" %
                         (name, descriptors, result.returncode, wanted, result.stdout,
                          result.stderr))
            print("%d descriptors: refused before loading" % descriptors)


main()
