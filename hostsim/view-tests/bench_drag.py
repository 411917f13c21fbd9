#!/usr/bin/env python3
"""The browser view's drag round trip on loopback, as the page sees it: from
sending `drag` to the server until the step's frame (with the new snapshot of
every handle) arrives on the page's event stream. At 1, 10 and 100 handles;
prints the median and the 99th percentile. A benchmark, not a test: it
asserts nothing about the times.
  bench_drag.py HOST_SIM [DRAGS]"""
import http.client
import json
import socket
import statistics
import sys
import time

from viewserver import View


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def measure(host_sim, handles, drags):
    view = View(host_sim)
    try:
        view.step("load module")
        view.step("command interactive")
        for _ in range(handles):
            view.step("input radius unit=mm min=0.5 max=100 value=10")
        view.step("manipulators")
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


def main():
    host_sim = sys.argv[1]
    drags = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    print(f"drag round trip, request to the page's event, {drags} drags each")
    for handles in (1, 10, 100):
        times = measure(host_sim, handles, drags)
        print(f"  {handles:3d} handles: median {statistics.median(times):6.2f} ms, "
              f"p99 {percentile(times, 0.99):6.2f} ms")


if __name__ == "__main__":
    main()
