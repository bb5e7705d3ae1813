#!/usr/bin/env python3
"""Copies a font under another family name.

The UI asks for the family "LatoLatin" while Debian's Lato faces call their
family "Lato": the copy beside the program carries the UI's family name in
every family, full and PostScript name record, so that the style sheet's
family finds it.

Usage: font_family.py SOURCE DESTINATION OLD_FAMILY NEW_FAMILY
"""
import logging
import sys

from fontTools.ttLib import TTFont

# Debian's faces carry an old creation date, which fontTools warns about.
logging.getLogger("fontTools").setLevel(logging.ERROR)

FAMILY, FULL_NAME, POSTSCRIPT_NAME, TYPOGRAPHIC_FAMILY = 1, 4, 6, 16


def main():
    source, destination, old, new = sys.argv[1:5]
    font = TTFont(source)
    renamed = 0
    for record in font["name"].names:
        if record.nameID not in (FAMILY, FULL_NAME, POSTSCRIPT_NAME, TYPOGRAPHIC_FAMILY):
            continue
        text = record.toUnicode()
        if text.startswith(old):
            record.string = new + text[len(old):]
            renamed += 1
    if renamed == 0:
        sys.exit(f"{source}: no name record starts with {old}")
    font.save(destination)


if __name__ == "__main__":
    main()
