"""Starts `host-sim view` for a test and talks to it over plain HTTP, with
full control of every header, so that the tests can send what a browser
never would. Every wait is bounded."""
import http.client
import json
import os
import re
import signal
import subprocess
import sys
import time

# Quoted for the shell; a build from before that printed it bare.
URL = re.compile(rb"open '?(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))'?")


def fail(message):
    print(f"FAILED: {message}")
    sys.exit(1)


class View:
    def __init__(self, host_sim, *arguments, seconds=20):
        self.process = subprocess.Popen(
            [host_sim, "view", *arguments], stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.err = b""
        deadline = time.monotonic() + seconds
        os.set_blocking(self.process.stderr.fileno(), False)
        while True:
            chunk = self.process.stderr.read()
            if chunk:
                self.err += chunk
            found = URL.search(self.err)
            if found:
                break
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                fail(f"host-sim view printed no URL: {self.err!r}")
            time.sleep(0.05)
        self.url = found.group(1).decode()
        self.port = int(found.group(2))
        self.token = found.group(3).decode()
        self.cookie = f"host-sim-view-{self.port}={self.token}"
        self.origin = f"http://127.0.0.1:{self.port}"

    def request(self, method, path, body=None, headers=None, host=True, cookie=True,
                origin=False):
        """Sends one request; `host`, `cookie` and `origin` are True for the
        right value, False for none, or a string to send instead."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        values = {"Host": f"127.0.0.1:{self.port}", "Cookie": self.cookie,
                  "Origin": self.origin}
        for name, given in (("Host", host), ("Cookie", cookie), ("Origin", origin)):
            if given is True:
                connection.putheader(name, values[name])
            elif given:
                connection.putheader(name, given)
        for name, value in (headers or {}).items():
            connection.putheader(name, value)
        data = body.encode() if isinstance(body, str) else body
        if data is not None or method == "POST":
            connection.putheader("Content-Length", str(len(data or b"")))
        connection.endheaders(data)
        response = connection.getresponse()
        content = response.read()
        connection.close()
        return response.status, dict(response.getheaders()), content

    def step(self, line):
        status, _, content = self.request("POST", "/api/step", line, origin=True)
        if status != 200:
            fail(f"step {line!r}: HTTP {status} {content!r}")
        return json.loads(content)

    def state(self):
        status, _, content = self.request("GET", "/api/state")
        if status != 200:
            fail(f"state: HTTP {status}")
        return json.loads(content)

    def quit(self, seconds=20):
        """Asks the page's quit and returns host-sim's exit status."""
        self.request("POST", "/api/quit", "", origin=True)
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.stop()
            fail("host-sim view did not stop after quit")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        rest = self.process.stderr.read()
        if rest:
            self.err += rest
