#!/usr/bin/env python3
"""Campaign profile files and payloads, independently of the program's code.

A payload is 512 bytes; bytes 0 and 1 hold, low byte first, the CRC-16/X-25
of bytes 2..511 (reflected polynomial 0x8408, initial value 0xFFFF, result
complemented). A profile file is 560 bytes, little-endian: magic "JRVQOL1\\0",
version 1, header size 48, generation (8 bytes, not 0), payload size 512,
CRC-32 of bytes 48..559, selected bonuses (8 bytes), CRC-32 of bytes 0..39,
a reserved word 0, then the payload.

  profile.py crc16 HEX...          the CRC-16/X-25 of each byte string, 4 hex digits
  profile.py crc32 HEX...          zlib's CRC-32 of each byte string, 8 hex digits
  profile.py payload FILL          a payload: byte k (k >= 2) is (FILL + 3k) & 255,
                                   with its checksum; printed as hex
  profile.py write FILE GEN BONUSES FILL [reserved=N] [size=N] [version=N] [+ FILE ...]
                                   writes profile files holding those payloads
  profile.py read FILE...          "== FILE" then "size N" for a file that is not
                                   560 bytes, or "profile valid=V generation=G
                                   bonuses=B payload=HEX" (V: every rule holds)
"""

import struct
import sys
import zlib


def crc16_x25(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF


def payload(fill):
    body = bytes((fill + 3 * k) & 0xFF for k in range(2, 512))
    crc = crc16_x25(body)
    return bytes([crc & 0xFF, crc >> 8]) + body


def profile_file(generation, bonuses, data, reserved=0, version=1):
    header = bytearray(48)
    header[0:8] = b"JRVQOL1\0"
    struct.pack_into("<IIQII", header, 8, version, 48, generation, 512, zlib.crc32(data))
    struct.pack_into("<Q", header, 32, bonuses)
    struct.pack_into("<I", header, 40, zlib.crc32(bytes(header[0:40])))
    struct.pack_into("<I", header, 44, reserved)
    return bytes(header) + data


def describe(data):
    if len(data) != 560:
        return f"size {len(data)}"
    version, header_size, generation, payload_size, payload_crc = struct.unpack_from("<IIQII", data, 8)
    bonuses, header_crc, reserved = struct.unpack_from("<QII", data, 32)
    body = data[48:]
    valid = (data[0:8] == b"JRVQOL1\0" and version == 1 and header_size == 48 and payload_size == 512
             and generation != 0 and reserved == 0 and header_crc == zlib.crc32(data[0:40])
             and payload_crc == zlib.crc32(body)
             and body[0] | (body[1] << 8) == crc16_x25(body[2:]))
    return f"profile valid={int(valid)} generation={generation} bonuses={bonuses} payload={body.hex()}"


def main():
    command, arguments = sys.argv[1], sys.argv[2:]
    if command == "crc16":
        for text in arguments:
            print(f"{crc16_x25(bytes.fromhex(text)):04x}")
    elif command == "crc32":
        for text in arguments:
            print(f"{zlib.crc32(bytes.fromhex(text)):08x}")
    elif command == "payload":
        print(payload(int(arguments[0], 0)).hex())
    elif command == "write":
        groups = [[]]
        for item in arguments:
            if item == "+":
                groups.append([])
            else:
                groups[-1].append(item)
        for group in groups:
            options = dict(item.split("=") for item in group[4:])
            data = profile_file(int(group[1]), int(group[2]), payload(int(group[3], 0)),
                                int(options.get("reserved", 0)), int(options.get("version", 1)))
            size = int(options.get("size", len(data)))
            data = (data + bytes(size))[:size]
            with open(group[0], "wb") as f:
                f.write(data)
    elif command == "read":
        for path in arguments:
            print(f"== {path}")
            with open(path, "rb") as f:
                print(describe(f.read()))
    else:
        raise SystemExit(f"unknown command {command}")


if __name__ == "__main__":
    main()
