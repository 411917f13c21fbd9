#!/usr/bin/env python3
"""Checks host-sim's --trace jsonl output on standard input: every line is one
JSON object, a step or an event record, and the default session's key events
are there in order (registrations, the clamped drag, the teardown). The
records' keys are validate_trace.py's to check."""
import json
import sys

events = []
for number, line in enumerate(sys.stdin, 1):
    try:
        event = json.loads(line)
    except json.JSONDecodeError as error:
        sys.exit(f"line {number} is not JSON: {error}: {line!r}")
    if not isinstance(event, dict) or event.get("record") not in ("step", "event"):
        sys.exit(f"line {number} is not a trace record: {line!r}")
    if event["record"] == "event":
        events.append(event)

def key(event):
    return (event["kind"], event.get("subject"), event.get("peer"), event.get("text"),
            event.get("number"))

wanted = [
    ("register", None, None, "VudadiVIvizavIRAddIn", None),
    ("register", None, None, "SoftSelectRadiusManipulator", None),
    ("subscribe", "manipulator#1", "input#1", None, None),
    ("companion-append", "manipulator#1", "companion#1", None, None),
    ("distance", "manipulator#1", None, None, 150),
    ("distance", "manipulator#1", None, None, 100),
    ("value", "input#1", None, None, 100),
    ("addin-destruct", "addin", None, None, None),
    ("unregister", None, None, "VudadiVIvizavIRAddIn", None),
]
seen = [key(e) for e in events]
position = 0
for item in wanted:
    # Registration events have the module's register object as subject; only
    # their text matters.
    while position < len(seen):
        got = seen[position]
        position += 1
        if item[0] in ("register", "unregister"):
            if got[0] == item[0] and got[3] == item[3]:
                break
        elif got == item:
            break
    else:
        sys.exit(f"missing, in order: {item}\nseen: {seen}")
print(f"{len(events)} events, all JSON, key events in order")
