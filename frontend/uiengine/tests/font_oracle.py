#!/usr/bin/env python3
"""Font figures read with fontTools, for the engine's text tests.

Reads a JSON request (a file named as the first argument) and prints a
JSON answer. Each request entry is one of:

  {"width": text, "font": path, "fallback": path, "size": px, "spacing": px}
      the width of text set in font at size: every character's advance
      (hmtx), the kerning of each pair of neighbours drawn by the same font
      (format 0 subtables of the kern table) and spacing after every
      character; a character the font lacks comes from fallback.
  {"metrics": path, "size": px}
      the ascent and descent at size: the typographic ones of the OS/2
      table when its USE_TYPO_METRICS bit (7 of fsSelection) is set, else
      those of hhea, as OpenType says.
  {"bounds": path, "character": c, "size": px}
      the glyph's outline bounds (glyf) at size: x min, y min, x max, y max.
"""

import json
import logging
import sys

from fontTools.ttLib import TTFont

logging.getLogger("fontTools").setLevel(logging.ERROR)

fonts = {}


def font(path):
    if path not in fonts:
        f = TTFont(path)
        kerning = {}
        if "kern" in f:
            for table in f["kern"].kernTables:
                if getattr(table, "format", 0) == 0 and (table.coverage & 0x07) == 0x01:
                    for pair, value in table.kernTable.items():
                        kerning[pair] = kerning.get(pair, 0) + value
        fonts[path] = (f, f.getBestCmap(), kerning, f["head"].unitsPerEm)
    return fonts[path]


def width(request):
    primary, fallback = request["font"], request["fallback"]
    size, spacing = request["size"], request["spacing"]
    total = 0.0
    previous = None  # (font path, glyph name)
    for c in request["width"]:
        path = primary if ord(c) in font(primary)[1] else fallback
        f, cmap, kerning, upem = font(path)
        glyph = cmap[ord(c)]
        total += f["hmtx"][glyph][0] * size / upem + spacing
        if previous and previous[0] == path:
            total += kerning.get((previous[1], glyph), 0) * size / upem
        previous = (path, glyph)
    return total


def answer(request):
    if "width" in request:
        return width(request)
    if "metrics" in request:
        f, _, _, upem = font(request["metrics"])
        scale = request["size"] / upem
        os2 = f["OS/2"]
        if os2.fsSelection & (1 << 7):
            return [os2.sTypoAscender * scale, -os2.sTypoDescender * scale]
        return [f["hhea"].ascent * scale, -f["hhea"].descent * scale]
    f, cmap, _, upem = font(request["bounds"])
    glyph = f["glyf"][cmap[ord(request["character"])]]
    scale = request["size"] / upem
    return [glyph.xMin * scale, glyph.yMin * scale, glyph.xMax * scale, glyph.yMax * scale]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        requests = json.load(f)
    print(json.dumps([answer(r) for r in requests]))


if __name__ == "__main__":
    main()
