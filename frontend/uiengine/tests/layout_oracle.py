#!/usr/bin/env python3
"""Writes layout_boxes.json: layout cases in standard CSS with the boxes
headless Chromium gives their elements.

Run by hand after changing a case:

    python3 frontend/uiengine/tests/layout_oracle.py

It needs Debian's chromium package, which scripts/packages.txt leaves out on
purpose: the tests only read the written table, and a browser is a heavy
install for every build machine.

Every case is a style sheet and markup laid out in an 800 x 600 viewport;
the boxes are border boxes (x, y, width, height) in viewport pixels, read
with getBoundingClientRect. The layout test reads the written table and
lays every case out with the engine (and again in dp at a pixel ratio of
2, where every box doubles).

What differs between the engine and a browser is evened out here, not in
the cases: Chromium's own defaults that the engine does not have (body
margin, border style, automatic minimum sizes of flex items) are reset for
Chromium alone, and the engine is given the `div` display the browser has
built in. Most cases stay clear of text; those with text set it in
Debian's Lato (fonts-lato) at sizes and line heights they give, and the
test gives them a quarter of a pixel: Chromium rounds a font's ascent and
descent to whole pixels, so font sizes are chosen where that moves a
baseline by at most 0.2 px.
"""

import html
import json
import re
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
TABLE = HERE / "layout_boxes.json"

# For Chromium only: the engine's initial values where Chromium's differ.
# Borders are drawn (solid) so that border widths count, and flex items get
# no automatic minimum size (the engine's min-width and min-height start at
# 0). Scroll bars are 12 px, as the engine's sheets make them.
CHROMIUM_PREAMBLE = """
html { width: 100%; height: 100%; overflow: hidden; }
html, body { margin: 0; padding: 0; }
* { border-style: solid; border-width: 0; min-width: 0; min-height: 0; }
::-webkit-scrollbar { width: 12px; height: 12px; }
"""

# For the engine only: what a browser's own sheet gives.
ENGINE_PREAMBLE = """
div { display: block; }
scrollbarvertical { width: 12px; }
scrollbarhorizontal { height: 12px; }
"""

# How far the engine's boxes may lie from Chromium's, in px: Chromium keeps
# 1/64 px; text moves by its rounded font metrics.
BOX_TOLERANCE = 0.02
TEXT_TOLERANCE = 0.25

# For both: the document fills the viewport.
COMMON_PREAMBLE = """
body { width: 100%; height: 100%; }
"""

