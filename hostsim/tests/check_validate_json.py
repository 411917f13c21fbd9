#!/usr/bin/env python3
"""Checks `host-sim validate --format json` on standard input:
    check_validate_json.py RESULT KIND CHECKS [ID=STATUS...]
one JSON object with the documented fields; RESULT (pass or fail) and KIND as
given; CHECKS rows, each with round, id, name, status and message; the counts
agree with the rows; every ID=STATUS holds for round 1."""
import json
import sys

result, kind, count, *wanted = sys.argv[1:]
try:
    report = json.load(sys.stdin)
except json.JSONDecodeError as error:
    sys.exit(f"not one JSON object: {error}")
for field in ("module", "kind", "rounds", "timeoutSeconds", "result", "checks", "counts"):
    if field not in report:
        sys.exit(f"no field {field!r}: {report}")
if report["result"] != result or report["kind"] != kind:
    sys.exit(f"result {report['result']!r}, kind {report['kind']!r}; wanted {result!r}, {kind!r}")
checks = report["checks"]
if len(checks) != int(count):
    sys.exit(f"{len(checks)} checks, wanted {count}")
statuses = {"pass": 0, "fail": 0, "skip": 0, "not-run": 0}
for check in checks:
    if sorted(check) != ["id", "message", "name", "round", "status"]:
        sys.exit(f"a check with other fields: {check}")
    if check["status"] not in statuses:
        sys.exit(f"unknown status: {check}")
    statuses[check["status"]] += 1
counts = report["counts"]
if (counts["passed"], counts["failed"], counts["skipped"], counts["notRun"]) != (
        statuses["pass"], statuses["fail"], statuses["skip"], statuses["not-run"]):
    sys.exit(f"counts {counts} do not agree with the rows {statuses}")
by_id = {check["id"]: check for check in checks if check["round"] == 1}
for item in wanted:
    check_id, status = item.split("=")
    if by_id.get(check_id, {}).get("status") != status:
        sys.exit(f"{check_id}: {by_id.get(check_id)}, wanted status {status}")
print(f"{len(checks)} checks, JSON as documented, checked")
