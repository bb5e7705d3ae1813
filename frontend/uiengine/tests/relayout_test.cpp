// Relayout of what changed: after each change to a menu-like document the
// boxes laid out from the cached results of what did not change equal
// those of laying the whole document out again.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>

#include "layout_test_support.hpp"

namespace uiengine {
namespace {

using test::Page;

// Every box that is shown, in document order, as text.
std::string Boxes(Element* root) {
    // The text is the yardstick for the comparisons of whole trees below: two layouts count as
    // equal when their strings are equal. What isn't written here, such as a colour, can't make
    // those tests fail.
    std::ostringstream out;
    // An explicit stack instead of recursion. The depth travels with each element and becomes the
    // indentation, so a box that changes its level in the tree changes the text even if its
    // numbers stay the same.
    std::vector<std::pair<Element*, int>> pending{{root, 0}};
    // Three fixed decimals hide float noise: 10.00001 and 10.00002 both print as 10.000, while a
    // difference of 0.01 px still shows.
    out.precision(3);
    out << std::fixed;
    while (!pending.empty()) {
        auto [e, depth] = pending.back();
        pending.pop_back();
        const LayoutBox& b = e->GetLayoutBox();
        // Skipping here comes before the children are pushed, so a box without layout, such as a
        // hidden row, takes its whole subtree out of the text.
        if (!b.laid_out) {
            continue;
        }
        out << std::string(depth, ' ') << e->GetTagName() << '#' << e->GetId() << ' ' << b.position.x << ','
            << b.position.y << ' ' << b.size.x << 'x' << b.size.y << " scroll " << b.scroll_size.x << 'x'
            << b.scroll_size.y << (b.scrollbar_y ? " bar" : "") << (b.scrollbar_x ? " xbar" : "") << " at "
            << b.scroll_offset.x << ',' << b.scroll_offset.y;
        // Lines are written with their own text and position, so words that wrap at another place
        // are noticed even when the box around them keeps its size.
        for (const auto& line : b.lines) {
            out << " [" << line.text << ' ' << line.position.x << ',' << line.position.y << ']';
        }
        out << '\n';
        // Pushed last to first, because the stack hands back the last one pushed: the first child
        // comes out next, followed by its whole subtree, which gives document order.
        for (int i = e->GetNumChildren(true) - 1; i >= 0; i--) {
            pending.push_back({e->GetChild(i), depth + 1});
        }
    }
    return out.str();
}

// Lengths in dp, in percent and in px are mixed so that a new pixel ratio, a new window size and a
// local change each reach different boxes. At a ratio of 1.5 the 200dp of a wide value become 300
// px, while the 20px font stays. The knob is absolute and .control is not positioned, so its 10%
// is taken from .page, several levels up, and not from its parent.
constexpr const char* menu_sheet = R"(
    * { font-family: Fixed; font-size: 20px; line-height: 24px; box-sizing: border-box; }
    div, p { display: block; }
    scrollbarvertical { width: 12dp; } scrollbarvertical sliderbar { width: 12dp; }
    .menu { display: flex; flex-direction: column; width: 100%; height: 100%; }
    .tabs { display: flex; column-gap: 4dp; }
    .tab { padding: 8dp 16dp; }
    .page { flex: 1 1 100%; overflow-y: auto; position: relative; }
    .row { display: flex; align-items: center; padding: 4dp 8dp; }
    .name { flex: 1 1 auto; letter-spacing: 1dp; }
    .control { display: flex; column-gap: 4dp; }
    .value { padding: 8dp 12dp; border-width: 1dp; }
    .value.wide { width: 200dp; }
    .knob { position: absolute; width: 16dp; height: 16dp; left: 10%; top: 4dp; }
    .desc { font-size: 16dp; max-width: 300dp; }
    .big .name { font-size: 30dp; }
)";

// The ids are what the list of changes finds its elements by: row5 holds name5, control5 and the
// values v5_0 to v5_2, and desc5 follows the row as its sibling. Renaming or renumbering them
// breaks those lookups.
std::string MenuMarkup() {
    std::string m = R"(<div class="menu" id="menu"><div class="tabs">)";
    for (int t = 0; t < 4; t++) {
        m += "<div class=\"tab\">Tab " + std::to_string(t) + "</div>";
    }
    m += R"(</div><div class="page" id="page">)";
    for (int r = 0; r < 12; r++) {
        const std::string n = std::to_string(r);
        m += "<div class=\"row\" id=\"row" + n + "\"><div class=\"name\" id=\"name" + n + "\">Option " + n + "</div>";
        m += "<div class=\"control\" id=\"control" + n + "\">";
        for (int b = 0; b < 3; b++) {
            m += "<div class=\"value\" id=\"v" + n + "_" + std::to_string(b) + "\">Value</div>";
        }
        // The knob has no id. It comes after three values, so it is child 3 of its control, and
        // the change that moves a knob reaches it by that index.
        m += "<div class=\"knob\"></div></div></div>";
        m += "<p class=\"desc\" id=\"desc" + n + "\">Some text that <b>wraps</b> over more than one line.</p>";
    }
    m += "</div></div>";
    return m;
}

TEST(Relayout, WhatChangedLaysOutAsTheWholeWould) {
    // The font database is shared by all pages, so it is emptied and given the one fixed face
    // before a page exists. Both sheets and the markup are measured with that face, since the
    // sheet asks for Fixed on every element.
    FontDatabase::Clear();
    FontDatabase::AddFontFace(std::make_shared<test::FixedFace>(), false);
    Page page(menu_sheet, MenuMarkup(), {1280, 720});
    // The changes build on each other: the page is never reset, so every entry starts from what
    // the ones before it left. Order matters, as row7 has to be hidden before it can come back,
    // and row2 must still exist when it is removed. The lambdas hold the page by reference and
    // look elements up only when they run.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a label's text",
         [&] { static_cast<ElementText*>(page["name3"]->GetChild(0))->SetText("A much longer label"); }},
        {"a control grows", [&] { page["v5_1"]->SetClass("wide", true); }},
        {"a row is hidden", [&] { page["row7"]->SetProperty("display", "none"); }},
        {"the window is resized",
         [&] {
             // Percentages and flex sizes hang on the window, so this change reaches nearly the
             // whole tree, unlike the neighbouring entries that touch one row.
             page.context.SetDimensions({900, 500});
         }},
        {"a row comes back", [&] { page["row7"]->RemoveProperty(PropertyId::Display); }},
        {"a row is added",
         [&] {
             // The new row gets its class and content while it is still detached, then its
             // ownership moves to the page. The local pointer must not be used after the move.
             ElementPtr row = page.document->CreateElement("div");
             row->SetClassNames("row");
             row->SetInnerRML(R"(<div class="name">New</div><div class="control"><div class="value">On</div></div>)");
             page["page"]->AppendChild(std::move(row));
         }},
        {"a row is removed", [&] { page["page"]->RemoveChild(page["row2"]); }},
        {"inherited font size", [&] { page["row4"]->SetClass("big", true); }},
        {"the page scrolls", [&] { page["page"]->SetScrollTop(120); }},
        {"a description's markup", [&] { page["desc6"]->SetInnerRML("Short"); }},
        {"an item grows", [&] { page["name8"]->SetProperty("flex-grow", "3"); }},
        {"overflow turns off", [&] { page["page"]->SetProperty("overflow-y", "visible"); }},
        {"the pixel ratio", [&] { page.context.SetDensityIndependentPixelRatio(1.5f); }},
        {"a colour only", [&] { page["row1"]->SetProperty("background-color", "#ff0000"); }},
        {"a knob moves", [&] { page["control9"]->GetChild(3)->SetProperty("left", "50%"); }},
    };
    for (const auto& [label, change] : changes) {
        SCOPED_TRACE(label);
        change();
        // This update may reuse cached results for whatever the change did not touch. It is the
        // layout under test.
        page.context.Update();
        // The text has to be taken now, because the next update overwrites the same boxes.
        const std::string incremental = Boxes(page.document);
        // Marking the document itself dirty makes the following update lay everything out again,
        // which gives the reference to compare with. Without it the second update would have
        // nothing to do and the test would compare a layout with itself.
        page.document->DirtyLayout();
        page.context.Update();
        // An EXPECT lets the loop go on after a mismatch, so one run reports each change that
        // fails, named by the trace above.
        EXPECT_EQ(incremental, Boxes(page.document));
    }
    FontDatabase::Clear();
}

