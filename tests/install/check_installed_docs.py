#!/usr/bin/env python3
"""Checks the Markdown installed under a documentation folder.

    check_installed_docs.py DOC_FOLDER

Every relative link in every .md file under DOC_FOLDER must resolve there: the
file or folder exists, and an anchor (#part) names a heading of the linked
page (GitHub's way of turning a heading into an anchor) or an explicit
{#anchor}. No page may speak of the source tree: how to build or test it
(scripts/run.sh, --preset) or a table of its source files.
Prints every fault and exits with 1 when there is one.
"""

import os
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*$", re.M)
SOURCE_TREE = [
    (re.compile(r"scripts/(run|test|setup)\.sh"), "the source tree's scripts"),
    (re.compile(r"--preset\b"), "a CMake preset of the source tree"),
    (re.compile(r"^\|\s*`src/", re.M), "a table of source files"),
    (re.compile(r"<!--\s*/?source-tree\s*-->"), "a source-tree marker"),
]


def anchors(page):
    """The anchors a Markdown page defines."""
    with open(page, encoding="utf-8") as stream:
        text = stream.read()
    found = set(re.findall(r"\{#([A-Za-z0-9_-]+)\}", text))
    for heading in HEADING.findall(text):
        heading = re.sub(r"\{#[^}]*\}", "", heading).strip().lower()
        heading = re.sub(r"[^\w\- ]", "", heading)
        found.add(heading.replace(" ", "-"))
    return found


def check(folder):
    faults = []
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            if not name.endswith(".md"):
                continue
            page = os.path.join(root, name)
            shown = os.path.relpath(page, folder)
            with open(page, encoding="utf-8") as stream:
                text = stream.read()
            for pattern, what in SOURCE_TREE:
                match = pattern.search(text)
                if match:
                    line = text.count("\n", 0, match.start()) + 1
                    faults.append(f"{shown}:{line}: speaks of {what}: {match.group(0)!r}")
            for match in LINK.finditer(text):
                target = match.group(1)
                if re.match(r"^[a-z]+:", target):
                    continue
                line = text.count("\n", 0, match.start()) + 1
                path, _, anchor = target.partition("#")
                resolved = os.path.normpath(os.path.join(root, path)) if path else page
                if not os.path.exists(resolved):
                    faults.append(f"{shown}:{line}: {target} does not exist in the installation")
                elif anchor and resolved.endswith(".md") and anchor not in anchors(resolved):
                    faults.append(f"{shown}:{line}: {target}: no heading gives #{anchor}")
    return faults


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    faults = check(sys.argv[1])
    for fault in faults:
        print(fault)
    pages = sum(name.endswith(".md") for _, _, files in os.walk(sys.argv[1]) for name in files)
    if faults or pages == 0:
        print(f"{len(faults)} faults in {pages} pages")
        return 1
    print(f"every link resolves in {pages} pages")
    return 0


if __name__ == "__main__":
    sys.exit(main())
