#!/usr/bin/env python3
"""Runs one case of a script test and checks what its header expects.

A script test is a host-sim script whose first lines, up to the first empty
line, are a header of comment lines; the script itself is what follows that
empty line:

    # RUN NAME: ARGUMENTS      a case: host-sim run with ARGUMENTS (shell words)
    # THEN: ARGUMENTS          a further step of the case: host-sim run again
    # READ: FILE               a further step: the output is FILE's content
    # STATUS: N                the exit status the step must give
    # FAILS: N                 how many lines may contain " FAIL " (default: any)
    # CHECK: PATTERN           some line of the output must match (grep -E)
    # CHECK-NOT: PATTERN       no line of the output may match
    # RUNS: N                  the step runs N times and must give the same
    #                          status and output every time (see below)
    # TIMEOUT: SECONDS         the case gets this long (default: 60), all its runs
    # MEMORY-LIMIT: KB         address space of host-sim (not under sanitizers)
    # ENV: NAME=VALUE          host-sim runs with NAME set to VALUE
    # CWD: FOLDER              host-sim runs in FOLDER (default: where CTest runs)
    # UNLESS: FEATURE          no such test in a build with FEATURE: sanitizer
    #                          (any), address-sanitizer
    # any other comment        says why

A file may hold several cases. STATUS, FAILS, CHECK, CHECK-NOT and RUNS
belong to the step above them (the RUN line, a THEN or a READ; a READ has no
STATUS or RUNS), and check that step's output alone; TIMEOUT, MEMORY-LIMIT,
ENV, CWD and UNLESS belong to the case. The steps run in order, and the first
that does not hold ends the case. A run's output is standard output and
standard error together, as one stream, and its standard input is the script.
In ARGUMENTS, FILE, FOLDER and ENV values, `%s` names a file that holds the
script under the script's own file name, so that host-sim's messages name the
script as the test file does and count its lines from the first line after
the header; `%t` a file of the case's own that no step has made yet (a
recording, say); `%{TARGET}` the file of a CMake target that the folder's
tests name, and `%{dir:TARGET}` and `%{name:TARGET}` its folder and its name
in it; `%S` the folder the script is in.

With RUNS, a thread's id before its name (`1234 "worker"`), which no two runs
share, is written `ID "worker"` in the output that is compared and checked.

    check_script.py PATHS SCRIPT CASE             run the case and check it
    check_script.py --show PATHS SCRIPT CASE      print the case as JSON
    check_script.py --cases FEATURES SCRIPT...    print "CASE SCRIPT" for each
                                                  case the build's FEATURES
                                                  (a comma-separated list) allow

PATHS is a JSON file with "host-sim", "sanitize" and "targets" (name to path,
"" for a target this build does not have).
"""

import json
import os
import re
import resource
import shlex
import subprocess
import sys
import tempfile
import time

STEP_KEYS = ("STATUS", "FAILS", "CHECK", "CHECK-NOT", "RUNS")
CASE_KEYS = ("TIMEOUT", "MEMORY-LIMIT", "ENV", "CWD", "UNLESS")
FEATURES = ("sanitizer", "address-sanitizer")
NUMBERS = {"STATUS": "status", "FAILS": "fails", "TIMEOUT": "timeout",
           "MEMORY-LIMIT": "memory_limit", "RUNS": "runs"}


class HeaderError(Exception):
    pass


def read_script(path):
    """The header's lines and the script's bytes after it."""
    with open(path, "rb") as source:
        data = source.read()
    header, separator, body = data.partition(b"\n\n")
    if not separator:
        raise HeaderError(f"{path}: no empty line ends the header")
    lines = header.decode("utf-8").split("\n")
    for number, line in enumerate(lines, 1):
        if not line.startswith("#"):
            raise HeaderError(f"{path}:{number}: a header line is a comment: {line!r}")
    return lines, body


def new_step(kind, text):
    return {"kind": kind, "text": text, "status": None, "fails": None, "patterns": [],
            "runs": None}


def number_of(path, number, name, value):
    if not re.fullmatch(r"[0-9]+(\.[0-9]+)?", value):
        raise HeaderError(f"{path}:{number}: {name} takes a number, not {value!r}")
    if name == "TIMEOUT":
        return float(value)
    if name == "RUNS" and int(value) < 1:
        raise HeaderError(f"{path}:{number}: RUNS takes 1 or more, not {value!r}")
    return int(value)


