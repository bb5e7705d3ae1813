#!/usr/bin/env python3
"""Checks library files that the preset windows saved, independently of the
code that wrote them.

Usage: preset_document_model.py KIND LOADED SAVED [KIND LOADED SAVED ...]

KIND is base, lights, material, scene or drawcall. LOADED is the document the window
loaded ("-" when the library was built without one: SAVED is then only
checked for its printing), SAVED the file it then saved.

Printing: SAVED must equal, line for line, Python's own printing of it
(indent 4, keys sorted, UTF-8 kept) and a line feed; numbers compare by
value, since both sides print a text that reads back exactly but not always
the same digits.

Values: SAVED must equal the model's document for LOADED: the library that
reading LOADED gives (presets in order, an object's values in the order of
their keys, empty names skipped, the last of a name winning, presets that
are not kept dropped, absent keys taking the documented defaults, every
float rounded to single precision), written back (presets in name order;
null for an empty library)."""
import json
import re
import struct
import sys

NUMBER = re.compile(r"-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?")


def f32(value):
    return struct.unpack("<f", struct.pack("<f", float(value)))[0]


def u32(value):
    return int(value) & 0xFFFFFFFF


def vector(value, count):
    return [f32(value[i]) for i in range(count)]


def elements(value):
    if value is None:
        return []
    if isinstance(value, list):
        return value
    if isinstance(value, dict):
        return [value[key] for key in sorted(value)]
    return [value]


def read_base(obj):
    return {"enabled": bool(obj.get("enabled", False))}


LIGHT_DEFAULTS = {
    "position": [0, 0, 0], "direction": [0, -10, 0], "diffuseColor": [1, 1, 1], "attenuationRadius": 500,
    "pointRadius": 5, "spotFalloffCosine": 1, "spotMaxCosine": 1, "specularColor": [0.5, 0.5, 0.5],
    "shadowOffset": 5, "attenuationExponent": 1, "flickerIntensity": 0, "groupBits": 1,
}


def read_record(obj, defaults, unsigned=()):
    record = {}
    for key, default in defaults.items():
        value = obj.get(key, default)
        if isinstance(default, list):
            record[key] = vector(value, len(default))
        elif key in unsigned:
            record[key] = u32(value)
        else:
            record[key] = f32(value)
    return record


def read_lights(obj):
    preset = read_base(obj)
    if "lights" not in obj:
        return None
    lights = {}
    for entry in elements(obj["lights"]):
        if entry["name"] == "":
            continue
        lights[entry["name"]] = {
            "description": read_record(entry["description"], LIGHT_DEFAULTS, ("groupBits",)),
            "enabled": bool(entry["enabled"]),
        }
    preset["lights"] = [dict(lights[name], name=name) for name in sorted(lights, key=str.encode)]
    return preset


MATERIAL_DEFAULTS = {
    "rspLightDiffuseMix": 0, "ignoreNormalFactor": 0, "uvDetailScale": 0, "reflectionFactor": 0,
    "reflectionFresnelFactor": 0, "roughnessFactor": 0, "refractionFactor": 0, "shadowCatcherFactor": 0,
    "specularColor": [1, 1, 1], "specularExponent": 1, "solidAlphaMultiplier": 1, "shadowAlphaMultiplier": 1,
    "depthOrderBias": 0, "depthDecalBias": 0, "shadowRayBias": 0, "selfLight": [0, 0, 0], "lightGroupMaskBits": 0,
    "diffuseColorMix": [0, 0, 0, 0], "enabledAttributes": 0,
}


def read_material(obj):
    preset = read_base(obj)
    if "description" not in obj:
        return None
    preset["description"] = read_record(obj["description"], MATERIAL_DEFAULTS,
                                        ("lightGroupMaskBits", "enabledAttributes"))
    preset["lightPresetName"] = obj.get("lightPresetName", "")
    for key, default in (("lightPrimColorTint", 0), ("lightPrimAlphaAttenuation", 0), ("lightEnvColorTint", 0),
                         ("lightEnvAlphaAttenuation", 0), ("lightScale", 1)):
        preset[key] = f32(obj.get(key, default))
    preset["interpolationEnabled"] = bool(obj.get("interpolationEnabled", True))
    return preset


