#!/usr/bin/env python3
"""Runs one case of a script test and checks what its header expects.

A script test is a host-sim script whose first lines, up to the first empty
line, are a header of comment lines; the script itself is what follows that
empty line:

    # RUN NAME: ARGUMENTS      a case: host-sim run with ARGUMENTS (shell words)
    # STATUS: N                the exit status the case must give
    # FAILS: N                 how many lines may contain " FAIL " (default: any)
    # CHECK: PATTERN           some line of the output must match (grep -E)
    # CHECK-NOT: PATTERN       no line of the output may match
    # TIMEOUT: SECONDS         the case gets this long (default: 60), all its runs
    # MEMORY-LIMIT: KB         address space of host-sim (not under sanitizers)
    # RUNS: N                  the case runs N times and must give the same
    #                          status and output every time (see below)
    # ENV: NAME=VALUE          host-sim runs with NAME set to VALUE
    # UNLESS: FEATURE          no such test in a build with FEATURE: sanitizer
    #                          (any), address-sanitizer
    # any other comment        says why

A file may hold several cases: every key but RUN belongs to the RUN line above
it. The output is standard output and standard error together, as one stream.
Standard input is the script, and in ARGUMENTS `%s` names a file that holds
the script under the script's own file name, so that host-sim's messages name
the script as the test file does and count its lines from the first line after
the header. `%{TARGET}` is the file of a CMake target that the folder's tests
name, and `%S` the folder the script is in (in ARGUMENTS and ENV values).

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

KEYS = ("STATUS", "FAILS", "CHECK", "CHECK-NOT", "TIMEOUT", "MEMORY-LIMIT", "RUNS", "ENV",
        "UNLESS")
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


def parse_cases(path, lines):
    """Every case of the header, in order: name, arguments and expectations."""
    cases = []
    for number, line in enumerate(lines, 1):
        run = re.match(r"^# RUN ([^ :]+): ?(.*)$", line)
        if run:
            cases.append({"name": run.group(1), "arguments": run.group(2), "status": None,
                          "fails": None, "patterns": [], "timeout": 60, "memory_limit": None,
                          "runs": None, "environment": [], "unless": []})
            continue
        key = re.match(r"^# ([A-Z-]+): ?(.*)$", line)
        if not key or key.group(1) not in KEYS:
            if re.match(r"^# ?RUN", line):
                raise HeaderError(f"{path}:{number}: a RUN line names its case: {line!r}")
            continue
        if not cases:
            raise HeaderError(f"{path}:{number}: {key.group(1)} before any RUN line")
        case, name, value = cases[-1], key.group(1), key.group(2)
        if name == "CHECK":
            case["patterns"].append(value)
        elif name == "CHECK-NOT":
            case["patterns"].append("!" + value)
        elif name == "ENV":
            variable = re.fullmatch(r"([A-Za-z_][A-Za-z0-9_]*)=(.*)", value)
            if not variable:
                raise HeaderError(f"{path}:{number}: ENV takes NAME=VALUE, not {value!r}")
            case["environment"].append([variable.group(1), variable.group(2)])
        elif name == "UNLESS":
            if value not in FEATURES:
                raise HeaderError(f"{path}:{number}: UNLESS takes one of {', '.join(FEATURES)}, "
                                  f"not {value!r}")
            case["unless"].append(value)
        else:
            if not re.fullmatch(r"[0-9]+(\.[0-9]+)?", value):
                raise HeaderError(f"{path}:{number}: {name} takes a number, not {value!r}")
            case[NUMBERS[name]] = float(value) if name == "TIMEOUT" else int(value)
            if name == "RUNS" and case["runs"] < 1:
                raise HeaderError(f"{path}:{number}: RUNS takes 1 or more, not {value!r}")
    for case in cases:
        if case["status"] is None:
            raise HeaderError(f"{path}: case {case['name']} names no STATUS")
    return cases


def substitute(text, paths, script, script_file):
    """TEXT with %{TARGET}, %S and %s put in."""
    def target(match):
        name = match.group(1)
        if name not in paths["targets"]:
            raise HeaderError(f"%{{{name}}} is no target of this folder's tests")
        if not paths["targets"][name]:
            raise HeaderError(f"%{{{name}}} is not built in this build")
        return paths["targets"][name]
    text = re.sub(r"%\{([^}]+)\}", target, text)
    text = text.replace("%S", os.path.dirname(os.path.abspath(script)))
    return text.replace("%s", script_file)


def arguments(case, paths, script, script_file):
    """The case's command line."""
    words = [substitute(word, paths, script, script_file)
             for word in shlex.split(case["arguments"])]
    return [paths["host-sim"]] + words