def parse_cases(path, lines):
    """Every case of the header, in order: its name, steps and settings."""
    cases = []
    for number, line in enumerate(lines, 1):
        run = re.match(r"^# RUN ([^ :]+): ?(.*)$", line)
        if run:
            cases.append({"name": run.group(1), "steps": [new_step("run", run.group(2))],
                          "timeout": 60, "memory_limit": None, "environment": [],
                          "folder": None, "unless": []})
            continue
        key = re.match(r"^# ([A-Z-]+): ?(.*)$", line)
        if not key or key.group(1) not in STEP_KEYS + CASE_KEYS + ("THEN", "READ"):
            if re.match(r"^# ?RUN", line):
                raise HeaderError(f"{path}:{number}: a RUN line names its case: {line!r}")
            continue
        name, value = key.group(1), key.group(2)
        if not cases:
            raise HeaderError(f"{path}:{number}: {name} before any RUN line")
        case = cases[-1]
        step = case["steps"][-1]
        if name in ("THEN", "READ"):
            case["steps"].append(new_step("run" if name == "THEN" else "read", value))
        elif name in ("STATUS", "RUNS") and step["kind"] == "read":
            raise HeaderError(f"{path}:{number}: a READ has no {name}")
        elif name == "CHECK":
            step["patterns"].append(value)
        elif name == "CHECK-NOT":
            step["patterns"].append("!" + value)
        elif name in ("STATUS", "FAILS", "RUNS"):
            step[NUMBERS[name]] = number_of(path, number, name, value)
        elif name == "ENV":
            variable = re.fullmatch(r"([A-Za-z_][A-Za-z0-9_]*)=(.*)", value)
            if not variable:
                raise HeaderError(f"{path}:{number}: ENV takes NAME=VALUE, not {value!r}")
            case["environment"].append([variable.group(1), variable.group(2)])
        elif name == "CWD":
            case["folder"] = value
        elif name == "UNLESS":
            if value not in FEATURES:
                raise HeaderError(f"{path}:{number}: UNLESS takes one of {', '.join(FEATURES)}, "
                                  f"not {value!r}")
            case["unless"].append(value)
        else:
            case[NUMBERS[name]] = number_of(path, number, name, value)
    for case in cases:
        for index, step in enumerate(case["steps"]):
            if step["kind"] == "run" and step["status"] is None:
                which = "its RUN line" if index == 0 else f"its THEN {step['text']!r}"
                raise HeaderError(f"{path}: case {case['name']} names no STATUS for {which}")
    return cases


class Files:
    """What %s, %t, %S and %{TARGET} stand for in one case, and where it runs."""

    def __init__(self, paths, script, folder):
        self.paths = paths
        self.script_file = os.path.join(folder, os.path.basename(script))
        self.temporary = os.path.join(folder, "t")
        self.script_folder = os.path.dirname(os.path.abspath(script))

    def substitute(self, text):
        def target(match):
            part, name = match.group(1), match.group(2)
            if name not in self.paths["targets"]:
                raise HeaderError(f"%{{{name}}} is no target of this folder's tests")
            if not self.paths["targets"][name]:
                raise HeaderError(f"%{{{name}}} is not built in this build")
            file = self.paths["targets"][name]
            return {None: file, "dir": os.path.dirname(file), "name": os.path.basename(file)}[part]
        text = re.sub(r"%\{(?:(dir|name):)?([^}]+)\}", target, text)
        for mark, meaning in (("%S", self.script_folder), ("%s", self.script_file),
                              ("%t", self.temporary)):
            text = text.replace(mark, meaning)
        return text

    def command(self, step):
        """A run step's command line, or a read step's file."""
        if step["kind"] == "read":
            return self.substitute(step["text"])
        return [self.paths["host-sim"]] + [self.substitute(word)
                                           for word in shlex.split(step["text"])]

    def environment(self, case):
        return {name: self.substitute(value) for name, value in case["environment"]}

    def folder(self, case):
        return None if case["folder"] is None else self.substitute(case["folder"])


def as_read(output):
    """As a shell's $(...) reads it: NUL bytes dropped, one final newline."""
    return output.replace(b"\0", b"").rstrip(b"\n") + b"\n"


def run_once(case, step, command, body, variables, folder, sanitize, deadline):
    """The status and output of one run."""
    def limit():
        if case["memory_limit"] is not None and not sanitize:
            size = case["memory_limit"] * 1024
            resource.setrlimit(resource.RLIMIT_AS, (size, size))
    try:
        run = subprocess.run(command, input=body, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, env=dict(os.environ, **variables), cwd=folder,
                             timeout=max(deadline - time.monotonic(), 0.001), preexec_fn=limit)
        status, output = run.returncode, run.stdout
    except subprocess.TimeoutExpired as expired:
        # What timeout(1) gives for a command it had to stop.
        status, output = 124, expired.stdout or b""
    if isinstance(status, int) and status < 0:
        status = 128 - status
    output = as_read(output)
    if step["runs"] is not None:
        output = re.sub(rb'[0-9]+ "', b'ID "', output)
    return status, output


