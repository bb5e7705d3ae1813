#!/usr/bin/env python3
"""Builds the prompt font: the glyphs of the player's bindings.

Every string tolvakinput::InputField::to_string returns is drawn from the
drawings beside this script (a 100 x 100 box each, y down, outer contours
clockwise and holes counter-clockwise) and labels set in DejaVu Sans Bold;
printable ASCII is DejaVu Sans Bold's own. The font's family is "promptfont";
DejaVu's licence allows a derived font under another name, and is copied
beside the font.

Usage: make_promptfont.py DEJAVU_SANS_BOLD DESTINATION
"""
import logging
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.misc.transform import Transform
from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.pens.reverseContourPen import ReverseContourPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.svgLib.path import SVGPath
from fontTools.ttLib import TTFont

logging.getLogger("fontTools").setLevel(logging.ERROR)

FAMILY = "promptfont"
UNITS_PER_EM = 2048
# A drawing's 100 x 100 box fills the em: its centre sits at the middle of
# DejaVu's capitals, so that a glyph lines up with the letters beside it.
DRAWING_SCALE = UNITS_PER_EM / 100
DRAWING_TOP = 1770
# Quadratic curves within a hundredth of a drawing unit of the drawings' arcs.
CURVE_TOLERANCE = 0.2
FOLDER = os.path.dirname(os.path.abspath(__file__))

KEYCAP_BOX = (22, 28, 78, 70)


def key(label):
    return {"parts": [("keycap", 0, False)], "text": label, "box": KEYCAP_BOX}


def arrow_key(turn):
    return {"parts": [("keycap", 0, False), ("arrow", turn, False)]}


def face(turn):
    return {"parts": [("face_buttons", 0, False), ("face_mark", turn, False)]}


def dpad(turn):
    return {"parts": [("dpad", 0, False), ("dpad_arm", turn, False)]}


def stick(side, turn):
    return {"parts": [("stick", 0, False), ("stick_direction", turn, False)], "text": side, "box": (38, 38, 62, 62)}


def stick_press(side):
    return {"parts": [("stick", 0, False), ("stick_press", 0, False)], "text": side, "box": (38, 38, 62, 62)}


def shoulder(side):
    return {"parts": [("shoulder", 0, False)], "text": side, "box": (30, 41, 70, 59)}


def trigger(side):
    return {"parts": [("trigger", 0, False)], "text": side, "box": (34, 36, 66, 68)}


def mouse(parts, label=None):
    glyph = {"parts": [("mouse", 0, False)] + parts}
    if label is not None:
        glyph.update(text=label, box=(32, 54, 68, 80))
    return glyph


def pill(parts, label=None):
    glyph = {"parts": [("pill", 0, False)] + parts}
    if label is not None:
        glyph.update(text=label, box=(30, 43, 70, 57))
    return glyph


def paddle(number):
    return {"parts": [("paddle", 0, False)], "text": number, "box": (40, 36, 60, 64)}


def glyph_table():
    """Code point -> glyph: drawings (name, quarter turns clockwise in
    degrees, mirrored) and an optional label fitted into a box."""
    table = {}
    # Keyboard: letters and digits on keys, F1 to F12 as circled numbers.
    for i in range(26):
        table[0xFF21 + i] = key(chr(ord("A") + i))
    for i in range(10):
        table[0xFF10 + i] = key(str(i))
    for i in range(12):
        table[0x2460 + i] = key(f"F{i + 1}")
    named = {
        0x242E: "Enter", 0x242F: "Esc", 0x242D: "Bksp", 0x242B: "Tab", 0x243A: "Space", 0x242C: "Caps",
        0x2430: "PrtSc", 0x2431: "ScrLk", 0x2432: "Pause", 0x2434: "Ins", 0x2435: "Home", 0x2436: "PgUp",
        0x2437: "Del", 0x2438: "End", 0x2439: "PgDn", 0x2433: "Num", 0x2427: "Ctrl", 0x2429: "Shift",
    }
    for code, label in named.items():
        table[code] = key(label)
    for code, turn in ((0x23F6, 0), (0x23F5, 90), (0x23F7, 180), (0x23F4, 270)):
        table[code] = arrow_key(turn)
    # Mouse buttons 1 to 8: left, middle, right, then the side buttons.
    table[0x278A] = mouse([("mouse_button", 0, False)])
    table[0x278B] = mouse([("mouse_button", 0, True)])
    table[0x278C] = mouse([("mouse_wheel", 0, False)])
    for i, code in enumerate(range(0x278D, 0x2792)):
        table[code] = mouse([], str(4 + i))
    # Controller buttons, face buttons by position.
    for code, turn in ((0x21A5, 0), (0x21A6, 90), (0x21A7, 180), (0x21A4, 270)):
        table[code] = face(turn)
    table[0x21FA] = pill([("pill_arrow", 270, False)])
    table[0x21FB] = pill([("pill_arrow", 90, False)])
    table[0x21E5] = pill([], "M")
    table[0x21F9] = {"parts": [("guide", 0, False)]}
    table[0x21E7] = {"parts": [("touchpad", 0, False)]}
    table[0x21BA] = stick_press("L")
    table[0x21BB] = stick_press("R")
    table[0x2198] = shoulder("L")
    table[0x2199] = shoulder("R")
    for code, turn in ((0x219F, 0), (0x21A0, 90), (0x21A1, 180), (0x219E, 270)):
        table[code] = dpad(turn)
    for code, number in ((0x2277, "1"), (0x2276, "2"), (0x2279, "3"), (0x2278, "4")):
        table[code] = paddle(number)
    # Controller axes: sticks by direction, triggers either way.
    for side, codes in (("L", (0x21BE, 0x21C0, 0x21C2, 0x21BC)), ("R", (0x21BF, 0x21C1, 0x21C3, 0x21BD))):
        for code, turn in zip(codes, (0, 90, 180, 270)):
            table[code] = stick(side, turn)
    for code in (0x2196, 0x21DC):
        table[code] = trigger("L")
    for code in (0x2197, 0x21DD):
        table[code] = trigger("R")
    return table


