"""`host-sim new addin ExampleAddIn` writes the add-in example's source, byte
for byte, and its scripts play the example's steps (their comments differ:
each names where its own files are).

Usage: new_matches_example.py HOST_SIM EXAMPLES_FOLDER WORK_FOLDER
"""

import pathlib
import shutil
import subprocess
import sys


def steps(path):
    return [line for line in path.read_text().splitlines() if line and not line.startswith("#")]


def main():
    host_sim, examples, work = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    shutil.rmtree(work, ignore_errors=True)
    subprocess.run([host_sim, "new", "addin", "ExampleAddIn", str(work)], check=True,
                   stdout=subprocess.DEVNULL)
    example = examples / "addin"
    problems = []
    if (work / "ExampleAddIn.cpp").read_bytes() != (example / "ExampleAddIn.cpp").read_bytes():
        problems.append("ExampleAddIn.cpp differs from examples/addin/ExampleAddIn.cpp")
    for written, kept in (("tests/setup.hsim", "setup.hsim"),
                          ("tests/ExampleAddIn.hsim", "example-addin.hsim")):
        if steps(work / written) != steps(example / kept):
            problems.append(f"{written} plays other steps than examples/addin/{kept}")
    for problem in problems:
        print("new_matches_example.py: " + problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
