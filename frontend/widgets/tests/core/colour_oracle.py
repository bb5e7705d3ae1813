#!/usr/bin/env python3
"""The colour parser's rules, written independently of the program: reads
one value per line and prints "R G B A" or "none" for each. Numbers follow
the C library: a decimal real read from the start of an item (strtod), an
integer read from its start (strtoll), products in single precision.

With --generate it first prints a deterministic list of values to test."""
import random
import re
import struct
import sys

CSS = {
    "black": (0, 0, 0, 255), "silver": (192, 192, 192, 255), "gray": (128, 128, 128, 255),
    "grey": (128, 128, 128, 255), "white": (255, 255, 255, 255), "maroon": (128, 0, 0, 255),
    "red": (255, 0, 0, 255), "orange": (255, 165, 0, 255), "purple": (128, 0, 128, 255),
    "fuchsia": (255, 0, 255, 255), "green": (0, 128, 0, 255), "lime": (0, 255, 0, 255),
    "olive": (128, 128, 0, 255), "yellow": (255, 255, 0, 255), "navy": (0, 0, 128, 255),
    "blue": (0, 0, 255, 255), "teal": (0, 128, 128, 255), "aqua": (0, 255, 255, 255),
    "transparent": (0, 0, 0, 0), "whitesmoke": (245, 245, 245, 255),
}

REAL = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?")
INTEGER = re.compile(r"[+-]?\d+")


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def real(item):
    m = REAL.match(item)
    return f32(float(m.group(0))) if m else 0.0


def to_byte(v):
    if not v > 0:
        return 0
    if v >= 255:
        return 255
    return int(v)


def channel(item, alpha):
    if item.endswith("%"):
        return to_byte(f32(real(item) * f32(2.55)))
    if alpha:
        return to_byte(f32(real(item) * 255.0))
    m = INTEGER.match(item)
    return min(max(int(m.group(0)) if m else 0, 0), 255)


def parse(text):
    if not text:
        return None
    if text[0] == "#":
        if len(text) not in (4, 5, 7, 9):
            return None
        digits = text[1:]
        if any(c not in "0123456789abcdefABCDEF" for c in digits):
            return None
        per = 1 if len(digits) <= 4 else 2
        values = [int(digits[i:i + per], 16) * (17 if per == 1 else 1) for i in range(0, len(digits), per)]
        if len(values) == 3:
            values.append(255)
        return tuple(values)
    if text.startswith("rgb"):
        start = text.find("(")
        if start < 0:
            return None
        inner = text[start + 1:]
        end = inner.rfind(")")
        if end >= 0:
            inner = inner[:end]
        items = [i.strip(" \t\n\r\f\v") for i in inner.split(",")]
        items = [i for i in items if i]
        want = 4 if len(text) > 3 and text[3] == "a" else 3
        if len(items) != want:
            return None
        if want == 3:
            items.append("255")
        return tuple(channel(items[i], i == 3) for i in range(4))
    return CSS.get(text.lower())


def generate():
    rnd = random.Random(20240601)
    hexdigits = "0123456789abcdefABCDEF"
    out = []
    for length in range(0, 10):
        for _ in range(12):
            out.append("#" + "".join(rnd.choice(hexdigits) for _ in range(length)))
        out.append("#" + "".join(rnd.choice(hexdigits + "gz ") for _ in range(length)))
    numbers = ["0", "1", "12.7", "-5", "255", "256", "300", "1000000000000", "+7", "3e2", ".5", "0.5",
               "1", "0.2", "0.1", "1.5", "-0.5", "abc", "7px", "99.99"]
    percents = ["0%", "50%", "100%", "33.3%", "-10%", "150%", "12.5%", "99.9%", "1e1%", "x%", "66.67%"]
    items = numbers + percents
    for _ in range(600):
        count = rnd.choice([2, 3, 3, 3, 4, 4, 4, 5])
        chosen = [rnd.choice(items) for _ in range(count)]
        sep = rnd.choice([",", ", ", " , ", ",\t"])
        head = rnd.choice(["rgb", "rgba", "rgba", "rgb", "rgbx", "rgb "])
        tail = rnd.choice([")", ")", ")", "", ") ", "))"])
        if rnd.random() < 0.05:
            sep = ",,"
        out.append(head + "(" + sep.join(chosen) + tail)
    out += ["rgb", "rgb()", "rgba(", "RGB(1,2,3)", "Rgb(1,2,3)", "rgb(1,2,3", "rgb(1,2,3,4)", "rgba(1,2,3)"]
    out += list(CSS) + [n.upper() for n in CSS] + ["Orange", "whiteSmoke", "nocolour", " red", ""]
    return out


def main():
    if "--generate" in sys.argv:
        for value in generate():
            print(value)
        return
    for line in sys.stdin.read().split("\n")[:-1]:
        result = parse(line)
        print("none" if result is None else "%d %d %d %d" % result)


main()
