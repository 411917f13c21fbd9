#!/usr/bin/env python3
"""Records and replays many generated sessions and requires of each that

  - the recording replays green against the same build,
  - recording the same session again gives the same bytes, and
  - every object its expectations speak of has a name host-sim gave it: with
    these modules nothing is `unnamed` (a name made from an address alone
    would pass on to whatever the heap puts there next).

usage: record_replay_property.py HOST_SIM FIRST SECOND POINTER

FIRST, SECOND and POINTER are companion modules loaded under those names (the
pointer companion describes itself with an address host-sim has no name for).

A session is a random walk through the command language: every command,
expectations that hold and ones that do not, steps the session refuses,
modules unloaded and loaded again, the example companion and two more. Most
sessions are typed at the prompt (through a pipe), where a refused step does
not end the session; the rest are `run` scripts, where it does unless the
script expects it (`expect error`).

Environment:
  HOSTSIM_PROPERTY_SESSIONS  how many sessions (default 300)
  HOSTSIM_PROPERTY_SEED      the first session's seed (default 1; "random"
                             picks one); session i has seed SEED+i, so
                             HOSTSIM_PROPERTY_SEED=N HOSTSIM_PROPERTY_SESSIONS=1
                             plays a failed session again
  HOSTSIM_PROPERTY_KEEP      a folder: every failed session's files are kept
                             there (default: a temporary folder, named on
                             failure)
"""

import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile


