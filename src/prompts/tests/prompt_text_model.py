#!/usr/bin/env python3
"""A model of the prompt text rewriting, written from the rules of the
game's prompt texts: whitespace, the FNV-1a identity, the trimmed
comparison, the tutorial sentences and the 54 replacements in order.

Reads a JSON document on stdin:
  {"prompts": [hex, ...] (texts 0 to 51), "labels": {field: hex},
   "tutorials": [[identity, kind], ...], "texts": [hex, ...],
   "pairs": [[hex, hex], ...]}
and writes {"rewritten": [hex], "normalized": [hex], "identity": [int],
"trimmed": [bool]} for the texts and the (text, expected) pairs."""
import json
import sys

WHITESPACE = set(range(0x21))


def normalize(text):
    out = bytearray()
    pending = False
    for byte in text:
        if byte in WHITESPACE:
            pending = True
            continue
        if pending and out:
            out.append(0x20)
        pending = False
        out.append(byte)
    return bytes(out)


def fnv1a(data):
    value = 0xCBF29CE484222325
    for byte in data:
        value = ((value ^ byte) * 0x100000001B3) % (1 << 64)
    return value


def trimmed(text, expected):
    start, end = 0, len(text)
    while start < end and text[start] in WHITESPACE:
        start += 1
    while end > start and text[end - 1] in WHITESPACE:
        end -= 1
    return text[start:end] == expected


def replace_every(text, pattern, replacement):
    out = bytearray()
    rest = text
    while True:
        found = rest.find(pattern)
        if found < 0:
            return bytes(out + rest)
        out += rest[:found] + replacement
        rest = rest[found + len(pattern):]


# (pattern: prompt text number or literal, replacement: label names)
STEPS = (
    [(0, ("c_up", "c_down")), (1, ("c_up", "c_down")), (2, ("c_left", "c_right")),
     (3, ("dpad_up", "dpad_down")), (4, ("dpad_left", "dpad_right")), (5, ("dpad_up", "dpad_down")),
     (6, ("dpad_left", "dpad_right")), (7, ("c_left", "c_right")), (8, ("c_up", "c_down")),
     (9, ("c_left", "c_right")), (b"Auf/Ab C-Tasten", ("c_up", "c_down"))]
    + [(k, (name,)) for k, name in zip(range(10, 27), [
        "c_up", "c_down", "c_left", "c_right", "c_up", "c_up", "c_down", "c_left", "c_right",
        "c_up", "c_down", "c_left", "c_right", "dpad_up", "dpad_down", "dpad_left", "dpad_right"])]
    + [(27, ("a",)), (28, ("b",)), (29, ("z",)), (30, ("l",)), (31, ("r",)),
       (32, ("a",)), (33, ("b",)), (b"Bouton Z", ("z",)), (34, ("l",)), (35, ("r",)),
       (36, ("a",)), (37, ("b",)), (38, ("z",)), (39, ("l",)), (40, ("r",)),
       (41, ("a",)), (42, ("b",)), (43, ("z",)), (44, ("l",)), (45, ("r",)),
       (46, ("start",)), (47, ("c_buttons",)), (48, ("c_buttons",)), (49, ("c_buttons",)),
       (50, ("dpad",)), (51, ("movement",))]
)
assert len(STEPS) == 54


def tutorial(kind, labels):
    if kind == "speed":
        return b"Use " + labels["move_vertical"] + b" to adjust speed."
    if kind == "strafe":
        return b"Use " + labels["move_horizontal"] + b" to strafe."
    if kind == "speed_and_strafe":
        return (b"Use " + labels["move_vertical"] + b" to adjust speed. Use " + labels["move_horizontal"]
                + b" to strafe.")
    what = b"night vision" if kind == "night_vision" else b"X-ray vision"
    return b"Press " + labels["xray"] + b" to switch " + what + b" on or off. You can also use the gadget wheel."


def rewrite(text, labels, prompts, tutorials):
    identity = fnv1a(normalize(text))
    for value, kind in tutorials:
        if value == identity:
            return tutorial(kind, labels)
    for pattern, names in STEPS:
        if isinstance(pattern, int):
            pattern = prompts[pattern]
        text = replace_every(text, pattern, b"/".join(labels[name] for name in names))
    return text


def main():
    request = json.load(sys.stdin)
    prompts = [bytes.fromhex(p) for p in request["prompts"]]
    labels = {name: bytes.fromhex(value) for name, value in request["labels"].items()}
    tutorials = [(int(value), kind) for value, kind in request["tutorials"]]
    texts = [bytes.fromhex(t) for t in request["texts"]]
    json.dump({
        "rewritten": [rewrite(t, labels, prompts, tutorials).hex() for t in texts],
        "normalized": [normalize(t).hex() for t in texts],
        "identity": [str(fnv1a(normalize(t))) for t in texts],
        "trimmed": [trimmed(bytes.fromhex(a), bytes.fromhex(b)) for a, b in request["pairs"]],
    }, sys.stdout)


if __name__ == "__main__":
    main()
