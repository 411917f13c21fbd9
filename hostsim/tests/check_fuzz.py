#!/usr/bin/env python3
"""Checks one run of `host-sim fuzz` against a module with a planted fault (or
none), and that what it hands back shows the fault again.

usage: check_fuzz.py CASE HOST_SIM [HOST_SIM_ARGUMENT...]

CASE is one of the rows of CASES below: the status fuzz must end with, the
kind of finding (the file's name before -1.hsim), the most steps the shrunk
script may keep, what its header must name, the status its replay command
must end with and what the replay must print. `clean` wants no finding; `same-seed`
runs the command twice and wants the same finding and the same count of
sessions, steps and edges.
"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# case: (fuzz status, finding kind, most steps, header pattern, replay status, replay pattern)
CASES = {
    "crash": (1, "crash", 6, r"the module crashed during step \d+ \(drag manipulator#1 ", 3,
              r"the module crashed during step .*: SIG"),
    "law": (1, "law", 6, r"a drag of manipulator#1 to \S+ must leave it and input#1 at", 1,
            r"expect failed: .*(value|distance)"),
    "hang": (1, "hang", 6, r"the module hung during step \d+ \(drag manipulator#1 ", 3,
             r"the module hung during step"),
    # (a ThreadSanitizer build's own thread is no module's: still 1)
    "thread": (1, "left", 2, r"left 1 thread\(s\) running after they were unloaded", 1,
               r"expect failed: the process runs \d+ thread\(s\) besides host-sim's own, expected 0: "
               r".*\"parked-forever\""),
    "difference": (1, "difference", 6, r"the two builds differ during step \d+ \(drag ", 1,
                   r"\(the first to differ\).*drag manipulator#1"),
    # The crash of a build with sanitizer coverage: the edges are counted and
    # the sessions that reached new ones kept in the corpus.
    "coverage": (1, "crash", 6, r"the module crashed during step \d+ \(drag manipulator#1 ", 3,
                 r"the module crashed during step .*: SIG"),
    # Companions whose fault waits behind a longer sequence: a companion
    # made, then a typed value and a drag in one order or the other.
    "companion-crash": (1, "crash", 10, r"the module crashed during step \d+ \(drag manipulator#1 ",
                        3, r"the module crashed during step .*: SIG"),
    "companion-hang": (1, "hang", 10, r"the module hung during step \d+ \(drag manipulator#1 ", 3,
                       r"the module hung during step"),
    "companion-difference": (1, "difference", 10,
                             r"the two builds differ during step \d+ \((type|value) input#1 ", 1,
                             r"\(the first to differ\).*(type|value) input#1 .*\n.*\n +description manipulator#1 1 "),
    # What an unload leaves in the host's register or the module's registry.
    "registration": (1, "left", 2, r"the modules left 1 interface registration\(s\) in the host's "
                     r"register after they were unloaded: LeakedInterface$", 1,
                     r"expect failed: 1 registrations, expected 0"),
    "creator": (1, "law", 4, r"during step 3 \(unload kept\): unloading kept must remove what it "
                r"registered; it left 1 companion creator", 3,
                r"expect failed: the registry holds 1 creator\(s\), expected 0"),
    "address": (1, "exit", 6, r"the module ended the process during step \d+ \(drag "
                r"manipulator#1 .* with exit status 1", 3,
                r"AddressSanitizer: heap-buffer-overflow"),
}

# A session the corpus starts with. A creator left behind ends the process
# when the module unloads at the session's end, a crash the fuzzer finds
# first unless an unload step comes before it: this one has it.
SEEDS = {"creator": "load module\nload companion as=kept\nunload kept\n"}


def fuzz(host_sim, arguments, out):
    # Started by a path relative to its folder, so that the replay command,
    # run from another folder, shows whether it names host-sim wherever it runs.
    return subprocess.run(["./" + os.path.basename(host_sim), *arguments, "--out", out],
                          cwd=os.path.dirname(os.path.abspath(host_sim)), capture_output=True,
                          text=True, timeout=300)


def steps_of(script):
    return [line for line in script.splitlines() if line and not line.startswith("#")
            and not line.startswith("expect ") or line.startswith("expect error ")]


def main():
    case, host_sim, arguments = sys.argv[1], sys.argv[2], sys.argv[3:]
    work = tempfile.mkdtemp(prefix="hostsim-fuzz-")
    failures = []
    try:
        if case == "clean":
            done = fuzz(host_sim, arguments, os.path.join(work, "out"))
            if done.returncode != 0 or os.path.exists(os.path.join(work, "out")):
                failures.append(f"status {done.returncode}, wanted 0 and no finding:\n"
                                f"{done.stderr}")
            if not re.search(r"^\d+ sessions, \d+ steps in [\d.]+ s", done.stdout, re.M):
                failures.append(f"no summary line in:\n{done.stdout}")
        elif case == "interrupt":
            # Ctrl-C once the corpus holds a session: the run ends as a shell
            # reports it, with its summary, and the corpus stays.
            corpus = os.path.join(work, "corpus")
            running = subprocess.Popen([host_sim, *arguments, "--out", os.path.join(work, "out"),
                                        "--corpus", corpus], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True)
            for _ in range(600):
                if os.path.isdir(corpus) and os.listdir(corpus):
                    break
                time.sleep(0.05)
            running.send_signal(signal.SIGINT)
            out, err = running.communicate(timeout=60)
            if running.returncode != 128 + signal.SIGINT or not os.listdir(corpus):
                failures.append(f"status {running.returncode} (wanted {128 + signal.SIGINT}), "
                                f"corpus {os.listdir(corpus)}:\n{out}{err}")
            if not re.search(r"^\d+ sessions, \d+ steps in [\d.]+ s", out, re.M):
                failures.append(f"no summary line in:\n{out}")
        elif case == "same-seed":
            runs = [fuzz(host_sim, arguments, os.path.join(work, name)) for name in ("a", "b")]
            texts = []
            for name, done in zip(("a", "b"), runs):
                files = sorted(os.listdir(os.path.join(work, name)))
                if done.returncode != 1 or not files:
                    failures.append(f"run {name}: status {done.returncode}, no finding")
                    continue
                with open(os.path.join(work, name, files[0])) as file:
                    text = file.read().replace(os.path.join(work, name), "OUT")
                # The summary without its time: the sessions, steps and edges.
                texts.append((files, text, re.sub(r" in [\d.]+ s", "", done.stdout)))
            if len(texts) == 2 and texts[0] != texts[1]:
                failures.append(f"the same seed gave two findings:\n{texts[0]}\n{texts[1]}")
        else:
            status, kind, most, header, replay_status, replay_pattern = CASES[case]
            out = os.path.join(work, "out")
            corpus = os.path.join(work, "corpus")
            if case == "coverage":
                arguments = [*arguments, "--corpus", corpus]
            if case in SEEDS:
                os.makedirs(corpus)
                with open(os.path.join(corpus, "seed.hsim"), "w") as file:
                    file.write(SEEDS[case])
                arguments = [*arguments, "--corpus", corpus]
            done = fuzz(host_sim, arguments, out)
            if case == "coverage" and (not re.search(r"; \d+ edges;", done.stdout)
                                       or not os.listdir(corpus)):
                failures.append(f"no edges counted or no session kept in the corpus:\n"
                                f"{done.stdout}")
            path = os.path.join(out, kind + "-1.hsim")
            if done.returncode != status or not os.path.exists(path):
                failures.append(f"status {done.returncode} (wanted {status}), "
                                f"files {os.listdir(out) if os.path.isdir(out) else 'none'}:\n"
                                f"{done.stdout}{done.stderr}")
            else:
                with open(path) as file:
                    script = file.read()
                first = script.splitlines()[0]
                if not re.search(header, first):
                    failures.append(f"the header does not name the finding ({header}):\n{script}")
                if len(steps_of(script)) > most:
                    failures.append(f"shrunk to {len(steps_of(script))} steps, wanted at most "
                                    f"{most}:\n{script}")
                log = path[:-len(".hsim")] + ".stderr"
                if case == "address" and not (os.path.exists(log) and re.search(
                        r"AddressSanitizer: heap-buffer-overflow", open(log).read())):
                    failures.append(f"no sanitizer report kept beside the script ({log})")
                if case == "address" and not re.search(
                        r"^# sanitizer: ERROR: AddressSanitizer: heap-buffer-overflow on address "
                        r"0x[0-9a-f]+ \(the report: exit-1\.stderr\)$", script, re.M):
                    failures.append(f"the header does not name the sanitizer's report:\n{script}")
                replay = re.search(r"^# replay: (.*)$", script, re.M)
                if not replay:
                    failures.append(f"no replay command:\n{script}")
                else:
                    try:
                        again = subprocess.run(shlex.split(replay.group(1)), cwd=work,
                                               capture_output=True, text=True, timeout=120)
                    except OSError as error:
                        again = subprocess.CompletedProcess(replay.group(1), -1, "", str(error))
                    if again.returncode != replay_status or not re.search(
                            replay_pattern, again.stdout + again.stderr):
                        failures.append(f"the replay ended with {again.returncode} (wanted "
                                        f"{replay_status}, /{replay_pattern}/):\n"
                                        f"{again.stdout}{again.stderr}\n{script}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