class Model:
    """What the generator believes the session holds. It only guides the
    choice of commands: when it is wrong, a step is refused, which a session
    is allowed to be."""

    COMPANIONS = ["companion", "first", "second", "pointer"]

    def __init__(self, rng):
        self.rng = rng
        self.module = False
        self.addin = False
        self.companions = []
        self.command = None  # "interactive", "plain" or None
        self.inputs = []  # (name, kind) of the running command
        self.manipulators = []  # names alive
        self.input_counter = 0
        self.manipulator_counter = 0

    # ---- names -------------------------------------------------------------
    def some_input(self, kinds=("radius", "real", "text")):
        chosen = [name for name, kind in self.inputs if kind in kinds]
        if chosen and self.rng.random() < 0.9:
            return self.rng.choice(chosen)
        return "input#%d" % self.rng.randint(1, self.input_counter + 2)

    def some_manipulator(self):
        if self.manipulators and self.rng.random() < 0.9:
            return self.rng.choice(self.manipulators)
        return "manipulator#%d" % self.rng.randint(1, self.manipulator_counter + 2)

    def new_manipulator(self):
        self.manipulator_counter += 1
        self.manipulators.append("manipulator#%d" % self.manipulator_counter)

    def number(self):
        return self.rng.choice(["0", "0.5", "1", "10", "42", "99.5", "100", "150", "-3",
                                "1e3", "0.25", "7"])

    # ---- steps -------------------------------------------------------------
    def choices(self):
        """(weight, maker) for each command that may come next."""
        r = self.rng
        out = []
        if not self.module:
            out.append((8, self.load_module))
        else:
            if not self.addin:
                out.append((3, lambda: self.do("addin", addin=True)))
            else:
                out.append((1, lambda: "addin"))
                out.append((1, lambda: "query " + r.choice(
                    ["IAddIn", "VudadiVIvizavIRAddIn", "SoftSelectRadiusManipulator",
                     "NoSuchInterface"])))
            missing = [c for c in self.COMPANIONS if c not in self.companions]
            if missing:
                out.append((3, lambda: self.load_companion(r.choice(missing))))
            if self.command is None:
                out.append((6, self.begin_command))
                if self.companions:
                    out.append((2, self.unload_companion))
                else:
                    out.append((2, self.unload_module))
            else:
                out.append((7, self.make_input))
                out.append((5, self.request_manipulators))
                out.append((2, self.end_command))
        out.append((1, lambda: "registrations"))
        out.append((1, lambda: "say " + r.choice(["hello", "a 0x1234 note", "step; done"])))
        out.append((1, lambda: "help " + r.choice(["", "drag", "expect value"])))
        if self.command is not None:
            out.append((3, lambda: "deferred" +
                        ("" if r.random() < 0.5 else " " + self.some_manipulator())))
            out.append((5, lambda: "drag %s %s" % (self.some_manipulator(), self.number())))
            out.append((3, lambda: "type %s %s" % (
                self.some_input(("radius", "real")),
                r.choice(["42", "\"1 mm\"", "abc", "12.5", "\"\""]))))
            out.append((3, lambda: "value %s %s%s" % (
                self.some_input(("radius", "real")), self.number(),
                " quiet" if r.random() < 0.3 else "")))
            out.append((1, lambda: "text %s %s" % (self.some_input(("text",)),
                                                    r.choice(["hi", "\"two words\"", "0x7f00aa"]))))
            out.append((2, lambda: "limits %s min=%s max=%s" % (
                self.some_input(("radius", "real")), r.choice(["none", "0", "0.5", "5"]),
                r.choice(["none", "50", "100"]))))
            out.append((2, lambda: "bind %s %s" % (
                self.some_manipulator(),
                "none" if r.random() < 0.3 else self.some_input(("radius",)))))
            out.append((2, self.copy))
            out.append((1, self.make))
            out.append((1, self.placement))
            out.append((1, lambda: "feed %s %s%s" % (
                self.some_manipulator(), r.choice(["none", "plain", "linear"]),
                " input=" + self.some_input() if r.random() < 0.5 else "")))
            out.append((2, lambda: r.choice(["hold ", "release "]) + self.some_manipulator()))
        out.append((6, self.expectation))
        return out

    def do(self, line, **changes):
        for key, value in changes.items():
            setattr(self, key, value)
        return line

    def load_module(self):
        self.module = True
        self.addin = False
        return "load module"

    def load_companion(self, name):
        self.companions.append(name)
        return "load companion" if name == "companion" else "load companion as=" + name

    def unload_companion(self):
        name = self.companions.pop(self.rng.randrange(len(self.companions)))
        return "unload " + name

    def unload_module(self):
        self.module = False
        self.addin = False
        return "unload module"

    def begin_command(self):
        self.command = self.rng.choice(["interactive", "interactive", "plain"])
        self.inputs = []
        return "command " + self.command

    def end_command(self):
        self.command = None
        self.inputs = []
        self.manipulators = []
        return "end command"

    def make_input(self):
        r = self.rng
        kind = r.choice(["radius", "radius", "real", "text"])
        self.input_counter += 1
        self.inputs.append(("input#%d" % self.input_counter, kind))
        options = []
        if kind != "text":
            if r.random() < 0.5:
                options.append("unit=mm")
            if r.random() < 0.5:
                options.append("min=" + r.choice(["0", "0.5", "none"]))
            if r.random() < 0.5:
                options.append("max=" + r.choice(["100", "10", "none"]))
            if r.random() < 0.3:
                options.append("value=" + self.number())
        return " ".join(["input", kind] + options)

    def request_manipulators(self):
        if self.command == "interactive":
            for _name, kind in self.inputs:
                if kind == "radius":
                    self.new_manipulator()
        return "manipulators"

    def copy(self):
        line = "copy " + self.some_manipulator()
        self.new_manipulator()
        return line

    def make(self):
        r = self.rng
        owner = "none" if r.random() < 0.3 else self.some_manipulator()
        self.new_manipulator()
        return "make %s %d %d" % (owner, r.randint(0, 3), r.randint(1, 400))

    def placement(self):
        r = self.rng
        words = ["placement"]
        if r.random() < 0.6:
            words.append("manipulator=" + self.some_manipulator())
        if r.random() < 0.6:
            words.append("input=" + self.some_input())
        if r.random() < 0.4:
            words.append("axis=" + str(r.randint(0, 2)))
        self.new_manipulator()
        return " ".join(words)

    def expectation(self):
        r = self.rng
        m, i = self.some_manipulator(), self.some_input()
        return "expect " + r.choice([
            "value %s %s" % (i, self.number()),
            "valid %s %s" % (i, r.choice(["yes", "no"])),
            "distance %s %s" % (m, self.number()),
            "axis %s 0" % m,
            "length %s 350" % m,
            "queued %s %d" % (m, r.randint(0, 1)),
            "companions %s %d" % (m, r.randint(0, 3)),
            "companion %s radius readout" % m,
            "description %s 1 radius readout for manipulator %s (axis 0, length 350)" % (m, m),
            "creators %d" % r.randint(0, 3),
            "subscribed %s %s" % (m, i),
            "unsubscribed %s %s" % (m, i),
            "bound %s %s" % (m, r.choice([i, "none"])),
            "manipulators %d" % len(self.manipulators),
            "registrations %d" % r.randint(0, 3),
            "registered SoftSelectRadiusManipulator",
            "unregistered SoftSelectRadiusManipulator",
            "answers IAddIn yes",
            "mapped %s %s" % (r.choice(self.COMPANIONS + ["module"]), r.choice(["yes", "no"])),
            "journal is nothing",
            "journal has distance %s 100" % m,
            "journal lacks value %s 1" % i,
            "error drag %s 5" % m,
            "error unload module",
        ])

    def step(self):
        weights = self.choices()
        total = sum(weight for weight, _ in weights)
        pick = self.rng.uniform(0, total)
        for weight, maker in weights:
            pick -= weight
            if pick <= 0:
                return maker()
        return weights[-1][1]()


