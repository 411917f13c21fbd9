#!/usr/bin/env python3
"""Checks `host-sim validate --format json` on standard input:
    check_validate_json.py RESULT KIND CHECKS [ID=STATUS...]
one JSON object with the documented fields; RESULT (pass or fail) and KIND as
given; CHECKS rows, each with round, id, name, status and message (and, for a
failure, the fix); the counts agree with the rows; every ID=STATUS holds for
round 1; afterwards=TEXT: the field `afterwards` holds TEXT (without it,
there is no such field).
    check_validate_json.py several RESULT STATUS FILE...
one JSON object for several modules: each module's object in FILE order,
RESULT and STATUS overall, and the modules that passed and failed."""
import json
import sys

try:
    report = json.load(sys.stdin)
except json.JSONDecodeError as error:
    sys.exit(f"not one JSON object: {error}")
if sys.argv[1] == "several":
    # check_validate_json.py several RESULT STATUS FILE...: one object for
    # several modules, each module's object in order, and the summary.
    result, status, *files = sys.argv[2:]
    names = [m.get("module", "").rsplit("/", 1)[-1] for m in report.get("modules", [])]
    if names != files:
        sys.exit(f"modules {names}, wanted {files}")
    if report.get("result") != result or report.get("status") != int(status):
        sys.exit(f"result {report.get('result')!r}, status {report.get('status')!r}")
    failing = [m["module"].rsplit("/", 1)[-1] for m in report["modules"] if m["result"] == "fail"]
    if report.get("failed") != failing or len(report.get("passed", [])) + len(failing) != len(files):
        sys.exit(f"passed {report.get('passed')}, failed {report.get('failed')}; failing {failing}")
    print(f"{len(files)} modules, JSON as documented, checked")
    sys.exit(0)
result, kind, count, *wanted = sys.argv[1:]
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
    # A failure also says what to do about it; nothing else does.
    fields = ["id", "message", "name", "round", "status"]
    if check.get("status") == "fail":
        fields = ["fix", "id", "message", "name", "round", "status"]
    if sorted(check) != fields:
        sys.exit(f"a check with other fields: {check}")
    if check.get("status") == "fail" and not check["fix"]:
        sys.exit(f"a failure with no fix: {check}")
    if check["status"] not in statuses:
        sys.exit(f"unknown status: {check}")
    statuses[check["status"]] += 1
counts = report["counts"]
if (counts["passed"], counts["failed"], counts["skipped"], counts["notRun"]) != (
        statuses["pass"], statuses["fail"], statuses["skip"], statuses["not-run"]):
    sys.exit(f"counts {counts} do not agree with the rows {statuses}")
by_id = {check["id"]: check for check in checks if check["round"] == 1}
afterwards = [item.split("=", 1)[1] for item in wanted if item.startswith("afterwards=")]
if afterwards and afterwards[0] not in report.get("afterwards", ""):
    sys.exit(f"afterwards {report.get('afterwards')!r}, wanted it to hold {afterwards[0]!r}")
if not afterwards and "afterwards" in report:
    sys.exit(f"afterwards {report['afterwards']!r}, wanted none")
for item in wanted:
    check_id, status = item.split("=", 1)
    if check_id == "afterwards":
        continue
    if by_id.get(check_id, {}).get("status") != status:
        sys.exit(f"{check_id}: {by_id.get(check_id)}, wanted status {status}")
print(f"{len(checks)} checks, JSON as documented, checked")
