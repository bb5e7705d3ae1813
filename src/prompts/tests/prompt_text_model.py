#!/usr/bin/env python3
"""A model of the prompt text rewriting, written from the rules of the
game's prompt texts: whitespace, the FNV-1a identity, the trimmed
comparison, the tutorial sentences and the 54 replacements in order.

Reads a JSON document on stdin:
  {"prompts": [hex, ...] (texts 0 to 51), "labels": {field: hex},
   "tutorials": [[identity, kind], ...], "texts": [hex, ...],
   "pairs": [[hex, hex], ...]}
and writes {"rewritten": [hex], "normalized": [hex], "identity": [int],
"trimmed": [bool]} for the texts and the (text, expected) pairs.

Instead of "prompts" a request may name a cartridge image, "rom": path, whose
texts 0 to 51 are read at the release's spans; instead of "labels" the
bindings of a keyboard-and-mouse profile, "bindings": [[[type, id], [type,
id]], ...] (game inputs 0 to 38, both slots) with "names": {scancode: SDL's
name}, whose labels the model builds and adds to its answer as "labels";
"tutorials": "release" stands for the release's eight tutorial identities."""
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


# The release's prompt texts 0 to 51 in its cartridge image: (offset, length).
ROM_SPANS = [
    (0x1499926, 17), (0x1499926, 16), (0x1499956, 20), (0x14998C6, 22), (0x14998FA, 25), (0x149B95B, 20),
    (0x149C01B, 23), (0x14AD40E, 25), (0x14ACDBE, 24), (0x14BFA5B, 21), (0x149C14B, 11), (0x149C164, 13),
    (0x149BE10, 13), (0x149C0BB, 14), (0x14ACA34, 13), (0x14AA617, 13), (0x14AD457, 12), (0x14AD064, 15),
    (0x14ACCCC, 14), (0x14BEFAC, 11), (0x14BEFBC, 10), (0x14BF360, 13), (0x14BF609, 14), (0x14998C6, 15),
    (0x149C05B, 17), (0x14998FA, 17), (0x149C1C0, 18), (0x1498FA0, 8), (0x1498F8D, 8), (0x149B911, 8),
    (0x149B946, 8), (0x149B8F2, 8), (0x14AC9C0, 8), (0x14A9BC4, 8), (0x14ACDA2, 8), (0x14AD01B, 8),
    (0x14A9BE7, 8), (0x14AC9E3, 8), (0x14AC8A2, 8), (0x14AC963, 8), (0x14AC878, 8), (0x14BC184, 7),
    (0x14BC168, 7), (0x14BEEFE, 7), (0x14BEF2F, 7), (0x14BEEBE, 7), (0x14A5246, 5), (0x149C309, 9),
    (0x14AD40E, 9), (0x14BCC77, 8), (0x14998C6, 12), (0x149BFFD, 13),
]
assert len(ROM_SPANS) == 52

RELEASE_TUTORIALS = [
    (0xF3F684480438C54F, "speed"), (0xF508A64C2A77B260, "speed"),
    (0x38C58182F4A2A83B, "strafe"), (0x8B2C038CD4D5ED40, "strafe"),
    (0xEF30168A5BA48BE3, "speed_and_strafe"), (0x25C387630304AF1F, "speed_and_strafe"),
    (0x77A385CB344E9FD2, "night_vision"), (0x1E892F9FB895EAEF, "xray"),
]


# The labels of a keyboard-and-mouse profile's bindings. Game inputs by
# number: the stick's directions 0 to 3 (up, down, left, right), A 4, B 5,
# Z 6, L 7, R 8, START 9, C up/down/left/right 10 to 13, D-pad 14 to 17,
# the goggles' toggle 25, menu accept 31; "back" is B's on this device.
KEY_NAMES = {40: "Enter", 88: "Enter", 41: "Esc", 42: "Backspace", 44: "Space", 224: "L Ctrl",
             225: "L Shift", 226: "L Alt", 228: "R Ctrl", 229: "R Shift", 230: "R Alt"}
MOUSE_NAMES = {1: "Mouse 1", 2: "Mouse 3", 3: "Mouse 2", 4: "Mouse 4", 5: "Mouse 5"}
KEY_GROUPS = [((26, 22, 4, 7), "WASD"), ((12, 14, 13, 15), "IJKL"), ((82, 81, 80, 79), "Arrow Keys")]
SINGLE = [("a", 4), ("b", 5), ("accept", 31), ("back", 5), ("z", 6), ("l", 7), ("r", 8), ("xray", 25),
          ("start", 9), ("c_up", 10), ("c_down", 11), ("c_left", 12), ("c_right", 13), ("dpad_up", 14),
          ("dpad_down", 15), ("dpad_left", 16), ("dpad_right", 17)]


def keyboard_labels(bindings, names):
    def field(binding):
        kind, ident = binding
        if kind == 0:
            return ""
        if kind == 1:
            if ident in KEY_NAMES:
                return KEY_NAMES[ident]
            return (names.get(str(ident)) or "Unknown") if 0 <= ident <= 511 else "Unknown"
        if kind == 2:
            return MOUSE_NAMES.get(ident, "Unknown")
        raise SystemExit(f"binding {binding} is not a keyboard's or a mouse's")

    def single(game_input):
        text = ""
        for binding in bindings[game_input]:
            name = field(binding)
            if not name or name == text:
                continue
            text = name if not text else text + "/" + name
        return text or "Unbound"

    def group(inputs):
        firsts = [bindings[g][0] for g in inputs]
        if firsts[0][0] == 1:
            for ids, name in KEY_GROUPS:
                if all(b == [1, i] for b, i in zip(firsts, ids)):
                    return name
        taken = []
        for binding in firsts:
            name = field(binding)
            if name and name != "Unknown" and name not in taken:
                taken.append(name)
        return "/".join(taken) or "Unbound"

    labels = {name: single(g) for name, g in SINGLE}
    labels["movement"] = group((0, 1, 2, 3))
    labels["move_vertical"] = single(0) + "/" + single(1)
    labels["move_horizontal"] = single(2) + "/" + single(3)
    labels["c_buttons"] = group((10, 11, 12, 13))
    labels["dpad"] = group((14, 15, 16, 17))
    return {name: value.encode() for name, value in labels.items()}


def main():
    request = json.load(sys.stdin)
    if "rom" in request:
        with open(request["rom"], "rb") as rom:
            image = rom.read()
        prompts = [image[offset:offset + length] for offset, length in ROM_SPANS]
    else:
        prompts = [bytes.fromhex(p) for p in request["prompts"]]
    if "bindings" in request:
        labels = keyboard_labels(request["bindings"], request.get("names", {}))
    else:
        labels = {name: bytes.fromhex(value) for name, value in request["labels"].items()}
    if request["tutorials"] == "release":
        tutorials = RELEASE_TUTORIALS
    else:
        tutorials = [(int(value), kind) for value, kind in request["tutorials"]]
    texts = [bytes.fromhex(t) for t in request["texts"]]
    json.dump({
        "rewritten": [rewrite(t, labels, prompts, tutorials).hex() for t in texts],
        "normalized": [normalize(t).hex() for t in texts],
        "identity": [str(fnv1a(normalize(t))) for t in texts],
        "trimmed": [trimmed(bytes.fromhex(a), bytes.fromhex(b)) for a, b in request.get("pairs", [])],
        "labels": {name: value.hex() for name, value in labels.items()},
    }, sys.stdout)


if __name__ == "__main__":
    main()
