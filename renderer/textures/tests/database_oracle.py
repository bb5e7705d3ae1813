#!/usr/bin/env python3
"""Reference reading and writing of a texture-pack database, written from
the file format's tables: for each input file NAME given, writes NAME.out
with the text the database is saved as, or NAME.error when the file must
be refused."""

import json
import math
import sys

OPERATIONS = ["preload", "stream", "stall", "auto"]
SHIFTS = ["none", "half", "auto"]
AUTO_PATHS = ["xelu", "rice"]


class Refused(Exception):
    pass


def obj(value):
    if not isinstance(value, dict):
        raise Refused("not an object")
    return value


def array(value):
    if not isinstance(value, list):
        raise Refused("not an array")
    return value


def string(value):
    if not isinstance(value, str):
        raise Refused("not a string")
    return value


def boolean(value):
    if not isinstance(value, bool):
        raise Refused("not a boolean")
    return value


def enum(value, table):
    return value if isinstance(value, str) and value in table else table[0]


def u32(value):
    if isinstance(value, bool):
        return int(value)
    if isinstance(value, int):
        number = value
    elif isinstance(value, float):
        if not math.isfinite(value) or value != math.floor(value):
            raise Refused("fraction")
        number = int(value)
    else:
        raise Refused("not a number")
    if number < 0 or number > 0xFFFFFFFF:
        raise Refused("out of range")
    return number


def read_configuration(value):
    value = obj(value)
    present = "configurationVersion" in value
    version = u32(value["configurationVersion"]) if present else 1
    return {
        "autoPath": enum(value.get("autoPath", "xelu"), AUTO_PATHS),
        "defaultOperation": enum(value.get("defaultOperation", "stream"), OPERATIONS),
        "defaultShift": enum(value["defaultShift"], SHIFTS) if "defaultShift" in value
        else ("half" if present and version > 2 else "none"),
        "hashVersion": u32(value["hashVersion"]) if "hashVersion" in value else 1,
        "configurationVersion": 3,
    }


def read_texture(value):
    value = obj(value)
    hashes = obj(value.get("hashes", {}))
    xelu = string(hashes.get("xeluv1", ""))
    if "xelu" in hashes:
        xelu = string(hashes["xelu"])
    record = {"path": string(value.get("path", "")), "hashes": {"xelu": xelu, "rice": string(hashes.get("rice", ""))}}
    operation = enum(value.get("operation", "auto"), OPERATIONS)
    shift = enum(value.get("shift", "auto"), SHIFTS)
    if operation != "auto":
        record["operation"] = operation
    if shift != "auto":
        record["shift"] = shift
    if boolean(value.get("preserveOriginalAlpha", False)):
        record["preserveOriginalAlpha"] = True
    return record


def read_filter(value, key, default, table):
    value = obj(value)
    return {"wildcard": string(value.get("wildcard", "")).replace("\\", "/"),
            key: enum(value.get(key, default), table)}


def database(document):
    document = obj(document)
    configuration = read_configuration(document["configuration"]) if "configuration" in document else {
        "autoPath": "xelu", "defaultOperation": "stream", "defaultShift": "half", "hashVersion": 6,
        "configurationVersion": 3}
    return {
        "configuration": configuration,
        "textures": [read_texture(t) for t in array(document.get("textures", []))],
        "operationFilters": [read_filter(f, "operation", "stream", OPERATIONS)
                             for f in array(document.get("operationFilters", []))],
        "shiftFilters": [read_filter(f, "shift", "half", SHIFTS) for f in array(document.get("shiftFilters", []))],
        "extraFiles": [string(name) for name in array(document.get("extraFiles", []))],
    }


for name in sys.argv[1:]:
    with open(name, encoding="utf-8") as source:
        document = json.load(source)
    try:
        text = json.dumps(database(document), indent=4, sort_keys=True, ensure_ascii=False) + "\n"
    except Refused:
        open(name + ".error", "w").close()
        continue
    with open(name + ".out", "w", encoding="utf-8", newline="") as out:
        out.write(text)
