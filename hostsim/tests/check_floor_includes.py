#!/usr/bin/env python3
"""Checks that every include between host-sim's folders runs down the floors.

check_floor_includes.py HOSTSIM_DIR: reads each floor's links from
HOSTSIM_DIR/CMakeLists.txt (the `set(hostsim_floor_FOLDER ...)` lines) and
fails, naming the file and line, for an `#include "FOLDER/..."` in src/ that
names a folder its own does not link, directly or through another. The
linker catches a call up a floor; this catches an include of a header that
only declares types, which links nothing. It also fails when the layout
table of HOSTSIM_DIR/README.md does not list the floors in their order, each
row naming the floors it links, all of them in rows above it.
"""
import pathlib
import re
import sys


def table_problems(readme, floors, links):
    """What the README's layout table says otherwise than the build."""
    rows = re.findall(r"^\| `([a-z]+)/` \| ([^|]*) \|", readme, re.M)
    problems = []
    if [folder for folder, _ in rows] != floors:
        problems.append(f"README.md: the layout table lists {[folder for folder, _ in rows]}, "
                        f"the build {floors}")
    above = set()
    for folder, named in rows:
        named = [] if named.strip() == "nothing" else [word.strip() for word in named.split(",")]
        if folder in links and sorted(named) != sorted(links[folder]):
            problems.append(f"README.md: {folder}/ links {', '.join(named) or 'nothing'} in the "
                            f"table, {', '.join(links[folder]) or 'nothing'} in the build")
        for link in named:
            if link not in above:
                problems.append(f"README.md: {folder}/ links {link}, which is not above it")
        above.add(folder)
    return problems


def main():
    root = pathlib.Path(sys.argv[1])
    text = (root / "CMakeLists.txt").read_text()
    floors = re.search(r"set\(HOSTSIM_FLOORS([^)]*)\)", text).group(1).split()
    links = {}
    for floor in floors:
        found = re.search(r"set\(hostsim_floor_%s\b([^)]*)\)" % floor, text)
        links[floor] = [word for word in found.group(1).split() if word in floors]

    def below(floor, seen=None):
        seen = set() if seen is None else seen
        for link in links[floor]:
            if link not in seen:
                seen.add(link)
                below(link, seen)
        return seen

    problems = []
    src = root / "src"
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or path.parent == src:
            continue
        floor = path.relative_to(src).parts[0]
        if floor not in links:
            problems.append(f"{path}: the folder {floor} is no floor of HOSTSIM_FLOORS")
            continue
        allowed = below(floor) | {floor}
        for number, line in enumerate(path.read_text().splitlines(), 1):
            include = re.match(r'\s*#\s*include\s+"([a-z]+)/', line)
            if include and include.group(1) in floors and include.group(1) not in allowed:
                problems.append(f"{path}:{number}: {floor}/ includes {include.group(1)}/, "
                                f"a floor it does not link")
    problems += table_problems((root / "README.md").read_text(), floors, links)
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{len(floors)} floors; every include runs down them, as the README's table draws them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
