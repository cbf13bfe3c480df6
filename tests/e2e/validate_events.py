#!/usr/bin/python3
"""Checks helper output lines against the event schema, one request per line.

Each request on standard input is a JSON object {"arguments": [...], "line": "..."}: the helper's
arguments and one line it wrote. The answer is one line: "ok", or "invalid: " and the reasons.
A line is checked against the schema of the mode that the arguments select (exactly one mode
flag), else against the schema of every event.
"""

import json
import sys

import jsonschema

schema = json.load(open(sys.argv[1], encoding="utf-8"))
validator_class = jsonschema.Draft202012Validator
validator_class.check_schema(schema)

modes = schema["$defs"]["modes"]["$defs"]
any_event = validator_class(schema)
by_flag = {
    mode["x-flag"]: validator_class({**schema, "$ref": f"#/$defs/modes/$defs/{name}"})
    for name, mode in modes.items()
}


def validator_for(arguments):
    flags = [argument for argument in arguments if argument in by_flag]
    return by_flag[flags[0]] if len(flags) == 1 else any_event


def reasons(arguments, line):
    try:
        event = json.loads(line)
    except ValueError as error:
        return [f"not JSON ({error})"]
    if "\n" in line or line != line.strip():
        return ["not one compact line"]
    return [f"{'/'.join(map(str, error.absolute_path)) or 'event'}: {error.message}"
            for error in validator_for(arguments).iter_errors(event)]


for request in sys.stdin:
    request = json.loads(request)
    found = reasons(request["arguments"], request["line"])
    sys.stdout.write("ok\n" if not found else "invalid: " + "; ".join(found) + "\n")
    sys.stdout.flush()
