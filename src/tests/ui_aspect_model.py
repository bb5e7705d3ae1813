#!/usr/bin/env python3
"""Where the demo level's HUD boxes appear on a wide window, from the rules of
the game's widescreen UI pass, independent of the program.

usage: ui_aspect_model.py UI_H HUD_RATIO WIDTH HEIGHT

UI_H is demo/include/demo/ui.h (the boxes' table); HUD_RATIO is Original,
Clamp16x9 or Expand; the window is WIDTH x HEIGHT with the aspect ratio
Expand, the picture filling its height. Prints one line a coloured box:
"NAME LEFT TOP RIGHT BOTTOM R G B", screen pixels (right and bottom
exclusive) and the box's colour on screen.

The rules: the game draws for 320 x 240. A node in a HUD record's corner slot
is anchored to its corner's side (left or right); with the HUD ratio Expand
(in single-player play) it also moves 12 pixels towards its corner. A node in
no slot is anchored left at x <= 80, right at x >= 240, else not at all. A
node without content that spans the screen's width is a background and
stretches across the whole picture. Anchored nodes keep their distance, in
game pixels, to their side of the HUD area; the HUD area spans the picture's
width (Expand), at most a 16:9 area (Clamp16x9), or the centred 4:3 area
(Original). Game pixels are HEIGHT / 240 screen pixels each way; an
unanchored node keeps its place about the picture's centre. The video
output's gamma raises each channel to the power 1 / 2.2."""

import re
import sys

SLOTS = {0x404: "top right", 0x408: "top right", 0x40C: "top right",
         0x478: "top left", 0x47C: "top left", 0x480: "top left", 0x484: "top left", 0x488: "top left",
         0x418: "bottom right", 0x41C: "bottom right", 0x420: "bottom right", 0x424: "bottom right",
         0x428: "bottom right", 0x490: "bottom left"}
ROW = re.compile(r"X\((\w+), (-?\d+), (-?\d+), (\d+), (\d+), (0x[0-9A-Fa-f]+)u, ([\w|]+), (0x[0-9A-Fa-f]+|0), (\w+)\)")


def boxes(path):
    with open(path) as f:
        text = f.read()
    for m in ROW.finditer(text):
        name, x, y, w, h, colour, flags, slot, _ = m.groups()
        yield name, int(x), int(y), int(w), int(h), int(colour, 16), flags, int(slot, 16)


def on_screen(channel5):
    c = (channel5 << 3) | (channel5 >> 2)
    return round(255.0 * (c / 255.0) ** (1.0 / 2.2))


def main():
    ui_h, ratio, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    scale = height / 240.0
    picture = width / height
    hud = {"Original": 4.0 / 3.0, "Clamp16x9": 16.0 / 9.0, "Expand": picture}[ratio]
    share = 0.0 if picture <= 4.0 / 3.0 else min(1.0, max(0.0, (hud - 4.0 / 3.0) / (picture - 4.0 / 3.0)))
    inner = (width - 320 * scale) / 2  # the 4:3 area's left edge
    area_left = (1.0 - share) * inner
    area_right = width - area_left
    for name, x, y, w, h, colour, flags, slot in boxes(ui_h):
        if "SCISSOR" in flags or "ICON" in flags:
            continue
        margin_x = margin_y = 0
        if slot in SLOTS:
            corner = SLOTS[slot]
            anchor = "left" if corner.endswith("left") else "right"
            if ratio == "Expand":
                margin_x = -12 if anchor == "left" else 12
                margin_y = -12 if corner.startswith("top") else 12
        else:
            anchor = "left" if x <= 80 else "right" if x >= 240 else "none"
        left_x, right_x = x + margin_x, x + w + margin_x
        if x <= 0 and x + w >= 320:
            left, right = left_x * width / 320.0, right_x * width / 320.0
        elif anchor == "left":
            left, right = area_left + scale * left_x, area_left + scale * right_x
        elif anchor == "right":
            left, right = area_right - scale * (320 - left_x), area_right - scale * (320 - right_x)
        else:
            left, right = width / 2 + scale * (left_x - 160), width / 2 + scale * (right_x - 160)
        top, bottom = scale * (y + margin_y), scale * (y + h + margin_y)
        r, g, b = (colour >> 11) & 31, (colour >> 6) & 31, (colour >> 1) & 31
        print(name, round(left), round(top), round(right), round(bottom), on_screen(r), on_screen(g), on_screen(b))


if __name__ == "__main__":
    main()