def environment(case, paths, script, script_file):
    """The variables the case sets, put in."""
    return {name: substitute(value, paths, script, script_file)
            for name, value in case["environment"]}


def matches(pattern, output):
    """grep -E's answer, so that a pattern means what it meant on a command line."""
    return subprocess.run(["grep", "-Eq", "--", pattern], input=output).returncode == 0


def run_once(case, command, body, variables, sanitize, deadline):
    """The status and output of one run, as a shell's $(...) reads the output."""
    def limit():
        if case["memory_limit"] is not None and not sanitize:
            size = case["memory_limit"] * 1024
            resource.setrlimit(resource.RLIMIT_AS, (size, size))
    try:
        run = subprocess.run(command, input=body, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, env=dict(os.environ, **variables),
                             timeout=max(deadline - time.monotonic(), 0.001), preexec_fn=limit)
        status, output = run.returncode, run.stdout
    except subprocess.TimeoutExpired as expired:
        # What timeout(1) gives for a command it had to stop.
        status, output = 124, expired.stdout or b""
    if isinstance(status, int) and status < 0:
        status = 128 - status
    # NUL bytes dropped, one final newline.
    output = output.replace(b"\0", b"").rstrip(b"\n") + b"\n"
    if case["runs"] is not None:
        output = re.sub(rb'[0-9]+ "', b'ID "', output)
    return status, output


def check(case, command, body, variables, sanitize):
    """What does not hold, and the output to show with it."""
    deadline = time.monotonic() + case["timeout"]
    runs = [run_once(case, command, body, variables, sanitize, deadline)
            for _ in range(case["runs"] or 1)]
    status, output = runs[0]
    problems = []
    shown = output
    if any(run != runs[0] for run in runs):
        ways = []
        for run in runs:
            if run not in ways:
                ways.append(run)
        problems.append(f"the {len(runs)} runs did not all give the same status and output")
        shown = b"".join(b"%d of %d runs (status %d):\n" % (runs.count(way), len(runs), way[0])
                         + way[1] for way in ways)
    if status != case["status"]:
        problems.append(f"exit status {status}, wanted {case['status']}")
    if case["fails"] is not None:
        fails = sum(1 for line in output.split(b"\n") if b" FAIL " in line)
        if fails != case["fails"]:
            problems.append(f"{fails} failed checks, wanted {case['fails']}")
    for pattern in case["patterns"]:
        if pattern.startswith("!"):
            if matches(pattern[1:], output):
                problems.append(f"a line matches what must not be there: {pattern[1:]}")
        elif not matches(pattern, output):
            problems.append(f"no line matches: {pattern}")
    return problems, shown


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
            script_file = os.path.join(folder, os.path.basename(script))
            command = arguments(case, paths, script, script_file)
            variables = environment(case, paths, script, script_file)
            if show:
                print(json.dumps({"name": case["name"], "status": case["status"],
                                  "fails": case["fails"], "patterns": case["patterns"],
                                  "timeout": case["timeout"],
                                  "memory_limit": case["memory_limit"], "runs": case["runs"],
                                  "environment": variables, "unless": case["unless"],
                                  "command": command, "script_file": script_file,
                                  "body": body.decode("utf-8", "surrogateescape")}))
                return 0
            with open(script_file, "wb") as copy:
                copy.write(body)
            problems, output = check(case, command, body, variables, paths["sanitize"])
    except HeaderError as error:
        print(f"check_script.py: {error}", file=sys.stderr)
        return 2
    if problems:
        print("\n".join(problems))
        print("---- output of: " + shlex.join([f"{name}={value}" for name, value in variables.items()]
                                               + command))
        sys.stdout.flush()
        sys.stdout.buffer.write(output)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
