#!/usr/bin/env python3
"""Validates a host-sim JSON Lines trace against its JSON Schema.

    validate_trace.py SCHEMA [FILE]          every line must be valid (status 0)
    validate_trace.py --reject SCHEMA FILE   every line must be rejected

Standard input when FILE is missing. Besides the schema, a trace must number
its steps 1, 2, 3, ... and every event must follow the step record it belongs
to. This implements the part of JSON Schema (2020-12) that the trace schema
uses: $ref to a local definition, oneOf, type, const, enum, properties,
required, additionalProperties, minimum. Any other keyword is an error here, so
a schema that grows a keyword cannot pass by being half read."""
import json
import sys

ANNOTATIONS = {"$schema", "$id", "$defs", "title", "description"}
TYPES = {
    "object": lambda v: isinstance(v, dict),
    "array": lambda v: isinstance(v, list),
    "string": lambda v: isinstance(v, str),
    "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
    "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
    "boolean": lambda v: isinstance(v, bool),
    "null": lambda v: v is None,
}


class Invalid(Exception):
    pass


def resolve(root, ref):
    if not ref.startswith("#/"):
        raise SystemExit(f"only local references are supported, not {ref}")
    node = root
    for part in ref[2:].split("/"):
        node = node[part]
    return node


def same(a, b):
    # JSON equality: true is not 1.
    return type(a) is type(b) and a == b or (
        isinstance(a, (int, float)) and isinstance(b, (int, float))
        and not isinstance(a, bool) and not isinstance(b, bool) and a == b)


def check(root, schema, value, path):
    for key in schema:
        if key not in ANNOTATIONS and key not in KEYWORDS:
            raise SystemExit(f"schema keyword {key!r} is not supported by this validator")
    for key, rule in schema.items():
        if key in KEYWORDS:
            KEYWORDS[key](root, schema, rule, value, path)


def k_ref(root, schema, rule, value, path):
    check(root, resolve(root, rule), value, path)


def k_one_of(root, schema, rule, value, path):
    reasons = []
    matched = 0
    for option in rule:
        try:
            check(root, option, value, path)
            matched += 1
        except Invalid as error:
            reasons.append(str(error))
    if matched != 1:
        raise Invalid(f"{path}: matches {matched} of the record types, not one"
                      + ("" if matched else ": " + " | ".join(reasons)))


def k_type(root, schema, rule, value, path):
    names = rule if isinstance(rule, list) else [rule]
    if not any(TYPES[name](value) for name in names):
        raise Invalid(f"{path}: {json.dumps(value)} is not of type {' or '.join(names)}")


def k_const(root, schema, rule, value, path):
    if not same(rule, value):
        raise Invalid(f"{path}: {json.dumps(value)} is not {json.dumps(rule)}")


def k_enum(root, schema, rule, value, path):
    if not any(same(option, value) for option in rule):
        raise Invalid(f"{path}: {json.dumps(value)} is not one of {json.dumps(rule)}")


def k_properties(root, schema, rule, value, path):
    if isinstance(value, dict):
        for name, sub in rule.items():
            if name in value:
                check(root, sub, value[name], f"{path}.{name}")


def k_required(root, schema, rule, value, path):
    if isinstance(value, dict):
        for name in rule:
            if name not in value:
                raise Invalid(f"{path}: the key {name!r} is missing")


def k_additional(root, schema, rule, value, path):
    if isinstance(value, dict):
        for name in value:
            if name not in schema.get("properties", {}):
                if rule is False:
                    raise Invalid(f"{path}: the key {name!r} is not in the schema")
                if isinstance(rule, dict):
                    check(root, rule, value[name], f"{path}.{name}")


def k_minimum(root, schema, rule, value, path):
    if TYPES["number"](value) and value < rule:
        raise Invalid(f"{path}: {value} is less than {rule}")


KEYWORDS = {
    "$ref": k_ref,
    "oneOf": k_one_of,
    "type": k_type,
    "const": k_const,
    "enum": k_enum,
    "properties": k_properties,
    "required": k_required,
    "additionalProperties": k_additional,
    "minimum": k_minimum,
}


def validate_line(schema, line, state):
    try:
        record = json.loads(line)
    except json.JSONDecodeError as error:
        raise Invalid(f"not JSON: {error}")
    check(schema, schema, record, "record")
    if record["record"] == "step":
        if record["step"] != state["step"] + 1:
            raise Invalid(f"step {record['step']} follows step {state['step']}")
        state["step"] = record["step"]
        state["source"] = record["source"]
    elif (record["step"], record["source"]) != (state["step"], state["source"]):
        raise Invalid(f"an event of step {record['step']} ({record['source']}) follows the "
                      f"record of step {state['step']} ({state['source']})")
    return record


def main(argv):
    reject = argv[:1] == ["--reject"]
    if reject:
        argv = argv[1:]
    if not 1 <= len(argv) <= 2:
        raise SystemExit(__doc__)
    with open(argv[0]) as f:
        schema = json.load(f)
    source = open(argv[1]) if len(argv) == 2 else sys.stdin
    counts = {}
    lines = 0
    for number, line in enumerate(source, 1):
        lines += 1
        # Each line of a file of rejects stands alone.
        state = {"step": 0, "source": None} if reject or number == 1 else state
        try:
            record = validate_line(schema, line, state)
        except Invalid as error:
            if reject:
                print(f"line {number} rejected: {error}")
                continue
            raise SystemExit(f"line {number}: {error}\n  {line.rstrip()}")
        if reject:
            raise SystemExit(f"line {number} should have been rejected:\n  {line.rstrip()}")
        counts[record["record"]] = counts.get(record["record"], 0) + 1
    if lines == 0:
        raise SystemExit("the trace is empty")
    if reject:
        print(f"all {lines} records rejected")
    else:
        print(f"{lines} records valid: "
              + ", ".join(f"{n} {kind}" for kind, n in sorted(counts.items())))


if __name__ == "__main__":
    main(sys.argv[1:])
