"""Writes a zip archive for the mod tests from a JSON description on stdin.

{"out": path,
 "entries": [{"name": str, "text": str | "hex": str | "file": path,
              "method": "stored" | "deflated"}],
 "directory_size": {"name": str, "size": int},   # optional: a lying size
 "corrupt": str,                                   # optional: flip a data byte
 "truncate": int}                                  # optional: keep N bytes
"""
import json
import struct
import sys
import zipfile

spec = json.load(sys.stdin)
out = spec["out"]
with zipfile.ZipFile(out, "w") as archive:
    for entry in spec["entries"]:
        if "file" in entry:
            data = open(entry["file"], "rb").read()
        elif "hex" in entry:
            data = bytes.fromhex(entry["hex"])
        else:
            data = entry.get("text", "").encode()
        method = zipfile.ZIP_DEFLATED if entry.get("method") == "deflated" else zipfile.ZIP_STORED
        info = zipfile.ZipInfo(entry["name"], date_time=(2024, 1, 1, 0, 0, 0))
        info.compress_type = method
        if entry["name"].endswith("/"):
            info.external_attr = 0o40755 << 16 | 0x10
        archive.writestr(info, data)

raw = bytearray(open(out, "rb").read())
with zipfile.ZipFile(out) as archive:
    infos = {info.filename: info for info in archive.infolist()}

if "directory_size" in spec:
    info = infos[spec["directory_size"]["name"]]
    size = spec["directory_size"]["size"]
    # The local header's and the central directory's uncompressed size.
    struct.pack_into("<I", raw, info.header_offset + 22, size)
    central = raw.find(b"PK\x01\x02")
    while central >= 0:
        name_length = struct.unpack_from("<H", raw, central + 28)[0]
        if raw[central + 46:central + 46 + name_length] == info.filename.encode():
            struct.pack_into("<I", raw, central + 24, size)
            break
        central = raw.find(b"PK\x01\x02", central + 4)

if "corrupt" in spec:
    info = infos[spec["corrupt"]]
    name_length, extra_length = struct.unpack_from("<HH", raw, info.header_offset + 26)
    data_start = info.header_offset + 30 + name_length + extra_length
    raw[data_start] ^= 0xFF

if "truncate" in spec:
    raw = raw[:spec["truncate"]]

open(out, "wb").write(bytes(raw))