def run_step(case, step, command, body, variables, folder, sanitize, deadline):
    """What does not hold in one step, and the output to show with it."""
    problems = []
    if step["kind"] == "read":
        try:
            with open(os.path.join(folder or "", command), "rb") as source:
                output = as_read(source.read())
        except OSError as error:
            return [f"cannot read {command}: {error.strerror}"], b""
        shown = output
    else:
        runs = [run_once(case, step, command, body, variables, folder, sanitize, deadline)
                for _ in range(step["runs"] or 1)]
        status, output = runs[0]
        shown = output
        if any(run != runs[0] for run in runs):
            ways = []
            for run in runs:
                if run not in ways:
                    ways.append(run)
            problems.append(f"the {len(runs)} runs did not all give the same status and output")
            shown = b"".join(b"%d of %d runs (status %d):\n" % (runs.count(way), len(runs), way[0])
                             + way[1] for way in ways)
        if status != step["status"]:
            problems.append(f"exit status {status}, wanted {step['status']}")
    if step["fails"] is not None:
        fails = sum(1 for line in output.split(b"\n") if b" FAIL " in line)
        if fails != step["fails"]:
            problems.append(f"{fails} failed checks, wanted {step['fails']}")
    for pattern in step["patterns"]:
        if pattern.startswith("!"):
            if matches(pattern[1:], output):
                problems.append(f"a line matches what must not be there: {pattern[1:]}")
        elif not matches(pattern, output):
            problems.append(f"no line matches: {pattern}")
    return problems, shown


def matches(pattern, output):
    """grep -E's answer, so that a pattern means what it meant on a command line."""
    return subprocess.run(["grep", "-Eq", "--", pattern], input=output).returncode == 0


def described(step, command, variables, folder):
    if step["kind"] == "read":
        return "the file " + command
    where = [] if folder is None else ["cd", folder, "&&"]
    return shlex.join(where + [f"{name}={value}" for name, value in variables.items()] + command)


def check(case, files, body, sanitize):
    """Runs the case's steps until one does not hold; what did not, and what they gave."""
    deadline = time.monotonic() + case["timeout"]
    variables = files.environment(case)
    folder = files.folder(case)
    report = b""
    for number, step in enumerate(case["steps"], 1):
        command = files.command(step)
        problems, shown = run_step(case, step, command, body, variables, folder, sanitize,
                                   deadline)
        report += ("---- output of: " + described(step, command, variables, folder) + "\n").encode()
        report += shown
        if problems:
            if len(case["steps"]) > 1:
                problems = [f"step {number}: {problem}" for problem in problems]
            return problems, report
    return [], report


def list_cases(features, scripts):
    """Each case of SCRIPTS that a build with FEATURES has, as "CASE SCRIPT" lines."""
    have = set(feature for feature in features.split(",") if feature)
    unknown = have - set(FEATURES)
    if unknown:
        raise HeaderError(f"no such feature: {', '.join(sorted(unknown))}")
    for script in scripts:
        with open(script, "rb") as source:
            if not re.search(rb"^# RUN [^ :]+:", source.read(), re.MULTILINE):
                continue  # an input of other tests
        for case in parse_cases(script, read_script(script)[0]):
            if not have & set(case["unless"]):
                print(f"{case['name']} {script}")


def shown_case(case, files, body):
    """The case as --show prints it: its steps with their files put in."""
    steps = []
    for step in case["steps"]:
        steps.append({"kind": step["kind"], "command": files.command(step),
                      "status": step["status"], "fails": step["fails"],
                      "patterns": step["patterns"], "runs": step["runs"]})
    return {"name": case["name"], "steps": steps, "timeout": case["timeout"],
            "memory_limit": case["memory_limit"], "environment": files.environment(case),
            "folder": files.folder(case),
            "unless": case["unless"], "script_file": files.script_file,
            "temporary": files.temporary, "body": body.decode("utf-8", "surrogateescape")}


def main(argv):
    if argv[:1] == ["--cases"] and len(argv) >= 2:
        try:
            list_cases(argv[1], argv[2:])
        except HeaderError as error:
            print(f"check_script.py: {error}", file=sys.stderr)
            return 2
        return 0
    show = argv[:1] == ["--show"]
    if show:
        argv = argv[1:]
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    paths_file, script, wanted = argv
    with open(paths_file, encoding="utf-8") as source:
        paths = json.load(source)
    try:
        lines, body = read_script(script)
        found = [case for case in parse_cases(script, lines) if case["name"] == wanted]
        if len(found) != 1:
            raise HeaderError(f"{script}: {len(found)} cases named {wanted}, not 1")
        case = found[0]
        with tempfile.TemporaryDirectory() as folder:
            files = Files(paths, script, folder)
            if show:
                print(json.dumps(shown_case(case, files, body)))
                return 0
            with open(files.script_file, "wb") as copy:
                copy.write(body)
            problems, report = check(case, files, body, paths["sanitize"])
    except HeaderError as error:
        print(f"check_script.py: {error}", file=sys.stderr)
        return 2
    if problems:
        print("\n".join(problems))
        sys.stdout.flush()
        sys.stdout.buffer.write(report)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
