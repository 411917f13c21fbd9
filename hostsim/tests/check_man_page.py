#!/usr/bin/env python3
"""Checks host-sim's manual page.

    check_man_page.py warnings PAGE
        The page renders with every groff warning on and gives none.
    check_man_page.py coverage PAGE HOST_SIM
        The page has an entry for every subcommand, option and script command
        host-sim itself lists (in --help, each subcommand's --help and the
        prompt's help), so that a new command cannot go undocumented.

Prints what is wrong and exits with 1.
"""

import re
import subprocess
import sys


def groff(page, *arguments):
    """Runs groff on the page; returns (standard output, standard error)."""
    try:
        done = subprocess.run(["groff", "-man", "-Tutf8", *arguments, page],
                              capture_output=True, text=True, timeout=60,
                              env={"LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin"})
    except FileNotFoundError:
        sys.exit("groff is not installed (Debian package groff-base)")
    return done.stdout, done.stderr


def check_warnings(page):
    _, errors = groff(page, "-ww", "-z")
    if errors.strip():
        print(f"{page} renders with warnings:\n{errors}")
        return 1
    return 0


def run(host_sim, arguments, stdin=""):
    done = subprocess.run([host_sim, *arguments], input=stdin, capture_output=True,
                          text=True, timeout=60)
    return done.stdout + done.stderr


def section(help_text, title):
    """The indented lines of one section of CLI help ("Options:", ...)."""
    lines, inside = [], False
    for line in help_text.splitlines():
        if re.match(r"^\S.*:$", line):
            inside = line == title
        elif inside and line.startswith("  "):
            lines.append(line)
    return lines


def options(help_text):
    found = set()
    for line in section(help_text, "Options:"):
        head = line.strip().split(" ")[0]
        found.update(re.findall(r"(?:^|,)(--?[A-Za-z][A-Za-z0-9-]*)", head))
    return found


def subcommands(help_text):
    return [line.split()[0] for line in section(help_text, "Subcommands:")]


def script_commands(host_sim):
    """Each command's leading words ("drag", "expect journal"), from `help`."""
    commands = []
    for line in run(host_sim, ["-i"], "help\nquit\n").splitlines():
        if re.match(r"^  [a-z]", line):
            syntax = re.split(r"\s{2,}", line.strip())[0]
            words = []
            for word in syntax.split():
                if not re.fullmatch(r"[a-z]+", word):
                    break
                words.append(word)
            commands.append(" ".join(words))
    return commands


def check_coverage(page, host_sim):
    # One line per paragraph, and minus signs and hyphens as typed.
    text, _ = groff(page, "-rLL=2000n", "-P-cbou")
    text = text.replace("\u2212", "-").replace("\u2010", "-")
    entries = [line.strip() for line in text.splitlines()]

    def has_entry(words):
        return any(entry == words or entry.startswith(words + " ") for entry in entries)

    main_help = run(host_sim, ["--help"])
    names = subcommands(main_help)
    wanted_options = options(main_help)
    for name in names:
        wanted_options |= options(run(host_sim, [name, "--help"]))
    commands = script_commands(host_sim)
    if len(commands) < 5 or not wanted_options:
        print("could not read host-sim's lists of commands and options; it printed:\n" +
              run(host_sim, ["-i"], "help\nquit\n") + main_help)
        return 1

    missing = [f"subcommand {name}" for name in names if not has_entry(name)]
    missing += [f"option {option}" for option in sorted(wanted_options)
                if not re.search(r"(?<![\w-])" + re.escape(option) + r"(?![\w-])", text)]
    missing += [f"script command {command}" for command in commands if not has_entry(command)]
    if missing:
        print(f"{page} has no entry for:\n  " + "\n  ".join(missing))
        return 1
    print(f"{len(names)} subcommands, {len(wanted_options)} options and "
          f"{len(commands)} script commands, each with an entry")
    return 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "warnings":
        return check_warnings(sys.argv[2])
    if len(sys.argv) == 4 and sys.argv[1] == "coverage":
        return check_coverage(sys.argv[2], sys.argv[3])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
