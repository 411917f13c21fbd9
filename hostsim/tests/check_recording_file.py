#!/usr/bin/env python3
"""How a recording file is finished when a session ends, in order or not.

usage: check_recording_file.py CASE HOST_SIM [LIBRARY...]

CASE:
  term, hup, interrupt, kill-child  a session at the prompt gets the signal
                     (interrupt: SIGINT to its process group, as Ctrl-C does;
                     kill-child: SIGKILL to the session's child process): the
                     recording is renamed into place, marked cut, and its
                     replay says so and fails
  kill-child-after-one  the same, killed after the session's first step: the
                     cut is after that step
  timeout LIBRARY    a module that hangs in a step (--timeout 1): the same
  crash LIBRARY      a module that crashes in a step: the same
  exits LIBRARY      a module that ends the process in GetIAddIn: the same
  kill-host-sim      SIGKILL to host-sim itself: the target keeps what it held
                     (the temporary file stays beside it)
  write-error        a file size limit makes the writes fail: host-sim's own
                     error (status 5), nobody ends of SIGXFSZ, the target
                     keeps what it held and no temporary file is left
  writers            two sessions recording to one path at once: the file is
                     one whole recording, never the two interleaved
"""

import glob
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def temporaries(target):
    folder, name = os.path.split(target)
    return glob.glob(os.path.join(folder, "." + name + ".recording-*"))