# (label, sheet, markup, ids whose boxes are read)
CASES = [
    # Block flow.
    ("block widths and box-sizing",
     "#a { width: 50%; height: 10px; padding: 5px; border-width: 1px; }"
     "#b { width: 100px; height: 10px; padding: 5px; border-width: 1px; box-sizing: border-box; margin: 4px 0; }"
     "#c { height: 10px; margin: 0 30px 0 20px; padding: 0 5%; }",
     '<div id="a"></div><div id="b"></div><div id="c"></div>', ["a", "b", "c"]),
    ("sibling margins collapse",
     "div { height: 10px; } #a { margin-bottom: 10px; } #b { margin-top: 20px; margin-bottom: -5px; }"
     "#c { margin-top: 15px; margin-bottom: -4px; } #d { margin-top: -6px; }",
     '<div id="a"></div><div id="b"></div><div id="c"></div><div id="d"></div>', ["a", "b", "c", "d"]),
    ("a first child's margin collapses through its parent",
     "#p { margin-top: 10px; } #c { margin-top: 25px; height: 20px; } #q { margin-top: 10px; padding-top: 1px; }"
     "#d { margin-top: 25px; height: 20px; }",
     '<div id="p"><div id="c"></div></div><div id="q"><div id="d"></div></div>', ["p", "c", "q", "d"]),
    ("a last child's margin collapses through an auto height",
     "#p { margin-bottom: 5px; } #c { height: 20px; margin-bottom: 30px; } #n { height: 10px; }"
     "#h { height: 40px; margin-bottom: 5px; } #e { height: 20px; margin-bottom: 30px; } #m { height: 10px; }",
     '<div id="p"><div id="c"></div></div><div id="n"></div><div id="h"><div id="e"></div></div><div id="m"></div>',
     ["p", "c", "n", "h", "e", "m"]),
    ("an empty block's margins collapse through it",
     "#a { height: 10px; margin-bottom: 10px; } #e { margin-top: 30px; margin-bottom: 20px; } #b { height: 10px; margin-top: 5px; }",
     '<div id="a"></div><div id="e"></div><div id="b"></div>', ["a", "b"]),
    ("flow-root and overflow keep their children's margins",
     "#r { display: flow-root; } #o { overflow: hidden; } #c, #d { margin-top: 20px; height: 10px; }",
     '<div id="r"><div id="c"></div></div><div id="o"><div id="d"></div></div>', ["r", "c", "o", "d"]),
    ("auto side margins",
     "div { height: 5px; } #a { width: 200px; margin: 0 auto; } #b { width: 300px; margin-left: auto; }"
     "#c { width: 900px; margin: 0 auto; }",
     '<div id="a"></div><div id="b"></div><div id="c"></div>', ["a", "b", "c"]),
    ("percentages of definite and indefinite heights",
     "#p { height: 200px; width: 400px; } #a { height: 25%; width: 50%; } #q { width: 400px; } #b { height: 25%; width: 10%; }"
     "#c { height: 30px; }",
     '<div id="p"><div id="a"></div></div><div id="q"><div id="b"></div><div id="c"></div></div>',
     ["p", "a", "q", "b", "c"]),
    ("min and max sizes of blocks",
     "div { height: 10px; } #a { width: 500px; max-width: 300px; } #b { width: 100px; min-width: 250px; }"
     "#c { max-width: 100px; min-width: 200px; } #d { height: 100px; max-height: 40px; } #e { height: 5px; min-height: 20%; }",
     '<div id="a"></div><div id="b"></div><div id="c"></div><div id="d"></div><div id="e"></div>',
     ["a", "b", "c", "d", "e"]),
    ("negative margins",
     "div { height: 20px; } #a { margin-left: -10px; margin-right: -30px; } #b { margin-top: -15px; width: 100px; }",
     '<div id="a"></div><div id="b"></div>', ["a", "b"]),

    # Flexbox.
    ("row: grow shares the free space",
     "#f { display: flex; width: 800px; height: 50px; } #a { flex: 1 1 100px; } #b { flex: 2 1 100px; }",
     '<div id="f"><div id="a"></div><div id="b"></div></div>', ["a", "b"]),
    ("row: shrink is weighted by the basis",
     "#f { display: flex; width: 800px; height: 10px; } #a { flex: 0 1 600px; } #b { flex: 0 3 600px; }"
     "#c { flex: 0 1 200px; }",
     '<div id="f"><div id="a"></div><div id="b"></div><div id="c"></div></div>', ["a", "b", "c"]),
    ("row: a max clamps and the rest resolves again",
     "#f { display: flex; width: 800px; height: 10px; } #a { flex: 1 1 0; max-width: 150px; } #b { flex: 1 1 0; }"
     "#c { flex: 2 1 0; max-width: 200px; }",
     '<div id="f"><div id="a"></div><div id="b"></div><div id="c"></div></div>', ["a", "b", "c"]),
    ("row: a min clamps while shrinking",
     "#f { display: flex; width: 400px; height: 10px; } #a { flex: 0 1 300px; min-width: 250px; } #b { flex: 0 1 300px; }",
     '<div id="f"><div id="a"></div><div id="b"></div></div>', ["a", "b"]),
    ("row: grow factors below one leave space",
     "#f { display: flex; width: 800px; height: 10px; } #a { flex: 0.25 1 100px; } #b { flex: 0.25 1 100px; }",
     '<div id="f"><div id="a"></div><div id="b"></div></div>', ["a", "b"]),
    ("row: basis from width, from a percentage, and zero",
     "#f { display: flex; width: 600px; height: 10px; } #a { width: 120px; } #b { flex-basis: 25%; } #c { flex: 1 1 0; min-width: 10px; }",
     '<div id="f"><div id="a"></div><div id="b"></div><div id="c"></div></div>', ["a", "b", "c"]),
    ("row: padding and borders with both box sizings",
     "#f { display: flex; width: 500px; height: 30px; } #a { flex: 1 1 100px; padding: 0 10px; border-width: 2px; }"
     "#b { flex: 1 1 100px; padding: 0 10px; border-width: 2px; box-sizing: border-box; }",
     '<div id="f"><div id="a"></div><div id="b"></div></div>', ["a", "b"]),
    ("column: gap, justify and align centre",
     "#f { display: flex; flex-direction: column; height: 200px; width: 100px; row-gap: 10px;"
     " justify-content: center; align-items: center; } #f div { width: 40px; height: 50px; }",
     '<div id="f"><div id="a"></div><div id="b"></div></div>', ["a", "b"]),
    ("column: auto height sums the items",
     "#f { display: flex; flex-direction: column; width: 300px; } #a { height: 40px; } #b { height: 25px; margin: 5px 10px; }"
     "#n { height: 10px; }",
     '<div id="f"><div id="a"></div><div id="b"></div></div><div id="n"></div>', ["f", "a", "b", "n"]),
    ("column: a max height makes the items shrink",
     "#f { display: flex; flex-direction: column; width: 300px; max-height: 100px; } #a { height: 80px; } #b { height: 120px; }",
     '<div id="f"><div id="a"></div><div id="b"></div></div>', ["f", "a", "b"]),
    ("column: grow in a definite height",
     "#f { display: flex; flex-direction: column; width: 100px; height: 300px; } #a { height: 50px; } #b { flex-grow: 1; }"
     "#c { flex: 2 1 0; }",
     '<div id="f"><div id="a"></div><div id="b"></div><div id="c"></div></div>', ["a", "b", "c"]),
    ("reversed directions",
     "#r { display: flex; flex-direction: row-reverse; width: 300px; height: 10px; } #r div { width: 100px; }"
     "#c { display: flex; flex-direction: column-reverse; width: 50px; height: 100px; } #c div { height: 30px; }",
     '<div id="r"><div id="a"></div><div id="b"></div></div><div id="c"><div id="d"></div><div id="e"></div></div>',
     ["a", "b", "d", "e"]),
    ("justify-content spreads the free space",
     ".f { display: flex; width: 300px; height: 10px; } .f div { width: 50px; }"
     "#s1 { justify-content: space-between; } #s2 { justify-content: space-around; } #s3 { justify-content: space-evenly; }"
     "#s4 { justify-content: flex-end; }",
     '<div class="f" id="s1"><div id="a1"></div><div id="b1"></div><div id="c1"></div></div>'
     '<div class="f" id="s2"><div id="a2"></div><div id="b2"></div></div>'
     '<div class="f" id="s3"><div id="a3"></div><div id="b3"></div></div>'
     '<div class="f" id="s4"><div id="a4"></div><div id="b4"></div></div>',
     ["a1", "b1", "c1", "a2", "b2", "a3", "b3", "a4", "b4"]),
    ("auto margins take the free space first",
     "#f { display: flex; width: 300px; height: 100px; justify-content: center; } #f div { width: 50px; height: 20px; }"
     "#b { margin-left: auto; } #c { margin: auto 0; }"
     "#g { display: flex; width: 300px; height: 60px; } #d { width: 40px; height: 40px; margin: auto; }",
     '<div id="f"><div id="a"></div><div id="b"></div><div id="c"></div></div><div id="g"><div id="d"></div></div>',
     ["a", "b", "c", "d"]),
    ("align-items and stretch within limits",
     ".f { display: flex; width: 400px; height: 100px; } .f div { width: 50px; }"
     "#s { align-items: stretch; } #s2 { max-height: 60px; } #s3 { height: 30px; } #s4 { margin: 10px 0; }"
     "#e { align-items: flex-end; } #e div { height: 20px; } #c { align-items: center; } #c div { height: 30px; }",
     '<div class="f" id="s"><div id="s1"></div><div id="s2"></div><div id="s3"></div><div id="s4"></div></div>'
     '<div class="f" id="e"><div id="e1"></div></div><div class="f" id="c"><div id="c1"></div></div>',
     ["s1", "s2", "s3", "s4", "e1", "c1"]),
    ("a row's height follows its tallest item, its limits and stretch",
     "#f { display: flex; width: 400px; } #a { width: 50px; height: 70px; } #b { width: 50px; }"
     "#g { display: flex; width: 400px; min-height: 90px; } #c { width: 50px; height: 20px; } #d { width: 50px; }",
     '<div id="f"><div id="a"></div><div id="b"></div></div><div id="g"><div id="c"></div><div id="d"></div></div>',
     ["f", "a", "b", "g", "c", "d"]),
    ("gaps between items",
     "#f { display: flex; width: 400px; height: 20px; column-gap: 20px; } #f div { flex: 1 1 0; }"
     "#g { display: flex; flex-direction: column; width: 50px; height: 200px; row-gap: 10%; } #g div { flex: 1 1 0; }",
     '<div id="f"><div id="a"></div><div id="b"></div><div id="c"></div></div><div id="g"><div id="d"></div><div id="e"></div></div>',
     ["a", "b", "c", "d", "e"]),
    ("nested rows and columns",
     "#f { display: flex; width: 600px; height: 300px; } #l { width: 200px; display: flex; flex-direction: column; }"
     "#r { flex: 1 1 0; display: flex; flex-direction: column; padding: 10px; } #l1 { height: 100px; } #l2 { flex-grow: 1; }"
     "#r1 { flex: 1 1 0; } #r2 { flex: 3 1 0; display: flex; } #r21 { width: 30%; } #r22 { flex-grow: 1; margin-left: 10px; }",
     '<div id="f"><div id="l"><div id="l1"></div><div id="l2"></div></div><div id="r"><div id="r1"></div>'
     '<div id="r2"><div id="r21"></div><div id="r22"></div></div></div></div>',
     ["l", "l1", "l2", "r", "r1", "r2", "r21", "r22"]),
    ("a block's auto width in a column does not stretch when align is not stretch",
     "#f { display: flex; flex-direction: column; width: 400px; align-items: flex-start; } #a { height: 10px; }"
     "#a div { width: 120px; height: 10px; } #b { height: 10px; width: 50%; }",
     '<div id="f"><div id="a"><div></div></div><div id="b"></div></div>', ["a", "b"]),

    ("row-reverse: fixed and auto margins stay on their sides",
     "#f { display: flex; flex-direction: row-reverse; width: 400px; height: 20px; } #f div { width: 50px; }"
     "#a { margin-left: 10px; margin-right: 30px; } #b { margin-left: 5px; } #c { margin-right: 20px; }"
     "#g { display: flex; flex-direction: row-reverse; width: 400px; height: 20px; } #g div { width: 50px; }"
     "#d { margin-right: 15px; } #e { margin-left: auto; margin-right: 25px; } #h { margin-left: 40px; }"
     "#k { display: flex; flex-direction: row-reverse; width: 400px; height: 20px; justify-content: center; }"
     "#k div { width: 60px; } #m { margin-left: 50px; } #n { margin-right: auto; }",
     '<div id="f"><div id="a"></div><div id="b"></div><div id="c"></div></div>'
     '<div id="g"><div id="d"></div><div id="e"></div><div id="h"></div></div>'
     '<div id="k"><div id="m"></div><div id="n"></div></div>',
     ["a", "b", "c", "d", "e", "h", "m", "n"]),
    ("column-reverse: fixed and auto margins stay on their sides",
     "#f { display: flex; flex-direction: column-reverse; width: 50px; height: 300px; } #f div { height: 40px; }"
     "#a { margin-top: 10px; margin-bottom: 30px; } #b { margin-top: 5px; } #c { margin-bottom: 20px; }"
     "#g { display: flex; flex-direction: column-reverse; width: 50px; height: 200px; justify-content: flex-end; }"
     "#g div { height: 30px; } #d { margin-top: 12px; } #e { margin-top: auto; margin-bottom: 8px; }"
     "#h { display: flex; flex-direction: column-reverse; width: 50px; } #h div { height: 25px; }"
     "#p { margin-top: 6px; margin-bottom: 4px; } #q { margin-bottom: 9px; }",
     '<div id="f"><div id="a"></div><div id="b"></div><div id="c"></div></div>'
     '<div id="g"><div id="d"></div><div id="e"></div></div><div id="h"><div id="p"></div><div id="q"></div></div>',
     ["a", "b", "c", "d", "e", "h", "p", "q"]),
    ("row: shrink is weighted by the inner base size, not padding and borders",
     "#f { display: flex; width: 400px; height: 10px; } #a { flex: 0 1 200px; padding: 0 50px; }"
     "#b { flex: 0 1 200px; border-width: 0 20px; } #c { flex: 0 1 200px; }"
     "#g { display: flex; width: 300px; height: 10px; } #d { flex: 0 1 200px; padding: 0 40px; box-sizing: border-box; }"
     "#e { flex: 0 2 200px; padding-left: 10px; border-left-width: 10px; box-sizing: border-box; }",
     '<div id="f"><div id="a"></div><div id="b"></div><div id="c"></div></div>'
     '<div id="g"><div id="d"></div><div id="e"></div></div>',
     ["a", "b", "c", "d", "e"]),
    ("row: shrink freezes an item at its min-width and resolves the rest again",
     "#f { display: flex; width: 500px; height: 10px; } #a { flex: 0 1 300px; padding: 0 20px; min-width: 220px; }"
     "#b { flex: 0 1 300px; padding-right: 60px; } #c { flex: 0 2 100px; border-left-width: 10px; }"
     "#g { display: flex; flex-direction: column; width: 50px; height: 200px; } #d { flex: 0 1 150px; padding-top: 30px;"
     " min-height: 100px; } #e { flex: 0 1 150px; padding-bottom: 10px; }",
     '<div id="f"><div id="a"></div><div id="b"></div><div id="c"></div></div>'
     '<div id="g"><div id="d"></div><div id="e"></div></div>',
     ["a", "b", "c", "d", "e"]),

    # Baseline alignment. Items without text align their border-box bottom
    # edges; text is Debian's Lato.
    ("baseline: boxes only",
     "#f { display: flex; align-items: baseline; width: 400px; } #f div { width: 50px; }"
     "#a { height: 40px; margin-top: 10px; } #b { height: 70px; } #c { height: 20px; margin-bottom: 15px; }"
     "#d { height: 10px; margin-top: auto; } #e { height: 30px; padding-bottom: 12px; border-width: 3px; }"
     "#g { display: flex; align-items: baseline; width: 400px; height: 150px; } #g div { width: 50px; }"
     "#h { height: 40px; } #k { height: 90px; margin-bottom: 20px; }",
     '<div id="f"><div id="a"></div><div id="b"></div><div id="c"></div><div id="d"></div><div id="e"></div></div>'
     '<div id="g"><div id="h"></div><div id="k"></div></div>',
     ["f", "a", "b", "c", "d", "e", "g", "h", "k"]),
    ("baseline: text of two font sizes",
     "body { font-family: Lato; font-size: 20px; line-height: 30px; }"
     "#f { display: flex; align-items: baseline; width: 600px; } #f > div { width: 100px; }"
     "#a { font-size: 40px; line-height: 50px; } #b { padding-top: 17px; } #c { height: 25px; margin-top: 30px; }"
     "#d { font-size: 10px; line-height: 12px; border-top-width: 4px; } #e { margin-top: 9px; }"
     "#e div { height: 15px; } #g { overflow: hidden; height: 40px; margin-top: 8px; }",
     '<div id="f"><div id="a">Big</div><div id="b">small</div><div id="c"></div><div id="d">tiny</div>'
     '<div id="e"><div></div>after an empty block</div><div id="g">clipped</div></div>',
     ["f", "a", "b", "c", "d", "e", "g"]),
    ("baseline: a wrapped line aligns by its first line",
     "body { font-family: Lato; font-size: 20px; line-height: 30px; }"
     "#f { display: flex; align-items: baseline; width: 600px; } #a { width: 120px; font-size: 30px; line-height: 36px; }"
     "#b { width: 150px; margin-top: 20px; } #c { width: 60px; height: 80px; }"
     "#g { display: flex; align-items: baseline; width: 600px; } #g > div { width: 200px; } #h { padding-top: 25px; }"
     "#k { font-size: 26px; line-height: 32px; }",
     '<div id="f"><div id="a">Wrapped over lines</div><div id="b">One</div><div id="c"></div></div>'
     '<div id="g"><div id="h">Two</div><div id="k">three<br />lines<br />here</div></div>',
     ["f", "a", "b", "c", "g", "h", "k"]),
    ("baseline: column containers",
     "body { font-family: Lato; font-size: 20px; line-height: 30px; }"
     "#f { display: flex; flex-direction: column; align-items: baseline; width: 300px; }"
     "#a { width: 80px; margin-left: 15px; } #b { width: 120px; font-size: 30px; line-height: 40px; } #c { width: 40px; height: 20px; }"
     "#g { display: flex; align-items: baseline; width: 600px; } #g > div { width: 100px; }"
     "#h { display: flex; flex-direction: column; padding-top: 14px; } #h div { height: 22px; }"
     "#k { font-size: 36px; line-height: 40px; } #m { display: flex; flex-direction: column; } #m div { height: 18px; }"
     "#n { display: flex; flex-direction: column; margin-top: 11px; } #n div { font-size: 10px; line-height: 20px; }"
     "#q { display: flex; flex-direction: column-reverse; } #q2 { height: 12px; }",
     '<div id="f"><div id="a">One</div><div id="b">Two</div><div id="c"></div></div>'
     '<div id="g"><div id="h"><div id="h1">first</div><div>second</div></div><div id="k">Big</div>'
     '<div id="m"><div id="m1"></div><div>text</div></div><div id="n"><div id="n1">x</div></div>'
     '<div id="q"><div id="q1">x</div><div id="q2"></div></div></div>',
     ["f", "a", "b", "c", "g", "h", "h1", "k", "m", "m1", "n", "n1", "q", "q1", "q2"]),
    ("baseline: a baseline row as an item of another",
     "body { font-family: Lato; font-size: 20px; line-height: 30px; }"
     "#f { display: flex; align-items: baseline; width: 600px; } #a { width: 100px; font-size: 36px; line-height: 40px; }"
     "#r { display: flex; align-items: baseline; width: 300px; margin-top: 5px; } #r > div { width: 100px; }"
     "#r1 { padding-top: 40px; } #r2 { font-size: 16px; line-height: 18px; }"
     "#s { display: flex; width: 150px; } #s1 { width: 60px; height: 30px; } #s2 { width: 60px; padding-top: 7px; }"
     "#t { display: flex; flex-direction: row-reverse; width: 50px; } #t div { width: 20px; } #t1 { height: 30px; }"
     "#t2 { height: 10px; }",
     '<div id="f"><div id="a">Aa</div><div id="r"><div id="r1">one</div><div id="r2">two</div></div>'
     '<div id="s"><div id="s1"></div><div id="s2">s</div></div><div id="t"><div id="t1"></div><div id="t2"></div></div></div>',
     ["f", "a", "r", "r1", "r2", "s", "s1", "s2", "t", "t1", "t2"]),
    ("baseline: flex containers in a line of text",
     "body { font-family: Lato; font-size: 20px; line-height: 30px; } #p { width: 600px; }"
     "#i { display: inline-flex; align-items: baseline; width: 150px; } #i1 { width: 70px; padding-top: 20px; }"
     "#i2 { width: 70px; font-size: 36px; line-height: 40px; }"
     "#j { display: inline-flex; flex-direction: column; width: 80px; } #j div { height: 30px; }"
     "#b { display: inline-block; width: 100px; } #b1 { height: 16px; } #r { display: flex; height: 50px; }"
     "#r1 { width: 40px; height: 20px; } #r2 { width: 40px; padding-top: 5px; }",
     '<div id="p">Line <div id="i"><div id="i1">one</div><div id="i2">Two</div></div> and '
     '<div id="j"><div id="j1">three</div><div id="j2">four</div></div> then '
     '<div id="b"><div id="b1">x</div><div id="r"><div id="r1"></div><div id="r2">y</div></div></div></div>',
     ["p", "i", "i1", "i2", "j", "j1", "b", "b1", "r", "r1", "r2"]),

    # Positioning.
    ("absolute insets against the padding box",
     "#p { position: relative; width: 400px; height: 300px; border-width: 5px; padding: 10px; }"
     "#a { position: absolute; left: 10%; top: 20px; width: 50px; height: 50px; }"
     "#b { position: absolute; right: 0; bottom: 0; width: 30px; height: 40px; }"
     "#c { position: absolute; left: 0; right: 0; top: 0; bottom: 50%; }",
     '<div id="p"><div id="a"></div><div id="b"></div><div id="c"></div></div>', ["a", "b", "c"]),
    ("absolute auto margins centre between the insets",
     "#p { position: relative; width: 400px; height: 200px; }"
     "#a { position: absolute; left: 0; right: 0; top: 0; bottom: 0; width: 100px; height: 50px; margin: auto; }"
     "#b { position: absolute; left: 10px; right: 10px; width: 100px; height: 10px; margin-left: auto; }",
     '<div id="p"><div id="a"></div><div id="b"></div></div>', ["a", "b"]),
    ("absolute static positions and the initial containing block",
     "#s { height: 30px; } #a { position: absolute; width: 10px; height: 10px; margin-left: 5px; }"
     "#b { position: absolute; right: 0; bottom: 0; width: 20px; height: 20px; } #n { height: 15px; }",
     '<div id="s"></div><div id="a"></div><div id="n"></div><div><div id="b"></div></div>', ["a", "b", "n"]),
    ("absolute shrink-to-fit width",
     "#p { position: relative; width: 500px; height: 100px; } #a { position: absolute; top: 0; left: 100px; }"
     "#a div { width: 120px; height: 10px; } #b { position: absolute; top: 50px; left: 450px; } #b div { width: 120px; height: 5px; }",
     '<div id="p"><div id="a"><div></div></div><div id="b"><div></div></div></div>', ["a", "b"]),
    ("absolute in a flex container sits as its only item",
     "#f { display: flex; position: relative; width: 300px; height: 100px; justify-content: center; align-items: flex-end; }"
     "#a { position: absolute; width: 40px; height: 20px; } #b { width: 50px; height: 10px; }",
     '<div id="f"><div id="a"></div><div id="b"></div></div>', ["a", "b"]),
    ("absolute inside a static child of the containing block",
     "#p { position: relative; width: 400px; height: 300px; padding: 20px; } #m { margin: 30px; height: 100px; }"
     "#a { position: absolute; left: 5px; top: 5px; width: 10px; height: 10px; }",
     '<div id="p"><div id="m"><div id="a"></div></div></div>', ["m", "a"]),
    ("relative offsets",
     "div { height: 10px; } #a { position: relative; left: 5px; top: -3px; } #b { position: relative; right: 10%; bottom: 4px; }"
     "#p { height: 100px; } #c { position: relative; top: 50%; }",
     '<div id="a"></div><div id="b"></div><div id="p"><div id="c"></div></div>', ["a", "b", "c"]),

    # Overflow.
    ("overflow hidden does not change sizes",
     "#o { overflow: hidden; width: 100px; height: 50px; } #c { height: 200px; width: 300px; }",
     '<div id="o"><div id="c"></div></div>', ["o", "c"]),
    ("overflow scroll reserves its bars",
     "#s { overflow: scroll; width: 200px; height: 100px; } #c { height: 20px; }",
     '<div id="s"><div id="c"></div></div>', ["s", "c"]),
    ("overflow auto takes a bar when the content overflows",
     "#s { overflow-y: auto; width: 200px; height: 100px; } #c { height: 300px; }"
     "#t { overflow-y: auto; width: 200px; height: 100px; } #d { height: 50px; }",
     '<div id="s"><div id="c"></div></div><div id="t"><div id="d"></div></div>', ["c", "d"]),
]


