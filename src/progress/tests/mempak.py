#!/usr/bin/env python3
"""Reads controller-pak image files and describes each one, independently of
the program's own code.

The layout: 128 pages of 256 bytes. Page 0 holds four copies of a 32-byte
identity block at 0x20, 0x60, 0x80 and 0xC0 (device id 0x0001 at 24, bank
count 1 at 26, a checksum at 28 that is the sum of the fourteen big-endian
halfwords before it, and 0xFFF2 less that checksum at 30). Page 1 is the
page-allocation table, page 2 its mirror: the halfword at 2p describes page
p (1 ends a note, 3 is a free page, 5..127 the next page); byte 0 is 0 and
byte 1 is the sum of bytes 10..255 modulo 256. Pages 3 and 4 hold 16
directory entries of 32 bytes: game code (4), company code (2), start bank,
start page, status, reserved, data checksum (2), extension (4), name (16).

For every file given on the command line it prints "== <file>" and then:
  size <n>                                  (only for a file that is not 32768 bytes)
  id valid=<valid copies> same=<0|1> number=<pak number> label=<hex of bytes 0..19>
  page0 rest_zero=<0|1>
  table valid=<0|1> system=<0|1> mirror_valid=<0|1> mirror_same=<0|1>
  free <free pages>
  note <i> company=<hex> game=<hex> name=<hex> ext=<hex> status=<n> pages=<list> data=<hex>
one "note" line per directory entry that is not all zero; pages as ranges
("5-7,9"), or "broken"; data is the note's bytes without trailing zeros."""

import struct
import sys

PAGE = 256
ID_OFFSETS = (0x20, 0x60, 0x80, 0xC0)


def be16(data, offset):
    return (data[offset] << 8) | data[offset + 1]


def id_valid(block):
    total = sum(struct.unpack(">14H", block[:28])) & 0xFFFF
    return (be16(block, 24) == 1 and block[26] == 1 and be16(block, 28) == total
            and be16(block, 30) == (0xFFF2 - total) & 0xFFFF)


def table_valid(table):
    return table[0] == 0 and table[1] == sum(table[10:PAGE]) % 256


def ranges(pages):
    parts = []
    start = previous = None
    for page in pages:
        if previous is not None and page == previous + 1:
            previous = page
            continue
        if start is not None:
            parts.append(str(start) if start == previous else f"{start}-{previous}")
        start = previous = page
    if start is not None:
        parts.append(str(start) if start == previous else f"{start}-{previous}")
    return ",".join(parts)


def chain(entries, bank, start):
    if bank != 0 or not 5 <= start <= 127:
        return None
    pages = []
    page = start
    while True:
        if page in pages or len(pages) == 128:
            return None
        pages.append(page)
        following = entries[page]
        if following == 1:
            return pages
        if following >> 8 != 0 or not 5 <= following <= 127:
            return None
        page = following


def describe(data):
    lines = []
    if len(data) != 32768:
        return [f"size {len(data)}"]
    valid = [o for o in ID_OFFSETS if id_valid(data[o:o + 32])]
    same = all(data[o:o + 32] == data[0x20:0x40] for o in ID_OFFSETS)
    number = struct.unpack_from(">I", data, valid[0] + 20)[0] if valid else 0
    label = data[valid[0]:valid[0] + 20].hex() if valid else "-"
    lines.append(f"id valid={len(valid)} same={int(same)} number={number} label={label}")
    rest = bytearray(data[0:PAGE])
    for o in ID_OFFSETS:
        rest[o:o + 32] = bytes(32)
    lines.append(f"page0 rest_zero={int(not any(rest))}")

    table = data[PAGE:2 * PAGE]
    mirror = data[2 * PAGE:3 * PAGE]
    entries = [be16(table, 2 * p) for p in range(128)]
    system = table[0] == 0 and all(e == 0 for e in entries[1:5])
    lines.append(f"table valid={int(table_valid(table))} system={int(system)} "
                 f"mirror_valid={int(table_valid(mirror))} mirror_same={int(table == mirror)}")
    lines.append(f"free {sum(1 for p in range(5, 128) if entries[p] == 3)}")

    for i in range(16):
        entry = data[3 * PAGE + 32 * i:3 * PAGE + 32 * (i + 1)]
        if not any(entry):
            continue
        game, company = struct.unpack_from(">IH", entry, 0)
        pages = chain(entries, entry[6], entry[7])
        if pages is None:
            page_text, note = "broken", b""
        else:
            page_text = ranges(pages)
            note = b"".join(data[p * PAGE:(p + 1) * PAGE] for p in pages)
        lines.append(f"note {i} company={company:04x} game={game:08x} name={entry[16:32].hex()} "
                     f"ext={entry[12:16].hex()} status={entry[8]} pages={page_text} "
                     f"data={note.rstrip(bytes(1)).hex()}")
    return lines


def main():
    for path in sys.argv[1:]:
        print(f"== {path}")
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as error:
            print(f"missing {error.errno}")
            continue
        for line in describe(data):
            print(line)


if __name__ == "__main__":
    main()
