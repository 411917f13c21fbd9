#!/usr/bin/env python3
"""The browser view's drag round trip on loopback, as the page sees it: from
sending `drag` to the server until the step's frame (with the new snapshot of
every handle) arrives on the page's event stream. At 1, 10 and 100 handles;
prints the median and the 99th percentile. Then the page's own work for one
drag frame, in Chromium (headless), with 500 steps in the journal and 100
handles: from the frame's arrival until the page has drawn it (the script),
and until style and layout are done too. A benchmark, not a test: it asserts
nothing about the times.
  bench_drag.py HOST_SIM [DRAGS]"""
import http.client
import json
import os
import socket
import statistics
import sys
import tempfile
import time

# The view tests' client for the server.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "hostsim",
                                "tests", "view"))
from viewserver import View  # noqa: E402


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def scene(host_sim, handles):
    """A view of the module with a command of `handles` bound inputs."""
    view = View(host_sim)
    try:
        view.step("load module")
        view.step("command interactive")
        for _ in range(handles):
            view.step("input radius unit=mm min=0.5 max=100 value=10")
        view.step("manipulators")
    except BaseException:
        view.stop()
        raise
    return view


def measure(host_sim, handles, drags):
    view = scene(host_sim, handles)
    try:
        events = http.client.HTTPConnection("127.0.0.1", view.port, timeout=30)
        events.request("GET", f"/api/events?from={view.state()['next']}",
                       headers={"Host": f"127.0.0.1:{view.port}", "Cookie": view.cookie})
        stream = events.getresponse()
        steps = http.client.HTTPConnection("127.0.0.1", view.port, timeout=30)
        # As a browser does: the body follows the headers without waiting.
        steps.connect()
        steps.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        times = []
        for i in range(drags):
            line = f"drag manipulator#{i % handles + 1} {1 + (i * 7) % 99}"
            start = time.perf_counter()
            steps.request("POST", "/api/step", body=line,
                          headers={"Host": f"127.0.0.1:{view.port}", "Cookie": view.cookie,
                                   "Origin": view.origin, "Content-Type": "text/plain"})
            steps.getresponse().read()
            while True:
                text = stream.fp.readline()
                if text.startswith(b"data: "):
                    frame = json.loads(text[6:])
                    if frame.get("kind") == "step" and frame.get("text") == line:
                        break
            times.append((time.perf_counter() - start) * 1000)
            if len(frame["state"]["handles"]) != handles:
                sys.exit("the frame does not hold every handle")
        events.close()
        steps.close()
        view.quit()
        return times
    finally:
        view.stop()


# Times each frame the page draws, from the event's arrival: the page draws
# in its global render(), called while the stream's message is handled.
MEASURE_FRAMES = """
    window.frames = [];
    const draw = window.render;
    window.render = function () {
      const arrived = window.event && window.event.type === "message" ? window.event.timeStamp : null;
      draw();
      if (arrived === null) return;
      const drawn = performance.now();
      document.body.getBoundingClientRect(); // style and layout, done now
      window.frames.push([drawn - arrived, performance.now() - arrived]);
    };"""


def measure_page(host_sim, frames, handles=100, steps=500):
    from browser import Browser  # Selenium only for this part
    view = scene(host_sim, handles)
    try:
        for i in range(steps):
            view.step(f"drag manipulator#{i % handles + 1} {1 + (i * 7) % 99}")
        with tempfile.TemporaryDirectory(prefix="host-sim-bench-") as scratch:
            browser = Browser(os.path.join(scratch, "profile"), None, ("--window-size=1280,1500",))
            try:
                driver = browser.driver
                driver.get(view.url)
                deadline = time.monotonic() + 60
                while driver.execute_script(
                        "return document.querySelectorAll('#journal > li').length;") < steps:
                    if time.monotonic() > deadline:
                        sys.exit("the page did not show the journal")
                    time.sleep(0.1)
                driver.execute_script(MEASURE_FRAMES)
                for i in range(frames):
                    view.step(f"drag manipulator#{i % handles + 1} {1 + (i * 13) % 99}")
                deadline = time.monotonic() + 60
                while True:
                    times = driver.execute_script("return window.frames;")
                    if len(times) >= frames or time.monotonic() > deadline:
                        break
                    time.sleep(0.1)
                shown = driver.execute_script(
                    "return document.querySelectorAll('#journal > li').length;")
            finally:
                browser.close()
        view.quit()
        return times, shown
    finally:
        view.stop()


def main():
    host_sim = sys.argv[1]
    drags = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    print(f"drag round trip, request to the page's event, {drags} drags each")
    for handles in (1, 10, 100):
        times = measure(host_sim, handles, drags)
        print(f"  {handles:3d} handles: median {statistics.median(times):6.2f} ms, "
              f"p99 {percentile(times, 0.99):6.2f} ms")
    frames = min(drags, 200)
    times, shown = measure_page(host_sim, frames)
    print(f"a drag frame drawn by the page, 100 handles, {shown} journal steps shown, "
          f"{len(times)} frames")
    for label, index in (("script", 0), ("with style and layout", 1)):
        values = [each[index] for each in times]
        print(f"  {label}: median {statistics.median(values):6.2f} ms, "
              f"p99 {percentile(values, 0.99):6.2f} ms")


if __name__ == "__main__":
    main()