// Boxes a pass keeps from the one before are placed as new ones would be.
TEST(Relayout, KeptBoxesAreLikeNewOnes) {
    FontDatabase::Clear();
    FontDatabase::AddFontFace(std::make_shared<test::FixedFace>(), false);
    // A case applies its change, lets one update run and compares a single measured number with
    // one worked out by hand. This also catches a mistake that an incremental and a whole layout
    // would share, which comparing the two with each other can't show.
    struct Case {
        const char* label;
        const char* sheet;
        const char* markup;
        std::function<void(Page&)> change;
        std::function<float(Page&)> measure;
        float expected;
    };
    // Put in front of each case's own sheet, whose rules come later and so win over these at equal
    // specificity. One line of text is therefore 20 px high unless a case says otherwise.
    const std::string base = "* { font-family: Fixed; font-size: 20px; line-height: 20px; } div, p { display: block; }";
    const Case cases[] = {
        // #p is laid out once; when its sibling's text changes it is kept,
        // and its auto margins share the 600 - 300 px left again: 150.
        {"a kept block's auto margins", "#r { display: inline-flex; } #p { width: 300px; margin: auto; }",
         R"(<div id="r">abc</div><p id="p">text</p>)",
         [](Page& page) { static_cast<ElementText*>(page["r"]->GetChild(0))->SetText("abcd"); },
         [](Page& page) { return page["p"]->GetAbsoluteLeft(); }, 150},
        // #k's containing block is #cb: it is placed after #p, and does not
        // scroll with #p, whose scroll width stays its own 100 px.
        {"an absolute placed further up",
         "#cb { position: relative; width: 400px; } #p { width: 100px; height: 50px; }"
         "#k { position: absolute; left: 300px; width: 50px; height: 10px; }",
         R"(<div id="cb"><div id="p"><div id="k"></div></div></div>)",
         [](Page& page) { page["p"]->SetProperty("height", "60px"); },
         [](Page& page) { return page["p"]->GetScrollWidth(); }, 100},
        // The column measures #s at the height of its content (500 px,
        // nothing to scroll) before it shrinks it to 100 px: the offset
        // asked for survives the measuring.
        {"a scroll offset through a flex item's measuring",
         "#c { display: flex; flex-direction: column; height: 100px; }"
         "#s { flex: 0 1 auto; overflow-y: auto; } #t { height: 500px; }",
         R"(<div id="c"><div id="s"><div id="t"></div></div></div>)",
         [](Page& page) {
             // With 500 px of content in a 100 px box the offset can go up to 400, so 100 is valid
             // in the final layout and only the measuring at full height could lose it. The layout
             // is marked dirty after the offset is set so that this measuring runs again.
             page["s"]->SetScrollTop(100);
             page.document->DirtyLayout();
         },
         [](Page& page) { return page["s"]->GetScrollTop(); }, 100},
        // #c is laid out at its max-content width (8 px), then at the 0 px
        // the row leaves it. Sizes kept for other widths are dropped when
        // #e's text goes, and #e is measured again: empty, its height is 0,
        // and #c's 20 + 3 + 0 px.
        {"sizes for other widths after a change",
         "scrollbarvertical { width: 12px; } scrollbarhorizontal { height: 12px; }"
         ".s, .s * { font-size: 16px; } .s { overflow: auto; height: 120px; }"
         ".s.narrow { display: inline-block; width: 60px; padding: 2px; }"
         "#f { display: flex; column-gap: 6px; align-items: flex-end; } .g { flex: 1 0 0; min-width: 20px; }"
         "#c { display: flex; flex-direction: column; row-gap: 3px; height: 50%; }"
         "#e { width: 40%; height: 30%; margin: 0 auto; }",
         R"(<div class="s" id="s"><div id="f"><div class="g">one</div><div class="g">two words</div>)"
         R"(<div id="c"><p>x</p><p id="e">y</p></div></div><p id="t">Tall<br />text<br />here<br />more<br />lines</p></div>)",
         [](Page& page) {
             // The history that leaves #e's kept sizes where the next ones
             // are not written: each change laid out, then all again.
             const auto lay_out = [&page] {
                 // Two passes per call: one that can use what was kept, then a whole one. Both
                 // leave sizes behind, and the case depends on that sequence.
                 page.context.Update();
                 page.document->DirtyLayout();
                 page.context.Update();
             };
             // The children alternate between text and br, so index 4 is the third word, "here".
             // The breaks on both sides of it stay.
             page["t"]->RemoveChild(page["t"]->GetChild(4));
             lay_out();
             page["s"]->SetClass("narrow", true);
             lay_out();
             lay_out();
             // Not followed by lay_out: the loop below runs the one update that is measured, and a
             // whole layout here would replace the kept sizes the case is about.
             page["e"]->RemoveChild(page["e"]->GetChild(0));
         },
         [](Page& page) { return page["c"]->GetOffsetHeight(); }, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new page for each case, so no cached size or scroll offset passes from one to the
        // next. The 600 px width enters the expected numbers, as in the 150 px margin of the first
        // case.
        Page page(base + c.sheet, c.markup, {600, 400});
        c.change(page);
        page.context.Update();
        // Exact comparison of floats works here because the expected values are whole pixels,
        // which a float holds without rounding.
        EXPECT_EQ(c.measure(page), c.expected);
    }
    FontDatabase::Clear();
}

// Boxes of other kinds than the menu's: inline blocks in text, absolutes
// against positioned sections, scroll containers around flex rows with a
// column of percentages, lines that overflow.
constexpr const char* boxes_sheet = R"(
    * { font-family: Fixed; font-size: 16px; line-height: 20px; }
    div, p, section { display: block; }
    scrollbarvertical { width: 12dp; } scrollbarvertical sliderbar { width: 12dp; }
    scrollbarhorizontal { height: 12dp; } scrollbarhorizontal sliderbar { height: 12dp; }
    .box { position: relative; padding: 4px; border-width: 1px; }
    .ib { display: inline-block; width: 60px; padding: 2px; }
    .abs { position: absolute; right: 10%; bottom: 5px; width: 30%; height: 20px; }
    .scroll { overflow: auto; height: 120px; }
    .flex { display: flex; column-gap: 6px; align-items: flex-end; }
    .col { display: flex; flex-direction: column; row-gap: 3px; height: 50%; }
    .grow { flex: 1 0 0; min-width: 20px; }
    .pct { width: 40%; height: 30%; margin: 0 auto; }
    .nowrap { white-space: nowrap; }
)";

