"""Writes the first corpus of the mod fuzz target into the folder given: mod
manifests with a configuration schema of every option kind and dependency,
one whose two options share an id, and the same manifests in zip containers
with a thumbnail and code files.

    fuzz_mod_seeds.py FOLDER
"""
import json
import os
import sys
import zipfile


def manifest(options):
    return {
        "game_id": "jorvo", "id": "seed_mod", "display_name": "Seed Mod", "version": "1.2.3-rc",
        "authors": ["A", "B"], "minimum_tolvak_version": "0.1.0", "description": "d", "short_description": "s",
        "dependencies": ["dep:1.0.0"], "optional_dependencies": ["opt"], "enabled_by_default": True,
        "native_libraries": [{"name": "lib", "funcs": ["f"]}],
        "config_schema": {"options": options},
    }


every_kind = [
    {"id": "q", "name": "Q", "type": "Enum", "options": ["Low", "High"], "default": "high"},
    {"id": "n", "name": "N", "type": "Number", "min": 0, "max": 10, "step": 0.5, "precision": 1, "percent": True,
     "default": 3},
    {"id": "s", "name": "S", "type": "String", "default": "x", "disabled_from": {"id": "flag", "matches": True}},
    {"id": "flag", "name": "F", "type": "Bool", "default": False, "hidden_from": {"id": "q", "matches": ["Low"]}},
]
twice = [{"id": "a", "name": "A", "type": "Bool"}, {"id": "a", "name": "A", "type": "Number"}]


def main(folder):
    for name, options in (("every_kind", every_kind), ("one_id_twice", twice)):
        text = json.dumps(manifest(options)).encode()
        open(os.path.join(folder, name + ".json"), "wb").write(text)
        with zipfile.ZipFile(os.path.join(folder, name + ".tkm"), "w") as archive:
            archive.writestr("mod.json", text)
            archive.writestr("thumb.png", b"\x89PNG\r\n\x1a\n")
            archive.writestr("mod_syms.bin", b"N64TSYMS" + bytes(24))
            archive.writestr("mod_binary.bin", bytes(64), compress_type=zipfile.ZIP_DEFLATED)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