def wait_for(condition, what, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    fail("timed out waiting for " + what)


def child_of(pid):
    path = "/proc/%d/task/%d/children" % (pid, pid)
    with open(path) as children:
        pids = children.read().split()
    return int(pids[0]) if pids else None


def check_cut(host_sim, target, status, want_status, want_reason, modules=()):
    if status != want_status:
        fail("host-sim ended with status %d, wanted %d" % (status, want_status))
    if temporaries(target):
        fail("a temporary file is left: %s" % temporaries(target))
    with open(target) as recording:
        lines = recording.read().splitlines()
    if not lines or not lines[-1].startswith("cut "):
        fail("the recording does not end with a cut line: %r" % lines[-3:])
    if want_reason not in lines[-1]:
        fail("the cut line does not say %r: %s" % (want_reason, lines[-1]))
    # Against the builds it was recorded with: another module is refused.
    replay = subprocess.run([host_sim, "-q"] + list(modules) + ["run", target],
                            capture_output=True, text=True, timeout=60)
    if replay.returncode == 0 or "cut short" not in replay.stderr:
        fail("the replay of the cut recording ended with status %d: %s" %
             (replay.returncode, replay.stderr))
    print("cut as wanted: " + lines[-1])


def at_the_prompt(host_sim, target, steps=("load module", "command interactive", "input radius")):
    """A session at the prompt that has run a few steps and waits for more."""
    session = subprocess.Popen([host_sim, "-q", "-i", "--record", target],
                               stdin=subprocess.PIPE, text=True, start_new_session=True)
    session.stdin.write("".join(step + "\n" for step in steps))
    session.stdin.flush()

    def recorded():
        for path in temporaries(target):
            with open(path) as partial:
                if steps[-1] in partial.read():
                    return True
        return False

    wait_for(recorded, "the last step in the temporary file")
    return session


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    case, host_sim, libraries = sys.argv[1], sys.argv[2], sys.argv[3:]
    folder = tempfile.mkdtemp(prefix="hostsim-recording-")
    target = os.path.join(folder, "session.hsim")

    signals = {"term": (signal.SIGTERM, 128 + signal.SIGTERM, "SIGTERM"),
               "hup": (signal.SIGHUP, 128 + signal.SIGHUP, "SIGHUP"),
               "interrupt": (signal.SIGINT, 128 + signal.SIGINT, "SIGINT"),
               "kill-child": (signal.SIGKILL, 3, "SIGKILL"),
               "kill-child-after-one": (signal.SIGKILL, 3,
                                        "cut after step input:1 (load module): the module crashed: SIGKILL")}
    if case in signals:
        number, want_status, reason = signals[case]
        if case == "kill-child-after-one":
            session = at_the_prompt(host_sim, target, ("load module",))
        else:
            session = at_the_prompt(host_sim, target)
        if case == "interrupt":
            os.killpg(session.pid, number)
        elif case.startswith("kill-child"):
            os.kill(child_of(session.pid), number)
        else:
            session.send_signal(number)
        status = session.wait(timeout=30)
        session.stdin.close()
        check_cut(host_sim, target, status, want_status, reason)
    elif case in ("timeout", "crash", "exits"):
        # The changed builds hang or crash dragging below the minimum; the
        # exiting one ends the process in GetIAddIn.
        steps, options, reason = {
            "timeout": ("command interactive\ninput radius min=0.5 max=100\nmanipulators\n"
                        "drag manipulator#1 0.1\n", ["--timeout", "1"], "hung"),
            "crash": ("command interactive\ninput radius min=0.5 max=100\nmanipulators\n"
                      "drag manipulator#1 0.1\n", [], "crashed"),
            "exits": ("addin\n", [], "ended the process"),
        }[case]
        script = os.path.join(folder, "cut.hsim")
        with open(script, "w") as out:
            out.write("load module\n" + steps + "say never reached\n")
        command = [host_sim, "-q", "--module", libraries[0]] + options
        status = subprocess.run(command + ["--record", target, "run", script],
                                timeout=60).returncode
        check_cut(host_sim, target, status, 3, reason, ["--module", libraries[0]])
        # Not green against the same build either.
        replay = subprocess.run(command + ["run", target], capture_output=True, timeout=60)
        if replay.returncode == 0:
            fail("the cut recording replays green against the build that cut it")
    elif case == "kill-host-sim":
        with open(target, "w") as old:
            old.write("old\n")
        session = at_the_prompt(host_sim, target)
        session.kill()
        session.wait(timeout=30)
        session.stdin.close()
        with open(target) as kept:
            if kept.read() != "old\n":
                fail("the target changed although host-sim never finished it")
        if len(temporaries(target)) != 1:
            fail("wanted the temporary file left beside the target: %s" % temporaries(target))
        print("the target kept what it held; the temporary file stays beside it")
    elif case == "write-error":

        def small_files(signal_disposition):
            def limit():
                signal.signal(signal.SIGXFSZ, signal_disposition)
                resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))

            return limit

        # The default session, and one of commands only: each of its steps
        # goes to the file as one piece, without the buffer in between. With
        # SIGXFSZ as a shell leaves it (ulimit -f), neither host-sim nor the
        # session's child may end of it: the write fails, host-sim says so
        # with its own status (5), and the module is not blamed.
        commands = os.path.join(folder, "commands.hsim")
        with open(commands, "w") as out:
            out.write("load module\ncommand interactive\ninput radius\nmanipulators\n")
            out.write("".join("drag manipulator#1 %d\n" % (i % 90 + 1) for i in range(60)))
        for disposition in (signal.SIG_DFL, signal.SIG_IGN):
            for arguments in ([], ["run", commands]):
                with open(target, "w") as old:
                    old.write("old\n")
                result = subprocess.run([host_sim, "-q", "--record", target] + arguments,
                                        capture_output=True, text=True,
                                        preexec_fn=small_files(disposition), timeout=60)
                said = "%s, SIGXFSZ %s: status %d: %s" % (
                    arguments or "default session", disposition, result.returncode,
                    result.stderr)
                wanted = ("host-sim: cannot write the recording '%s': write: File too large "
                          "(EFBIG); the target was left as it was" % target)
                if result.returncode != 5 or wanted not in result.stderr.splitlines():
                    fail("wanted status 5 and `%s`; got %s" % (wanted, said))
                if "the module" in result.stderr or "SIGXFSZ" in result.stderr:
                    fail("the module is blamed for host-sim's write: " + said)
                with open(target) as kept:
                    if kept.read() != "old\n":
                        fail("the target changed although the recording could not be written")
                if temporaries(target):
                    fail("a temporary file is left: %s" % temporaries(target))
                print(said.strip())
    elif case == "writers":
        # A session at the prompt records a few steps and waits; a second one
        # records to the same path from start to end meanwhile; then the
        # first records one step more and ends.
        first = "say the first\nload module\ncommand interactive\ninput radius\n"
        last = "manipulators\n"
        second = os.path.join(folder, "second.hsim")
        with open(second, "w") as out:
            out.write("say the second\nload module\n")
        wholes = []
        for command, text in (([host_sim, "-q", "-i"], first + last), ([host_sim, "-q", "run", second],
                                                                 None)):
            alone = os.path.join(folder, "alone.hsim")
            subprocess.run(command + ["--record", alone], input=text, text=True, check=True)
            with open(alone) as whole:
                wholes.append(whole.read())
        waiting = subprocess.Popen([host_sim, "-q", "-i", "--record", target],
                                   stdin=subprocess.PIPE, text=True)
        waiting.stdin.write(first)
        waiting.stdin.flush()
        time.sleep(0.5)
        subprocess.run([host_sim, "-q", "--record", target, "run", second], check=True)
        waiting.stdin.write(last)
        waiting.stdin.close()
        if waiting.wait(timeout=60) != 0:
            fail("the first session failed")
        with open(target) as result:
            if result.read() not in wholes:
                fail("the recording is neither session's whole recording")
        print("one whole recording")
    else:
        sys.exit(__doc__)
    shutil.rmtree(folder)


if __name__ == "__main__":
    main()
