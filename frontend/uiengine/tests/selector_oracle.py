#!/usr/bin/env python3
"""Selector oracle: matches selectors against a markup tree with lxml and
cssselect and prints, for each selector, its specificity and the document
order indices of the elements it matches.

Usage: selector_oracle.py MARKUP_FILE SELECTOR_FILE

The markup's "state" attribute lists the pseudo-classes set on an element;
they become attributes "data-pc-NAME" and the selectors' pseudo-classes the
matching attribute selectors (both count as one class in specificity).
Output, one line per selector: "a b c: i j k".
"""
import re
import sys

import cssselect
from lxml import etree

PSEUDO = re.compile(r':(hover|active|focus|checked|disabled)\b')


def main():
    root = etree.fromstring(open(sys.argv[1], encoding='utf-8').read())
    elements = list(root.iter(tag=etree.Element))
    for element in elements:
        for state in element.get('state', '').split():
            element.set('data-pc-' + state, '')
    order = {id(e): i for i, e in enumerate(elements)}
    translator = cssselect.GenericTranslator()
    for line in open(sys.argv[2], encoding='utf-8').read().splitlines():
        if not line.strip():
            continue
        translated = PSEUDO.sub(lambda m: '[data-pc-' + m.group(1) + ']', line)
        (selector,) = cssselect.parse(translated)
        a, b, c = selector.specificity()
        matched = sorted(order[id(e)] for e in root.xpath(translator.selector_to_xpath(selector)))
        print(f"{a} {b} {c}: {' '.join(map(str, matched))}")


if __name__ == '__main__':
    main()
