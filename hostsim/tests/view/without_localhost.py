#!/usr/bin/env python3
"""Runs a command where the name localhost does not resolve, as on a machine
or in a container without /etc/hosts: in a mount namespace of its own whose
/etc/hosts is empty. Exits 77 (a skip, for CTest) where no such namespace can
be made (not root, no unshare) or the name resolves there all the same (a
resolver that knows it without the file).
  without_localhost.py COMMAND [ARGUMENT...]"""
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
CHECK = "import socket\ntry:\n    socket.getaddrinfo('localhost', None)\nexcept OSError:\n    raise SystemExit(0)\nraise SystemExit(1)\n"


def main():
    command = sys.argv[1:]
    if not command:
        sys.exit(__doc__)
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("skipped: making a mount namespace needs root and unshare")
        sys.exit(SKIP)
    with tempfile.NamedTemporaryFile(prefix="no-hosts-") as empty:
        inside = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                  'mount --bind "$0" /etc/hosts && exec "$@"', empty.name]
        probe = subprocess.run(inside + [sys.executable, "-c", CHECK], capture_output=True)
        if probe.returncode != 0:
            print("skipped: localhost cannot be made to not resolve here: "
                  f"{probe.stderr.decode(errors='replace').strip() or 'it resolves without /etc/hosts'}")
            sys.exit(SKIP)
        sys.exit(subprocess.run(inside + command).returncode)


if __name__ == "__main__":
    main()