SCENE_DEFAULTS = {
    "ambientLightIntensity": 0.03, "ambientBaseColor": [0, 0, 0], "ambientNoGIColor": [0, 0, 0],
    "eyeLightDiffuseColor": [0, 0, 0], "eyeLightSpecularColor": [0, 0, 0], "giDiffuseStrength": 0,
    "giBackgroundStrength": 0, "tonemapExposure": 0, "tonemapWhite": 0, "tonemapBlack": 0, "minLuminance": 0,
    "luminanceRange": 0, "lumaUpdateTime": 0,
}


def read_scene(obj):
    preset = read_base(obj)
    preset.update(read_record(obj, SCENE_DEFAULTS))
    preset["estimateAmbientLight"] = bool(obj.get("estimateAmbientLight", True))
    return preset


MASK32 = 0xFFFFFFFF
MASK64 = 0xFFFFFFFFFFFFFFFF


def read_key(obj):
    # Older "textureHashes" cannot be used: every slot all ones.
    if "textureHashes" in obj:
        hashes = [MASK64] * 8
    else:
        listed = [int(h) & MASK64 for h in obj.get("tmemHashes", [])][:8]
        hashes = listed + [0] * (8 - len(listed))
    if "combine" in obj:
        combine = int(obj["combine"]) & MASK64
        low, high = combine & MASK32, combine >> 32
    else:
        low, high = u32(obj.get("combineL", 0)), u32(obj.get("combineH", 0))
    return {"tmemHashes": hashes, "combineL": low, "combineH": high, "otherModeL": u32(obj.get("otherModeL", 0)),
            "otherModeH": u32(obj.get("otherModeH", 0)), "geometryMode": u32(obj.get("geometryMode", 0))}


def read_mask(obj):
    return {"otherModeL": u32(obj.get("otherModeL", 0)), "otherModeH": u32(obj.get("otherModeH", 0)),
            "geometryMode": u32(obj.get("geometryMode", 0)), "attribute": int(obj.get("attribute", 0)) & MASK64}


def read_drawcall(obj):
    preset = read_base(obj)
    if "filter" in obj:
        preset["key"] = read_key(obj["filter"])
        preset["mask"] = {"otherModeL": MASK32, "otherModeH": MASK32, "geometryMode": MASK32,
                          "attribute": int(obj["filter"].get("enabledAttributes", 0)) & MASK64}
    else:
        preset["key"] = read_key(obj.get("key", {}))
        preset["mask"] = read_mask(obj.get("mask", {}))
    preset["materialPresetName"] = obj.get("materialPresetName", "")
    return preset


READERS = {"base": read_base, "lights": read_lights, "material": read_material, "scene": read_scene,
           "drawcall": read_drawcall}


def model(kind, loaded):
    library = {}
    if loaded is not None:
        for element in elements(loaded["presets"]):
            name = element["name"]
            if name == "":
                continue
            preset = READERS[kind](element)
            if preset is not None:
                library[name] = preset
    if not library:
        return None
    return {"presets": [dict(library[name], name=name) for name in sorted(library, key=str.encode)]}


def same_line(written, printed):
    if written == printed:
        return True
    a, b = NUMBER.split(written), NUMBER.split(printed)
    if a != b:
        return False
    return all(float(x) == float(y) for x, y in zip(NUMBER.findall(written), NUMBER.findall(printed)))


def check(kind, loaded_path, saved_path):
    problems = []
    with open(saved_path, encoding="utf-8") as f:
        text = f.read()
    saved = json.loads(text)
    printed = json.dumps(saved, indent=4, sort_keys=True, ensure_ascii=False) + "\n"
    written_lines, printed_lines = text.split("\n"), printed.split("\n")
    if len(written_lines) != len(printed_lines):
        problems.append(f"{saved_path}: {len(written_lines)} lines, Python prints {len(printed_lines)}")
    for number, (a, b) in enumerate(zip(written_lines, printed_lines), 1):
        if not same_line(a, b):
            problems.append(f"{saved_path}:{number}: {a!r} where Python prints {b!r}")
            break
    if loaded_path != "-":
        with open(loaded_path, encoding="utf-8") as f:
            expected = model(kind, json.load(f))
        if saved != expected:
            problems.append(f"{saved_path}: values differ from the model:\n  saved {json.dumps(saved)}\n"
                            f"  model {json.dumps(expected)}")
    return problems


def main(arguments):
    problems = []
    for i in range(0, len(arguments), 3):
        problems += check(*arguments[i:i + 3])
    for problem in problems:
        print(problem)
    print(f"checked {len(arguments) // 3} files, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