class Letters:
    """DejaVu Sans Bold's outlines and advances."""

    def __init__(self, path):
        self.font = TTFont(path)
        if self.font["head"].unitsPerEm != UNITS_PER_EM:
            sys.exit(f"{path}: expected {UNITS_PER_EM} units per em")
        self.glyphs = self.font.getGlyphSet()
        self.cmap = self.font.getBestCmap()
        self.cap_height = self.bounds(self.cmap[ord("H")])[3]

    def name(self, char):
        try:
            return self.cmap[ord(char)]
        except KeyError:
            sys.exit(f"DejaVu Sans Bold has no {char!r}")

    def advance(self, char):
        return self.font["hmtx"][self.name(char)][0]

    def bounds(self, name):
        pen = BoundsPen(self.glyphs)
        self.glyphs[name].draw(pen)
        return pen.bounds

    def draw(self, char, pen):
        # Accented and composed glyphs are drawn as plain outlines.
        recording = DecomposingRecordingPen(self.glyphs)
        self.glyphs[self.name(char)].draw(recording)
        recording.replay(pen)


def drawing_transform(turn, mirrored):
    """From a drawing's box (y down) into font units (y up)."""
    t = Transform().translate(0, DRAWING_TOP).scale(DRAWING_SCALE, -DRAWING_SCALE)
    t = t.translate(50, 50).rotate(turn * 3.141592653589793 / 180).translate(-50, -50)
    if mirrored:
        t = t.translate(100, 0).scale(-1, 1)
    return t


def draw_label(letters, text, box, pen):
    """Sets the label in DejaVu Sans Bold, centred in the box (drawing
    units): capitals at most the box's height, the line at most its width."""
    x0, y0, x1, y1 = box
    width = sum(letters.advance(c) for c in text)
    scale = min((y1 - y0) * DRAWING_SCALE / letters.cap_height, (x1 - x0) * DRAWING_SCALE / width)
    left = ((x0 + x1) / 2) * DRAWING_SCALE - width * scale / 2
    baseline = DRAWING_TOP - ((y0 + y1) / 2) * DRAWING_SCALE - letters.cap_height * scale / 2
    for c in text:
        letters.draw(c, TransformPen(pen, Transform(scale, 0, 0, scale, left, baseline)))
        left += letters.advance(c) * scale


def build_glyph(letters, glyph):
    pen = TTGlyphPen(None)
    quadratic = Cu2QuPen(pen, CURVE_TOLERANCE)
    for name, turn, mirrored in glyph["parts"]:
        drawing = SVGPath(os.path.join(FOLDER, name + ".svg"))
        # The drawings' clockwise outers turn counter-clockwise with the y
        # flip, and back again when mirrored; TrueType's outers are clockwise.
        target = quadratic if mirrored else ReverseContourPen(quadratic)
        drawing.draw(TransformPen(target, drawing_transform(turn, mirrored)))
    if "text" in glyph:
        draw_label(letters, glyph["text"], glyph["box"], quadratic)
    return pen.glyph()


def main():
    dejavu, destination = sys.argv[1:3]
    letters = Letters(dejavu)
    order = [".notdef"]
    cmap = {}
    glyphs = {}
    metrics = {}

    notdef = TTGlyphPen(None)
    glyphs[".notdef"] = notdef.glyph()
    metrics[".notdef"] = (UNITS_PER_EM // 2, 0)

    for code in range(0x20, 0x7F):
        name = f"ascii{code:02X}"
        pen = TTGlyphPen(None)
        letters.draw(chr(code), pen)
        glyphs[name] = pen.glyph()
        metrics[name] = (letters.advance(chr(code)), 0)
        order.append(name)
        cmap[code] = name

    for code, glyph in sorted(glyph_table().items()):
        name = f"uni{code:04X}"
        glyphs[name] = build_glyph(letters, glyph)
        metrics[name] = (UNITS_PER_EM, 0)
        order.append(name)
        cmap[code] = name

    builder = FontBuilder(UNITS_PER_EM, isTTF=True)
    builder.setupGlyphOrder(order)
    builder.setupCharacterMap(cmap)
    builder.setupGlyf(glyphs)
    glyf = builder.font["glyf"]
    builder.setupHorizontalMetrics({name: (advance, glyf[name].xMin if glyf[name].numberOfContours else 0)
                                    for name, (advance, _) in metrics.items()})
    ascent, descent = letters.font["hhea"].ascent, letters.font["hhea"].descent
    builder.setupHorizontalHeader(ascent=ascent, descent=descent)
    builder.setupNameTable({
        "copyright": "Letters from DejaVu Sans Bold: Copyright (c) 2003 by Bitstream, Inc.; "
                     "DejaVu changes are in public domain. See LICENSE beside this font.",
        "familyName": FAMILY,
        "styleName": "Regular",
        "uniqueFontIdentifier": FAMILY + "-Regular",
        "fullName": FAMILY,
        "psName": FAMILY + "-Regular",
    })
    builder.setupOS2(sTypoAscender=ascent, sTypoDescender=descent, usWinAscent=ascent, usWinDescent=-descent,
                     usWeightClass=400)
    builder.setupPost()
    builder.save(destination)


if __name__ == "__main__":
    main()