def document(sheet, markup):
    style = CHROMIUM_PREAMBLE + COMMON_PREAMBLE + sheet
    return f"<!DOCTYPE html><html><head><style>{style}</style></head><body>{markup}</body></html>"


def main():
    frames = []
    for i, (_, sheet, markup, _) in enumerate(CASES):
        srcdoc = html.escape(document(sheet, markup), quote=True)
        frames.append(f'<iframe id="f{i}" width="800" height="600" style="border:0;display:block" srcdoc="{srcdoc}"></iframe>')
    ids = json.dumps([case[3] for case in CASES])
    page = f"""<!DOCTYPE html><html><body>{''.join(frames)}<script>
window.addEventListener('load', () => {{
  const ids = {ids};
  const out = ids.map((list, i) => {{
    const doc = document.getElementById('f' + i).contentDocument;
    return Object.fromEntries(list.map(id => {{
      const r = doc.getElementById(id).getBoundingClientRect();
      return [id, [r.x, r.y, r.width, r.height]];
    }}));
  }});
  document.body.setAttribute('data-boxes', JSON.stringify(out));
}});
</script></body></html>"""
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "cases.html"
        path.write_text(page)
        dom = subprocess.run(
            ["chromium", "--headless=new", "--force-device-scale-factor=1", "--no-sandbox", "--disable-gpu",
             "--dump-dom", path.as_uri()],
            check=True, capture_output=True, text=True).stdout
    version = subprocess.run(["chromium", "--version"], check=True, capture_output=True, text=True).stdout
    start = dom.index('data-boxes="') + len('data-boxes="')
    boxes = json.loads(html.unescape(dom[start:dom.index('"', start)]))
    table = {
        "measured_by": version.strip(),
        "viewport": [800, 600],
        "preamble": ENGINE_PREAMBLE + COMMON_PREAMBLE,
        "cases": [{"label": label, "sheet": sheet, "markup": markup,
                   "tolerance": TEXT_TOLERANCE if "font-family" in sheet else BOX_TOLERANCE, "boxes": found}
                  for (label, sheet, markup, _), found in zip(CASES, boxes)],
    }
    text = json.dumps(table, indent=1)
    # One line per box.
    text = re.sub(r"\[\s+([^\[\]{}]*?)\s+\]", lambda m: "[" + ", ".join(v.strip() for v in m.group(1).split(",")) + "]", text)
    TABLE.write_text(text + "\n")
    print(f"{TABLE}: {len(CASES)} cases")


if __name__ == "__main__":
    sys.exit(main())
