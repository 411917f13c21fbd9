#!/usr/bin/env python3
"""The browser view's server lets nobody else in: each of its rules, sent
over plain HTTP the way an attacker's page or a local program could. Every
request that is refused must also leave the session untouched."""
import select
import socket
import sys

from viewserver import View, fail

LOOPBACK_HEX = "0100007F"


def listening_address(port):
    """The local address of the socket listening on `port`, from the kernel."""
    with open("/proc/net/tcp") as table:
        for row in table.readlines()[1:]:
            local, state = row.split()[1], row.split()[3]
            address, hex_port = local.split(":")
            if state == "0A" and int(hex_port, 16) == port:
                return address
    return None


def no_cors(headers, what):
    for name in headers:
        if name.lower().startswith("access-control-"):
            fail(f"{what}: a CORS header {name}")


def main():
    host_sim = sys.argv[1]
    view = View(host_sim)
    try:
        expect_rules(view)
    finally:
        view.stop()
    second = View(host_sim)
    second.stop()
    if second.token == view.token:
        fail("two runs made the same token")

    # Another address only when asked, and then with a warning.
    wide = View(host_sim, "--address", "0.0.0.0")
    try:
        if b"warning" not in wide.err:
            fail(f"no warning for --address 0.0.0.0: {wide.err!r}")
        if listening_address(wide.port) != "00000000":
            fail("--address 0.0.0.0 did not listen there")
    finally:
        wide.stop()
    print("ok")