def generate(seed):
    """(lines, interactive) of session `seed`."""
    rng = random.Random(seed)
    model = Model(rng)
    interactive = rng.random() < 0.7
    lines = []
    for _ in range(rng.randint(5, 60)):
        line = model.step()
        # A script stops at a refused step unless it says it expects one.
        if not interactive and rng.random() < 0.05 and line.split()[0] not in ("expect", "help"):
            line = "expect error " + line
        lines.append(line)
    if interactive and rng.random() < 0.3:
        lines.append("quit")
    return lines, interactive


def run(command, stdin_text=None):
    return subprocess.run(command, input=stdin_text, capture_output=True, text=True,
                          timeout=60)


def check(seed, host_sim, companions, folder):
    """None when session `seed` holds, else what went wrong."""
    lines, interactive = generate(seed)
    script = "".join(line + "\n" for line in lines)
    base = os.path.join(folder, "session-%d" % seed)
    with open(base + ".hsim", "w") as out:
        out.write(script)
    common = [host_sim, "-q"] + companions
    recordings = []
    for attempt in (1, 2):
        recording = "%s.recorded-%d.hsim" % (base, attempt)
        if interactive:
            result = run(common + ["-i", "--record", recording], script)
        else:
            result = run(common + ["--record", recording, "run", base + ".hsim"])
        # The module and its companions are well behaved: whatever the steps
        # did, the session itself ends in order.
        if result.returncode not in (0, 1, 2):
            return "recording %d ended with status %d: %s" % (
                attempt, result.returncode, result.stderr.strip()[-400:])
        if not os.path.exists(recording):
            return "recording %d was not written" % attempt
        recordings.append(recording)
    with open(recordings[0], "rb") as a, open(recordings[1], "rb") as b:
        first = a.read()
        if first != b.read():
            return "the second recording differs from the first (diff %s %s)" % tuple(recordings)
    for number, line in enumerate(first.decode("utf-8", "replace").splitlines(), 1):
        if line.startswith("expect ") and re.search(r"\b(unnamed|object#[0-9]+)\b", line):
            return "%s:%d pins an object host-sim has no name for: %s" % (recordings[0], number,
                                                                          line)
    replay = run(common + ["run", recordings[0]])
    if replay.returncode != 0:
        return "the replay ended with status %d:\n%s" % (replay.returncode,
                                                         replay.stderr.strip()[-1500:])
    for path in [base + ".hsim"] + recordings:
        os.remove(path)
    return None


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    host_sim, first, second, pointer = sys.argv[1:]
    companions = ["--companion", "first=" + first, "--companion", "second=" + second,
                  "--companion", "pointer=" + pointer]
    count = int(os.environ.get("HOSTSIM_PROPERTY_SESSIONS", "300"))
    seed_text = os.environ.get("HOSTSIM_PROPERTY_SEED", "1")
    first_seed = random.SystemRandom().randrange(1 << 31) if seed_text == "random" \
        else int(seed_text)
    keep = os.environ.get("HOSTSIM_PROPERTY_KEEP")
    folder = keep or tempfile.mkdtemp(prefix="hostsim-property-")
    os.makedirs(folder, exist_ok=True)
    workers = min(4, os.cpu_count() or 1)
    failures = []
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        futures = {pool.submit(check, first_seed + i, host_sim, companions, folder):
                   first_seed + i for i in range(count)}
        for future in concurrent.futures.as_completed(futures):
            problem = future.result()
            if problem is not None:
                failures.append((futures[future], problem))
    failures.sort()
    for seed, problem in failures[:10]:
        print("session seed %d: %s" % (seed, problem))
        print("  again: HOSTSIM_PROPERTY_SEED=%d HOSTSIM_PROPERTY_SESSIONS=1 %s" % (
            seed, " ".join(sys.argv)))
    if failures:
        print("%d of %d sessions failed (seeds %d to %d); their files are in %s" % (
            len(failures), count, first_seed, first_seed + count - 1, folder))
        return 1
    if not keep:
        shutil.rmtree(folder)
    print("%d sessions recorded twice and replayed green (seeds %d to %d)" % (
        count, first_seed, first_seed + count - 1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
