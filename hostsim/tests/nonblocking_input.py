#!/usr/bin/env python3
"""Standard input of every kind is read to its end, also when it is handed
over non-blocking (O_NONBLOCK) and the lines come late.

usage: nonblocking_input.py HOST_SIM

For `run -` and `-i`, standard input is a pipe, a socket, a pseudo-terminal
(the prompt only) or a file, each set O_NONBLOCK, and the lines arrive half a
second after host-sim started. A script whose last line does not parse must
give status 2 and name that line; one that holds must give status 0 and run
every step (its narration shows the last). An input that cannot be read at all is an error (status 2) that
says so, never status 0. Afterwards the input is still non-blocking: host-sim
leaves the flag of a file description others share alone.
"""

import fcntl
import os
import pty
import socket
import subprocess
import sys
import tempfile
import time

GOOD = b"load module\naddin\nunload module\n"
BAD = b"load module\naddin\nfrobnicate\n"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def nonblocking(fd):
    fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)


def still_nonblocking(fd):
    return fcntl.fcntl(fd, fcntl.F_GETFL) & os.O_NONBLOCK != 0


def pipe_input():
    read, write = os.pipe()
    return read, lambda data: (os.write(write, data), os.close(write))


def socket_input():
    ours, theirs = socket.socketpair()
    fd = theirs.detach()
    return fd, lambda data: (ours.sendall(data), ours.close())


def file_input(folder, data):
    path = os.path.join(folder, "input.hsim")
    with open(path, "wb") as out:
        out.write(data)
    return os.open(path, os.O_RDONLY), lambda data: None


def run(host_sim, arguments, fd, send, data, terminal=None):
    nonblocking(fd)
    process = subprocess.Popen([host_sim, "--timeout", "20"] + arguments, stdin=fd,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(0.5)
    send(data)
    out, err = process.communicate(timeout=60)
    left_nonblocking = still_nonblocking(fd)
    os.close(fd)
    if terminal is not None:
        os.close(terminal)
    return (process.returncode, out.decode(errors="replace"), err.decode(errors="replace"),
            left_nonblocking)


def main():
    host_sim = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        cases = []
        for arguments, where in ((["run", "-"], "-"), (["-i"], "input")):
            for kind in ("pipe", "socket", "file"):
                for data, status in ((GOOD, 0), (BAD, 2)):
                    cases.append((arguments, where, kind, data, status))
        cases.append((["-i"], None, "terminal", GOOD + b"quit\n", 0))
        cases.append((["-i"], None, "terminal", BAD + b"quit\n", 2))
        for arguments, where, kind, data, want in cases:
            terminal = None
            if kind == "pipe":
                fd, send = pipe_input()
            elif kind == "socket":
                fd, send = socket_input()
            elif kind == "file":
                fd, send = file_input(folder, data)
            else:
                terminal, fd = pty.openpty()
                send = lambda data, master=terminal: os.write(master, data)
            status, out, err, left = run(host_sim, arguments, fd, send, data, terminal)
            name = "%s from a non-blocking %s, %s" % (" ".join(arguments), kind,
                                                      "a bad line" if want else "good lines")
            if status != want:
                fail("%s: status %d, wanted %d: %s" % (name, status, want, err))
            if want == 2 and "unknown command 'frobnicate'" not in err:
                fail("%s: the bad line is not named: %s" % (name, err))
            if want == 2 and where is not None and ("%s:3:" % where) not in err:
                fail("%s: the bad line's place is not %s:3: %s" % (name, where, err))
            if want == 0 and "unload module -> dlclose" not in out:
                fail("%s: the last step did not run: %s%s" % (name, out, err))
            if not left:
                fail("%s: host-sim cleared O_NONBLOCK on its standard input" % name)
            print("%s: status %d" % (name, status))

        # An input that cannot be read is an error that says so.
        for arguments in (["run", "-"], ["-i"]):
            fd = os.open("/", os.O_RDONLY | os.O_DIRECTORY)
            process = subprocess.run([host_sim, "-q"] + arguments, stdin=fd, capture_output=True,
                                     text=True, timeout=60)
            os.close(fd)
            name = " ".join(arguments) + " from a folder"
            wanted = "cannot read standard input: read: Is a directory (EISDIR)"
            if process.returncode != 2 or wanted not in process.stderr:
                fail("%s: status %d, wanted 2 and `%s`: %s" %
                     (name, process.returncode, wanted, process.stderr))
            print("%s: status 2, %s" % (name, wanted))


main()