def expect_rules(view):
    # Loopback only.
    if listening_address(view.port) != LOOPBACK_HEX:
        fail(f"listens on {listening_address(view.port)}, not 127.0.0.1")
    if b"warning" in view.err:
        fail(f"a warning on the loopback address: {view.err!r}")
    # A token of 128 bits or more.
    if len(view.token) < 32:
        fail(f"the token {view.token!r} has fewer than 128 bits")

    token_path = f"/?token={view.token}"
    # The token in the URL opens the page and sets the cookie.
    status, headers, body = view.request("GET", token_path, cookie=False)
    if status != 200 or b"host-sim view" not in body:
        fail(f"the printed URL: HTTP {status}")
    cookie = headers.get("Set-Cookie", "")
    for part in (f"host-sim-view-{view.port}={view.token}", "HttpOnly", "SameSite=Strict"):
        if part not in cookie:
            fail(f"the cookie {cookie!r} lacks {part}")
    no_cors(headers, "the page")
    # The cookie alone is enough afterwards.
    status, _, _ = view.request("GET", "/")
    if status != 200:
        fail(f"the page with the cookie: HTTP {status}")

    # Without the token, or with a wrong one, nothing is served.
    wrong = "0" * len(view.token)
    refused = [
        ("no token", "GET", "/", {"cookie": False}),
        ("no token, script", "GET", "/view.js", {"cookie": False}),
        ("no token, state", "GET", "/api/state", {"cookie": False}),
        ("no token, events", "GET", "/api/events", {"cookie": False}),
        ("no token, recording", "GET", "/api/recording", {"cookie": False}),
        ("no token, step", "POST", "/api/step", {"cookie": False, "origin": True, "body": "load module"}),
        ("wrong token in the URL", "GET", f"/?token={wrong}", {"cookie": False}),
        ("wrong token in the cookie", "GET", "/", {"cookie": f"host-sim-view-{view.port}={wrong}"}),
        ("another port's cookie", "GET", "/", {"cookie": f"host-sim-view-{view.port + 1}={view.token}"}),
        ("the token in the URL of anything but the page", "GET", f"/api/state?token={view.token}", {"cookie": False}),
        # The Host header names this server, against DNS rebinding.
        ("a foreign Host", "GET", "/", {"host": f"rebind.example:{view.port}"}),
        ("a foreign Host with the token", "GET", token_path, {"host": f"rebind.example:{view.port}", "cookie": False}),
        ("Host without the port", "GET", "/", {"host": "127.0.0.1"}),
        ("Host with another port", "GET", "/", {"host": f"127.0.0.1:{view.port + 1}"}),
        ("no Host", "GET", "/", {"host": False}),
        # State changes are POSTs from the page's own origin.
        ("a step without Origin", "POST", "/api/step", {"body": "load module"}),
        ("a step from another origin", "POST", "/api/step", {"origin": "http://evil.example", "body": "load module"}),
        ("a step from the origin 'null'", "POST", "/api/step", {"origin": "null", "body": "load module"}),
        ("a step from another port", "POST", "/api/step", {"origin": f"http://127.0.0.1:{view.port + 1}", "body": "load module"}),
        ("a fresh session from another origin", "POST", "/api/fresh", {"origin": "http://evil.example", "body": ""}),
        ("quit from another origin", "POST", "/api/quit", {"origin": "http://evil.example", "body": ""}),
        ("a step by GET", "GET", "/api/step?line=load%20module", {}),
        ("quit by GET", "GET", "/api/quit", {}),
        ("a preflight", "OPTIONS", "/api/step", {"origin": "http://evil.example", "headers": {"Access-Control-Request-Method": "POST"}}),
        ("PUT", "PUT", "/api/step", {"origin": True, "body": "load module"}),
        ("DELETE", "DELETE", "/", {}),
        ("HEAD", "HEAD", "/", {}),
        # Only the page's own assets; no path reaches the file system.
        ("a path out of the page", "GET", "/../../../../etc/passwd", {}),
        ("an encoded path out of the page", "GET", "/%2e%2e/%2e%2e/etc/passwd", {}),
        ("a file beside the page", "GET", "/index.html", {}),
        ("an asset by another path", "GET", "/./view.js", {}),
        ("a file of the system", "GET", "/etc/passwd", {}),
        ("the source", "GET", "/ViewServer.cpp", {}),
        # Bounded requests.
        ("a body over the limit", "POST", "/api/step", {"origin": True, "body": "say " + "x" * 20000}),
        ("a line over the limit", "POST", "/api/step", {"origin": True, "body": "say " + "x" * 5000}),
        ("two lines in one", "POST", "/api/step", {"origin": True, "body": "load module\nload companion"}),
        ("a NUL byte", "POST", "/api/step", {"origin": True, "body": "say a\0b"}),
        ("an event number that is none", "GET", "/api/events?from=many", {}),
    ]
    for what, method, path, options in refused:
        status, headers, body = view.request(
            method, path, body=options.get("body"), headers=options.get("headers"),
            host=options.get("host", True), cookie=options.get("cookie", True),
            origin=options.get("origin", False))
        if not 400 <= status < 500:
            fail(f"{what}: HTTP {status}, not a 4xx")
        no_cors(headers, what)
        if b"root:" in body:
            fail(f"{what}: the answer holds a system file")
    # A body announced too big is refused before it is read: the answer
    # comes while the body is still being sent, and the server does not wait
    # for a gigabyte.
    with socket.create_connection(("127.0.0.1", view.port), timeout=10) as raw:
        raw.sendall((f"POST /api/step HTTP/1.1\r\nHost: 127.0.0.1:{view.port}\r\n"
                     f"Cookie: {view.cookie}\r\nOrigin: {view.origin}\r\n"
                     "Content-Length: 1000000000\r\n\r\n").encode())
        answer, sent = b"", 0
        chunk = b"say x " * 10000
        while not answer and sent < 64 * 1024 * 1024:
            readable, writable, _ = select.select([raw], [raw], [], 10)
            if readable:
                answer = raw.recv(4096)
                break
            if not writable:
                break
            try:
                sent += raw.send(chunk)
            except OSError:
                break
        if not answer.startswith(b"HTTP/1.1 413"):
            fail(f"a body announced at 1 GB, {sent} bytes of it sent: {answer[:100]!r}")
    # A refused request ends its connection: what follows it on the same
    # connection is not read.
    with socket.create_connection(("127.0.0.1", view.port), timeout=30) as raw:
        request = f"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:{view.port}\r\n"
        raw.sendall((request + "\r\n" + request + f"Cookie: {view.cookie}\r\n\r\n").encode())
        answers = b""
        while True:
            got = raw.recv(65536)
            if not got:
                break
            answers += got
        if answers.count(b"HTTP/1.1 ") != 1 or not answers.startswith(b"HTTP/1.1 403"):
            fail(f"a refused request and one after it on its connection: {answers[:300]!r}")
    # None of them reached the session.
    state = view.state()
    if state["steps"] or state["script"]:
        fail(f"a refused request reached the session: {state['script']!r}")
    status, headers, _ = view.request("GET", "/api/state", headers={"Origin": "http://evil.example"})
    no_cors(headers, "a read with a foreign Origin")

    # What is let through works: both loopback names, one step, quit.
    status, _, _ = view.request("GET", "/", host=f"localhost:{view.port}")
    if status != 200:
        fail(f"Host localhost:{view.port}: HTTP {status}")
    answer = view.step("load module")
    if answer.get("status") != 0 or view.state()["script"] != "load module\n":
        fail(f"a good step did not run: {answer}")
    status = view.quit()
    if status != 0:
        fail(f"quit: exit status {status}")


if __name__ == "__main__":
    main()
