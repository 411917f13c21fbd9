#!/usr/bin/env python3
"""The browser view's server stays usable whatever else connects to it:
  - only open event streams count towards a session's pages: pages opened and
    closed one after another are each served, four open at once are, a fifth
    is refused until one of them closes;
  - slow clients (a header line every 2 s, without the token) and idle ones
    are cut off, and while 200 of them are at it the page's own requests are
    answered;
  - a page that fell more than the kept events behind is told to reload.
Every wait is bounded; no time is asserted.
  check_connections.py HOST_SIM"""
import json
import os
import select
import socket
import sys
import threading
import time

from viewserver import View, fail

SLOW = 200
LINE_EVERY = 2.0


def open_stream(view, start=None):
    """Opens an event stream as the page does; returns the socket and the
    status of the answer."""
    raw = socket.create_connection(("127.0.0.1", view.port), timeout=30)
    query = "" if start is None else f"?from={start}"
    raw.sendall((f"GET /api/events{query} HTTP/1.1\r\nHost: 127.0.0.1:{view.port}\r\n"
                 f"Cookie: {view.cookie}\r\nAccept: text/event-stream\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = raw.recv(4096)
        if not chunk:
            break
        head += chunk
    status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/1.1 ") else None
    head, _, rest = head.partition(b"\r\n\r\n")
    return raw, status, head, rest


def read_until(raw, wanted, got=b"", seconds=30):
    """What the stream sends until `wanted` appears in it, after `got`."""
    deadline = time.monotonic() + seconds
    while wanted not in got and time.monotonic() < deadline:
        ready, _, _ = select.select([raw], [], [], 1)
        if ready:
            chunk = raw.recv(65536)
            if not chunk:
                break
            got += chunk
    return got


def sockets_of(pid):
    """How many sockets the process holds open."""
    count = 0
    for name in os.listdir(f"/proc/{pid}/fd"):
        try:
            count += os.readlink(f"/proc/{pid}/fd/{name}").startswith("socket:")
        except OSError:
            pass  # closed while listed
    return count


def streams(view):
    listening = sockets_of(view.process.pid)
    # Opened and closed one after another, as reloads do: each is served.
    for reload in range(8):
        raw, status, _, _ = open_stream(view)
        raw.close()
        if status != 200:
            fail(f"page {reload + 1}, opened after {reload} closed ones: HTTP {status}")
    # Four open at once are served; the fifth is refused while they stay.
    kept = []
    for page in range(4):
        raw, status, _, _ = open_stream(view)
        if status != 200:
            fail(f"open page {page + 1} of 4: HTTP {status}")
        kept.append(raw)
    extra, status, head, body = open_stream(view)
    body = read_until(extra, b"pages", body)
    extra.close()
    if status != 429 or b"too many pages are open" not in body:
        fail(f"a fifth open page: HTTP {status} {head + body!r}")
    # One of them closes: there is room again at once.
    kept.pop().close()
    raw, status, _, _ = open_stream(view)
    if status != 200:
        fail(f"a page after one of four closed: HTTP {status}")
    kept.append(raw)
    # The open ones still get the events.
    view.step("say streams")
    for raw in kept:
        if b"say streams" not in read_until(raw, b"say streams"):
            fail("an open page's stream missed a step")
        raw.close()
    # Every connection's socket is closed once its client went (after a
    # linger of its own): the server is left with the ones it started with.
    deadline = time.monotonic() + 30
    while sockets_of(view.process.pid) > listening and time.monotonic() < deadline:
        time.sleep(0.1)
    if sockets_of(view.process.pid) != listening:
        fail(f"the server holds {sockets_of(view.process.pid)} sockets after its clients went, "
             f"{listening} before they came")


class Slow:
    """A client that sends a request's headers a line at a time and never
    finishes them."""

    def __init__(self, view, number):
        self.sock = socket.create_connection(("127.0.0.1", view.port), timeout=30)
        self.sock.setblocking(False)
        self.number = number
        self.answer = b""
        self.closed = False
        self.lines = 0
        self.send(f"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:{view.port}\r\n")

    def send(self, text):
        try:
            self.sock.send(text.encode())
            self.lines += 1
        except OSError:
            self.read()

    def read(self):
        while not self.closed:
            try:
                chunk = self.sock.recv(4096)
            except BlockingIOError:
                return
            except OSError:
                chunk = b""
            if not chunk:
                self.closed = True
                self.sock.close()
                return
            self.answer += chunk

    def status(self):
        return int(self.answer.split(b" ", 2)[1]) if self.answer.startswith(b"HTTP/1.1 ") else None


def keep_slow(clients, until):
    """Every open slow client sends another header line every 2 s and reads
    what it is answered, until `until()` or every one was cut off."""
    next_line = time.monotonic() + LINE_EVERY
    while not until() and not all(client.closed for client in clients):
        open_ones = [client for client in clients if not client.closed]
        ready, _, _ = select.select([client.sock for client in open_ones], [], [], 0.2)
        for client in open_ones:
            if client.sock in ready:
                client.read()
        if time.monotonic() >= next_line:
            for client in clients:
                if not client.closed:
                    client.send(f"X-Slow-{client.lines}: still coming\r\n")
            next_line += LINE_EVERY


def slow_clients(host_sim):
    view = View(host_sim)
    try:
        clients = [Slow(view, number) for number in range(SLOW)]
        # The page's requests, while all of them keep trickling: each is
        # answered. A server that gives them every thread answers none of
        # these while the slow ones keep sending (each request waits 30 s).
        outcome = []

        def page():
            try:
                for line in ("load module", "command interactive"):
                    status, _, answer = view.request("POST", "/api/step", line, origin=True)
                    if status != 200 or json.loads(answer).get("status") != 0:
                        return outcome.append(f"{line}: HTTP {status} {answer!r}")
                    status, _, page = view.request("GET", "/")
                    if status != 200 or b"host-sim view" not in page:
                        return outcome.append(f"the page after {line}: HTTP {status}")
                outcome.append("answered")
            except OSError as error:
                outcome.append(f"the page's request: {error}")

        asking = threading.Thread(target=page)
        asking.start()
        keep_slow(clients, lambda: not asking.is_alive())
        asking.join()
        if outcome != ["answered"]:
            fail(f"beside {SLOW} slow clients: {outcome}")
        # The slow ones are all cut off, each with an answer that says why:
        # those pushed out by newer ones with 503, the others after the
        # time-out with 408.
        deadline = time.monotonic() + 60
        keep_slow(clients, lambda: time.monotonic() > deadline)
        still = [client.number for client in clients if not client.closed]
        if still:
            fail(f"{len(still)} slow clients still connected after 60 s: {still[:10]}")
        statuses = {}
        for client in clients:
            statuses.setdefault(client.status(), []).append(client.number)
        if set(statuses) - {408, 503}:
            fail(f"slow clients answered with {sorted(statuses, key=str)}: "
                 f"{ {status: len(numbers) for status, numbers in statuses.items()} }")
        if 503 not in statuses or 408 not in statuses:
            fail(f"200 slow clients: {len(statuses.get(503, []))} pushed out (503), "
                 f"{len(statuses.get(408, []))} timed out (408)")
        # Nothing of theirs reached the session.
        if view.state()["script"] != "load module\ncommand interactive\n":
            fail(f"a slow client reached the session: {view.state()['script']!r}")

        # A few, fewer than may wait: each is cut off by the time-out alone.
        few = [Slow(view, number) for number in range(5)]
        idle = socket.create_connection(("127.0.0.1", view.port), timeout=60)
        deadline = time.monotonic() + 60
        keep_slow(few, lambda: time.monotonic() > deadline)
        if [client.status() for client in few] != [408] * 5:
            fail(f"five slow clients were answered {[client.status() for client in few]}")
        # An idle connection is closed after the same time, without a word.
        try:
            said = idle.recv(4096)
        except socket.timeout:
            fail("an idle connection stayed open for 60 s")
        idle.close()
        if said:
            fail(f"an idle connection was answered {said!r}")
        if view.quit() != 0:
            fail("host-sim view did not end cleanly")
    finally:
        view.stop()


def behind(host_sim):
    view = View(host_sim)
    try:
        # Every step is an event; the server keeps the last 1000.
        for number in range(1005):
            view.step(f"say {number}")
        state = view.state()
        raw, status, _, got = open_stream(view, 0)
        got = read_until(raw, b"\n\n", got)
        raw.close()
        # The first chunk's size, then its event.
        if status != 200 or not got.split(b"\r\n", 1)[-1].startswith(b"event: behind\n"):
            fail(f"a page 1005 events behind was sent {got[:200]!r}")
        # One that is not behind gets the events it asks for.
        raw, status, _, got = open_stream(view, state["next"] - 1)
        got = read_until(raw, b"\n\n", got)
        raw.close()
        if b"behind" in got or b'"text":"say 1004"' not in got:
            fail(f"a page one event behind was sent {got[:300]!r}")
        view.quit()
    finally:
        view.stop()


def main():
    host_sim = sys.argv[1]
    view = View(host_sim)
    try:
        streams(view)
        if view.quit() != 0:
            fail("host-sim view did not end cleanly")
    finally:
        view.stop()
    slow_clients(host_sim)
    behind(host_sim)
    print("ok")


if __name__ == "__main__":
    main()
