#!/usr/bin/env python3
"""Packs the compilation kit into a deterministic zip archive.

The same inputs always give the same bytes: entries are sorted by name, carry
a fixed time stamp and fixed Unix permissions, and are deflated at a fixed
level. Also writes the C++ header that holds the archive's SHA-256, the kit
identity that names the module cache folder.

The manifest has one entry a line: the name inside the archive, a tab, and
the file to store under it.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def executable(name):
    return name == "compiler/zig" or name.split("/", 1)[0] == "generators"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--identity-header", required=True)
    parser.add_argument("--strip", default="", help="tool that removes debug information from executables")
    args = parser.parse_args()

    entries = {}
    with open(args.manifest, encoding="utf-8") as manifest:
        for line in manifest:
            line = line.rstrip("\n")
            if not line:
                continue
            name, path = line.split("\t", 1)
            if name in entries:
                sys.exit(f"make_kit: {name} is listed twice")
            entries[name] = path

    with tempfile.TemporaryDirectory() as scratch:
        partial = args.output + ".partial"
        with zipfile.ZipFile(partial, "w") as archive:
            for name in sorted(entries):
                path = entries[name]
                if executable(name) and args.strip:
                    stripped = os.path.join(scratch, name.replace("/", "_"))
                    shutil.copyfile(path, stripped)
                    subprocess.run([args.strip, "--strip-debug", stripped], check=True)
                    path = stripped
                with open(path, "rb") as source:
                    data = source.read()
                info = zipfile.ZipInfo(name, FIXED_TIME)
                info.create_system = 3
                info.external_attr = (0o100755 if executable(name) else 0o100644) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
        os.replace(partial, args.output)

    with open(args.output, "rb") as packed:
        identity = hashlib.sha256(packed.read()).hexdigest()
    # The C form is for the source that embeds the archive: its text then
    # changes with the archive, so a compiler cache that does not follow
    # the assembler's .incbin cannot hand back an object of another kit.
    header = (
        "/* Generated with the kit archive: the SHA-256 of the archive's bytes. */\n"
        "#pragma once\n\n"
        f'#define JORVO_KIT_IDENTITY "{identity}"\n\n'
        "#ifdef __cplusplus\n#include <string_view>\n\n"
        "namespace jorvo::local_aot {\n"
        "inline constexpr std::string_view kKitIdentity = JORVO_KIT_IDENTITY;\n"
        "} // namespace jorvo::local_aot\n#endif\n"
    )
    previous = None
    if os.path.exists(args.identity_header):
        with open(args.identity_header, encoding="utf-8") as existing:
            previous = existing.read()
    if previous != header:
        with open(args.identity_header, "w", encoding="utf-8") as out:
            out.write(header)


if __name__ == "__main__":
    main()