// Six equal sections without ids, as the random test picks elements by position in the tree. In
// .scroll the five-line paragraph (100 px) and the unwrapped line (20 px) already fill its 120 px,
// so the flex row on top makes it overflow.
std::string BoxesMarkup() {
    std::string m;
    for (int i = 0; i < 6; i++) {
        const std::string n = std::to_string(i);
        m += "<section class=\"box\">Lead text " + n + " <span class=\"ib\">in a block</span> trailing words";
        m += R"(<div class="abs">abs</div><div class="scroll"><div class="flex"><div class="grow">one</div>)"
             R"(<div class="grow">two words</div><div class="col"><p>x</p><p class="pct">y</p></div></div>)"
             R"(<p class="nowrap">A long line that does not wrap at all and overflows the box sideways</p>)"
             R"(<p>Tall<br />text<br />here<br />more<br />lines</p></div><div class="pct">percent</div></section>)";
    }
    return m;
}

// Random changes of every kind to the menu and to the boxes above, each
// followed by the same comparison: what the relayout left equals a whole
// layout.
TEST(Relayout, RandomChangesLayOutAsTheWholeWould) {
    FontDatabase::Clear();
    FontDatabase::AddFontFace(std::make_shared<test::FixedFace>(), false);
    // Each property comes with the values it may be given, chosen so that sizes depend on the
    // parent (percent), on the content (auto), on the pixel ratio (dp) or on nothing (px). The
    // property is drawn first and its value second, so a property with many values isn't drawn
    // more often than one with two.
    const std::vector<std::pair<const char*, std::vector<const char*>>> properties = {
        {"width", {"50px", "30%", "auto", "200dp", "0"}},
        {"height", {"40px", "50%", "auto", "10dp"}},
        {"display", {"none", "block", "inline", "inline-block", "flex", "inline-flex", "flow-root"}},
        {"flex-grow", {"0", "1", "3"}},
        {"flex-shrink", {"0", "1", "2"}},
        {"flex-basis", {"auto", "0", "30%", "100px"}},
        {"padding", {"0", "5px", "3dp 7dp"}},
        {"margin", {"0", "5px", "auto", "-4px 2px"}},
        {"border-width", {"0", "2px"}},
        {"font-size", {"10px", "20px", "30dp"}},
        {"position", {"static", "relative", "absolute"}},
        {"left", {"auto", "10px", "20%"}},
        {"top", {"auto", "5px", "10%"}},
        {"overflow-y", {"visible", "hidden", "auto", "scroll"}},
        {"overflow-x", {"visible", "auto"}},
        {"white-space", {"normal", "nowrap", "pre"}},
        {"text-align", {"left", "center", "right"}},
        {"flex-direction", {"row", "column", "row-reverse", "column-reverse"}},
        {"align-items", {"stretch", "center", "flex-end"}},
        {"justify-content", {"flex-start", "center", "space-between"}},
        {"min-width", {"0", "100px"}},
        {"max-width", {"none", "60px"}},
        {"min-height", {"0", "30px"}},
        {"max-height", {"none", "25px"}},
        {"box-sizing", {"content-box", "border-box"}},
        {"letter-spacing", {"0", "2px"}},
        {"line-height", {"1.2", "30px"}},
        {"word-break", {"normal", "break-all"}},
        {"column-gap", {"0", "8px"}},
        {"row-gap", {"0", "8px"}},
    };
    // Used both to replace an element's content and to fill a new child. The empty string leaves
    // an element without children, a case that layout has to handle as well. The classes value and
    // knob are styled by the menu's sheet only; in the other document those are plain blocks.
    const char* const markups[] = {"x",
                                   "Some words here and there",
                                   "<b>bold</b> text",
                                   "",
                                   R"(<div class="value">On</div><div class="knob"></div>)",
                                   "a<br />b"};
    struct Document {
        std::string sheet, markup;
        Vector2i size;
        std::vector<const char*> classes; // that the sheet styles
    };
    const Document documents[] = {
        {menu_sheet,
         MenuMarkup(),
         {1280, 720},
         {"row", "name", "control", "value", "wide", "knob", "desc", "big", "page"}},
        {boxes_sheet,
         BoxesMarkup(),
         {900, 600},
         {"box", "ib", "abs", "scroll", "flex", "col", "grow", "pct", "nowrap"}},
    };
    // The empty string keeps the text element in the tree but leaves it nothing to show, which
    // differs from removing it.
    const char* const texts[] = {"x", "A much longer label text", "", "two words"};
    for (unsigned run = 0; run < 20; run++) {
        const Document& document = documents[run % 2];
        const std::vector<const char*>& classes = document.classes;
        // Even and odd runs share a seed, so each document gets seeds 1 to 10. Run 7, for example,
        // is document 1 with seed 7 / 2 + 1 = 4.
        const unsigned seed = run / 2 + 1;
        Page page(document.sheet, document.markup, document.size);
        // The generator is seeded with a fixed number rather than from the clock, so a failing run
        // can be repeated from the seed in its message.
        std::mt19937 random(seed);
        // Gives 0 to n - 1 and needs n above 0, which holds for the fixed lists and for the
        // element list, since that one contains at least the document.
        const auto pick = [&](size_t n) { return random() % n; };
        std::string done; // the changes so far, for the failure message
        for (int step = 0; step < 150; step++) {
            // Any element or text of the document.
            std::vector<Element*> elements;
            // Collected anew at each step, because the step before may have removed elements and
            // old pointers could dangle. The order is not document order, but it is the same for
            // the same tree, which is all that repeating a seed needs.
            for (std::vector<Element*> pending{page.document}; !pending.empty();) {
                Element* e = pending.back();
                pending.pop_back();
                elements.push_back(e);
                for (int i = 0; i < e->GetNumChildren(); i++) {
                    pending.push_back(e->GetChild(i));
                }
            }
            Element* e = elements[pick(elements.size())];
            // Null for anything but a text element. The tag check is what makes the cast valid,
            // and the cases below use the pointer to tell the two kinds apart.
            auto* text = e->GetTagName() == "#text" ? static_cast<ElementText*>(e) : nullptr;
            // Written before the change, since e may no longer exist afterwards. A step whose
            // change doesn't suit the element leaves only this part in the log.
            done += std::to_string(step) + ": " + e->GetTagName() + "#" + e->GetId() + "." + e->GetClassNames() + " ";
            // Properties take three of the ten numbers and so come up most often; the other kinds
            // have one each, or two sharing one.
            switch (pick(10)) {
            case 0:
            case 1:
            case 2:
                if (!text) {
                    const auto& [name, values] = properties[pick(properties.size())];
                    const char* value = values[pick(values.size())];
                    done += std::string(name) + ": " + value;
                    e->SetProperty(name, value);
                }
                break;
            case 3:
                if (text) {
                    text->SetText(texts[pick(std::size(texts))]);
                    done += "text";
                } else {
                    // The document itself can be drawn here too. Its whole content is then
                    // replaced by one fragment, and the later steps go on from that small tree.
                    e->SetInnerRML(markups[pick(std::size(markups))]);
                    done += "markup";
                }
                break;
            case 4:
                // The document stays, as the page's pointer to it is used by every later step.
                if (e != page.document) {
                    e->GetParentNode()->RemoveChild(e);
                    done += "removed";
                }
                break;
            case 5:
                if (!text) {
                    // The new child can be block or inline by its tag, and the class it gets may
                    // change that again. It is complete before it is attached, so the next update
                    // sees it as one addition.
                    ElementPtr child = page.document->CreateElement(pick(2) ? "div" : "span");
                    child->SetClassNames(classes[pick(classes.size())]);
                    child->SetInnerRML(markups[pick(std::size(markups))]);
                    e->AppendChild(std::move(child));
                    done += "child added";
                }
                break;
            case 6:
                if (!text) {
                    // The second draw decides whether the class is added (1) or taken away (0).
                    // Taking away one the element doesn't have is a step without effect.
                    e->SetClass(classes[pick(classes.size())], pick(2));
                    done += "class";
                }
                break;
            case 7:
                // Offsets from 0 to 299, whether or not the element has that much to scroll. Boxes
                // prints the offset, so two layouts that leave different ones are told apart.
                e->SetScrollTop(static_cast<float>(pick(300)));
                done += "scrolled";
                break;
            case 8:
                e->ScrollIntoView();
                done += "into view";
                break;
            case 9:
                if (pick(2)) {
                    // Widths from 400 to 1599 and heights from 300 to 899.
                    page.context.SetDimensions({400 + static_cast<int>(pick(1200)), 300 + static_cast<int>(pick(600))});
                    done += "resized";
                } else {
                    // One of 0.5, 1, 1.5 and 2: a draw of 2 gives 0.5 * 3 = 1.5, which turns a
                    // 12dp scrollbar into 18 px.
                    page.context.SetDensityIndependentPixelRatio(0.5f * static_cast<float>(1 + pick(4)));
                    done += "ratio";
                }
                break;
            }
            done += "\n";
            page.context.Update();
            const std::string incremental = Boxes(page.document);
            page.document->DirtyLayout();
            page.context.Update();
            const std::string whole = Boxes(page.document);
            // Compared by hand so that the test can stop at the first mismatch: the log then ends
            // with the step that caused it, and later steps don't add failures of their own.
            if (incremental != whole) {
                EXPECT_EQ(incremental, whole) << "document " << run % 2 << ", seed " << seed << ", after\n" << done;
                return;
            }
        }
    }
    FontDatabase::Clear();
}

} // namespace
} // namespace uiengine
