#!/usr/bin/env python3
"""Checks that one unit of host-sim starts processes.

check_child_starter.py HOSTSIM_DIR: fails, naming the file and line, for a
call in src/ that starts a process (fork, vfork, clone, posix_spawn, system,
popen, or their system calls) or puts another program in the process's place
(the exec family) anywhere but the child runner's starting unit, where every
child is isolated the same way (its own group, the parent-death signal, its
descriptors closed, the framed channel). Comments and string literals are not
calls.

One other file may exec, and start nothing: the validator re-runs host-sim
itself with a module's sanitizer runtime preloaded, before any module is
loaded, so that the same process goes on as the same program.
"""
import pathlib
import re
import sys

STARTER = "child/ChildStart.cpp"
# Files that may put host-sim in its own place (exec), and why; none may fork.
EXECS_ITSELF = {
    "validate/SanitizerRuntime.cpp": "re-runs host-sim itself with a sanitizer runtime preloaded",
}

STARTS = r"fork|vfork|clone|clone3|posix_spawnp?|system|popen"
EXECS = r"execl|execlp|execle|execv|execvp|execvpe|execve|execveat|fexecve"
CALL = re.compile(r"(?<![\w.>])(%s|%s)\s*\(" % (STARTS, EXECS))
SYSCALL = re.compile(r"\bSYS_(clone3?|v?fork|execveat|execve)\b")
# Comments, then string and character literals (raw strings first).
NOT_CODE = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
    re.S)


def blanked(text):
    """`text` with comments and literals blanked, lines kept where they were."""
    return NOT_CODE.sub(lambda match: re.sub(r"[^\n]", " ", match.group(0)), text)


def calls(text):
    """(line, name) of every process-starting call in `text`."""
    code = blanked(text)
    found = []
    for pattern in (CALL, SYSCALL):
        for match in pattern.finditer(code):
            found.append((code.count("\n", 0, match.start()) + 1, match.group(1)))
    return sorted(found)


def is_exec(name):
    return re.fullmatch(EXECS, name) is not None


def main():
    src = pathlib.Path(sys.argv[1]) / "src"
    problems = []
    starter_forks = False
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        unit = path.relative_to(src).as_posix()
        for line, name in calls(path.read_text()):
            if unit == STARTER:
                starter_forks = starter_forks or name == "fork"
            elif unit in EXECS_ITSELF and is_exec(name):
                continue
            else:
                problems.append(f"{path}:{line}: {name} outside {STARTER}: host-sim's children "
                                f"are started by the child runner alone (runInChild)")
    if not starter_forks:
        problems.append(f"{src / STARTER}: no fork found: the unit that starts children moved? "
                        f"(name it in {pathlib.Path(__file__).name})")
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"every process host-sim starts is started in {STARTER}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
