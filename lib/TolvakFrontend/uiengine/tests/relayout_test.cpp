// Relayout of what changed: after each change to a menu-like document the
// boxes laid out from the cached results of what did not change equal
// those of laying the whole document out again.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "layout_test_support.hpp"

namespace uiengine {
namespace {

using test::Page;

// Every box that is shown, in document order, as text.
std::string Boxes(Element* root) {
    std::ostringstream out;
    // The stack holds elements still to be printed, each with its depth, which becomes the indent
    // of its line. An explicit stack stands in for recursion.
    std::vector<std::pair<Element*, int>> pending{{root, 0}};
    // Fixed notation with three decimals gives both layouts the same text form, so the test can
    // compare plain strings and print them on a mismatch.
    out.precision(3);
    out << std::fixed;
    while (!pending.empty()) {
        auto [e, depth] = pending.back();
        pending.pop_back();
        const LayoutBox& b = e->GetLayoutBox();
        // A box that is not laid out is skipped together with its whole subtree, because children
        // are pushed only further down. A row set to display none therefore adds no line, and
        // neither do its descendants.
        if (!b.laid_out) {
            continue;
        }
        out << std::string(depth, ' ') << e->GetTagName() << '#' << e->GetId() << ' ' << b.position.x << ','
            << b.position.y << ' ' << b.size.x << 'x' << b.size.y << " scroll " << b.scroll_size.x << 'x'
            << b.scroll_size.y << (b.scrollbar_y ? " bar" : "");
        for (const auto& line : b.lines) {
            out << " [" << line.text << ' ' << line.position.x << ',' << line.position.y << ']';
        }
        out << '\n';
        // Children go in from last to first, since the stack is popped from the back: the first
        // child comes out next and the text follows document order.
        for (int i = e->GetNumChildren(true) - 1; i >= 0; i--) {
            pending.push_back({e->GetChild(i), depth + 1});
        }
    }
    return out.str();
}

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

// The ids are what the changes look elements up by: v5_1 is the second value box of row 5. The
// knob has no id; it is the fourth child of its control, hence GetChild(3) in the test.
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
        m += "<div class=\"knob\"></div></div></div>";
        m += "<p class=\"desc\" id=\"desc" + n + "\">Some text that <b>wraps</b> over more than one line.</p>";
    }
    m += "</div></div>";
    return m;
}

TEST(Relayout, WhatChangedLaysOutAsTheWholeWould) {
    // The font database is shared by the whole process, so it is emptied first and again at the
    // end; only the fixed face is then there to measure text with.
    FontDatabase::Clear();
    FontDatabase::AddFontFace(std::make_shared<test::FixedFace>(), false);
    Page page(menu_sheet, MenuMarkup(), {1280, 720});
    // The changes build on each other in this order. Row 7 is hidden, the window is resized while
    // it is hidden, and only then does the row come back, so its earlier results were made for
    // another width.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a label's text",
         [&] { static_cast<ElementText*>(page["name3"]->GetChild(0))->SetText("A much longer label"); }},
        {"a control grows", [&] { page["v5_1"]->SetClass("wide", true); }},
        {"a row is hidden", [&] { page["row7"]->SetProperty("display", "none"); }},
        {"the window is resized",
         [&] {
             page.context.SetDimensions({900, 500});
         }},
        {"a row comes back", [&] { page["row7"]->RemoveProperty(PropertyId::Display); }},
        {"a row is added",
         [&] {
             // The row is filled while it is still detached and then moved into the page, which
             // becomes its owner.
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
    // Each step lays out twice: first with whatever the change itself left dirty, then after
    // marking the whole document dirty. The trace names the change in a failure.
    for (const auto& [label, change] : changes) {
        SCOPED_TRACE(label);
        change();
        page.context.Update();
        // The text has to be taken before DirtyLayout and the second Update, which overwrite the
        // boxes it describes.
        const std::string incremental = Boxes(page.document);
        page.document->DirtyLayout();
        page.context.Update();
        EXPECT_EQ(incremental, Boxes(page.document));
    }
    FontDatabase::Clear();
}

} // namespace
} // namespace uiengine
