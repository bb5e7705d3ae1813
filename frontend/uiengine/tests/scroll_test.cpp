// Scroll containers: their bar elements, scroll sizes and offsets, the
// slider's share of the track, scrolling into view and clipping. The
// expected figures are worked in the comments.
#include <gtest/gtest.h>

#include "layout_test_support.hpp"

namespace uiengine {
namespace {

using test::BorderBox;
using test::Page;

// The scroll-bar rules of the program's base sheet.
constexpr const char* bar_sheet =
    "div { display: block; } scrollbarvertical, scrollbarhorizontal { margin: 0; border: 0; }"
    "scrollbarvertical sliderarrowdec, scrollbarvertical sliderarrowinc, scrollbarhorizontal sliderarrowdec,"
    " scrollbarhorizontal sliderarrowinc { width: 0; height: 0; }"
    "scrollbarvertical { width: 12dp; } scrollbarvertical slidertrack { width: 12dp; }"
    " scrollbarvertical sliderbar { width: 12dp; }"
    "scrollbarhorizontal { height: 12dp; } scrollbarhorizontal slidertrack { height: 12dp; }"
    " scrollbarhorizontal sliderbar { height: 12dp; }";

Element* Part(Element* e, const std::string& bar, const std::string& part) {
    for (int i = e->GetNumChildren(); i < e->GetNumChildren(true); i++) {
        Element* b = e->GetChild(i);
        if (b->GetTagName() != bar) {
            continue;
        }
        if (part.empty()) {
            return b;
        }
        for (int j = 0; j < b->GetNumChildren(true); j++) {
            if (b->GetChild(j)->GetTagName() == part) {
                return b->GetChild(j);
            }
        }
    }
    return nullptr;
}

TEST(ScrollContainers, ContentTallerThanTheBoxScrolls) {
    // 300 px of content in a 100 px high box: a 12 px bar, the slider a
    // third of the 100 px track.
    Page page(std::string(bar_sheet) + " #s { width: 200px; height: 100px; overflow-y: auto; } #c { height: 300px; }",
              R"(<div id="s"><div id="c"></div></div>)");
    Element* s = page["s"];
    EXPECT_EQ(s->GetScrollHeight(), 300);
    EXPECT_EQ(s->GetClientHeight(), 100);
    EXPECT_EQ(s->GetClientWidth(), 188);
    EXPECT_EQ(page["c"]->GetOffsetWidth(), 188);
    Element* bar = Part(s, "scrollbarvertical", "");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(BorderBox(*bar), (Rectanglef{{188, 0}, {12, 100}}));
    Element* slider = Part(s, "scrollbarvertical", "sliderbar");
    ASSERT_NE(slider, nullptr);
    EXPECT_NEAR(slider->GetOffsetHeight(), 100.0f / 3, 1e-4);
    EXPECT_EQ(Part(s, "scrollbarvertical", "slidertrack")->GetOffsetHeight(), 100);
    EXPECT_EQ(Part(s, "scrollbarvertical", "sliderarrowdec")->GetOffsetHeight(), 0);

    // Offsets clamp to what there is to scroll (300 - 100); the slider
    // moves to the track's end; the content moves up, the bar does not.
    s->SetScrollTop(1000);
    EXPECT_EQ(s->GetScrollTop(), 200);
    EXPECT_NEAR(slider->GetLayoutBox().position.y, 100.0f - 100.0f / 3, 1e-4);
    EXPECT_EQ(page["c"]->GetAbsoluteTop(), -200);
    EXPECT_EQ(bar->GetAbsoluteTop(), 0);
    s->SetScrollTop(50);
    EXPECT_NEAR(slider->GetLayoutBox().position.y, (100.0f - 100.0f / 3) / 4, 1e-4);
    s->SetScrollTop(-5);
    EXPECT_EQ(s->GetScrollTop(), 0);
}

TEST(ScrollContainers, BarsComeAndGoWithTheOverflow) {
    struct Case {
        const char* label;
        const char* style; // of #s, 200 x 100 around #c
        const char* content;
        bool vertical, horizontal;
        Vector2f client, scroll;
    };
    const Case cases[] = {
        // Content that fits: no bar.
        {"auto, fitting", "overflow-y: auto;", "height: 50px;", false, false, {200, 100}, {200, 100}},
        // A bar that is always there, and empty.
        {"scroll, fitting", "overflow-y: scroll;", "height: 50px;", true, false, {188, 100}, {188, 100}},
        // Both axes: 300 x 150 of content; the client loses 12 each way.
        {"both axes", "overflow: auto;", "height: 150px; width: 300px;", true, true, {188, 88}, {300, 150}},
        // An auto height held by a max height overflows too.
        {"max height",
         "height: auto; max-height: 60px; overflow-y: auto;",
         "height: 90px;",
         true,
         false,
         {188, 60},
         {188, 90}},
        // Hidden clips without bars.
        {"hidden", "overflow: hidden;", "height: 300px;", false, false, {200, 100}, {200, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Page page(std::string(bar_sheet) + " #s { width: 200px; height: 100px; " + c.style + " } #c { " + c.content +
                      " }",
                  R"(<div id="s"><div id="c"></div></div>)");
        Element* s = page["s"];
        EXPECT_EQ(s->GetLayoutBox().scrollbar_y, c.vertical);
        EXPECT_EQ(s->GetLayoutBox().scrollbar_x, c.horizontal);
        EXPECT_EQ((Vector2f{s->GetClientWidth(), s->GetClientHeight()}), c.client);
        EXPECT_EQ((Vector2f{s->GetScrollWidth(), s->GetScrollHeight()}), c.scroll);
        Rectanglef clip;
        ASSERT_TRUE(page["c"]->GetClipRectangle(clip));
        EXPECT_EQ(clip, (Rectanglef{{0, 0}, c.client}));
    }
}

TEST(ScrollContainers, BarPartsNeverGetBarsOfTheirOwn) {
    // A sheet that asks every element for scrollbars, unterminated as a
    // mod's sheet may be: the bars' parts match "*" too.
    Page page("*{overflow:auto", R"(<div id="s"><div id="c"></div></div>)");
    std::vector<std::string> bars;
    for (Element* e : test::ElementsInOrder(page.document)) {
        std::string children;
        for (int i = 0; i < e->GetNumChildren(true); i++) {
            children += " " + e->GetChild(i)->GetTagName();
        }
        if (!e->IsDomElement()) {
            bars.push_back(e->GetTagName() + ":" + children);
        }
    }
    // The document, #s and #c each get their two bars, and nothing more.
    std::vector<std::string> expected;
    for (int element = 0; element < 3; element++) {
        for (const char* bar : {"scrollbarvertical", "scrollbarhorizontal"}) {
            expected.push_back(std::string(bar) + ": slidertrack sliderbar sliderarrowdec sliderarrowinc");
            for (const char* part : {"slidertrack", "sliderbar", "sliderarrowdec", "sliderarrowinc"}) {
                expected.push_back(std::string(part) + ":");
            }
        }
    }
    EXPECT_EQ(bars, expected);
}

TEST(ScrollContainers, BarsAreTwelveDpWide) {
    Page page(std::string(bar_sheet) + " #s { width: 200px; height: 100px; overflow-y: scroll; }",
              R"(<div id="s"></div>)", {800, 600}, 2.0f);
    EXPECT_EQ(page["s"]->GetClientWidth(), 200 - 24);
    EXPECT_EQ(Part(page["s"], "scrollbarvertical", "sliderbar")->GetOffsetWidth(), 24);
}

TEST(ScrollContainers, OffsetsSurviveRelayoutAndClampWhenContentShrinks) {
    Page page(std::string(bar_sheet) + " #s { width: 200px; height: 100px; overflow-y: auto; } #c { height: 300px; }",
              R"(<div id="s"><div id="c"></div></div>)");
    Element* s = page["s"];
    s->SetScrollTop(150);
    page["c"]->SetProperty("width", "50px");
    EXPECT_EQ(s->GetScrollTop(), 150);
    page["c"]->SetProperty("height", "200px");
    EXPECT_EQ(s->GetScrollTop(), 100);
    page["c"]->SetProperty("height", "80px");
    EXPECT_EQ(s->GetScrollTop(), 0);
    EXPECT_FALSE(s->GetLayoutBox().scrollbar_y);
}

TEST(ScrollContainers, ScrollIntoViewMovesTheLeast) {
    // Rows of 20 px in a 100 px high box.
    std::string rows;
    for (int i = 0; i < 20; i++) {
        rows += "<div id=\"r" + std::to_string(i) + "\"></div>";
    }
    Page page(std::string(bar_sheet) +
                  " #s { width: 200px; height: 100px; overflow-y: auto; } #s div { height: 20px; }",
              "<div id=\"s\">" + rows + "</div>");
    Element* s = page["s"];
    // Row 12 ends at 260: scrolled so that it ends at the bottom edge.
    page["r12"]->ScrollIntoView();
    EXPECT_EQ(s->GetScrollTop(), 160);
    // Row 10 (200 to 220) is already in view.
    page["r10"]->ScrollIntoView();
    EXPECT_EQ(s->GetScrollTop(), 160);
    // Row 2 starts at 40: scrolled so that it starts at the top edge.
    page["r2"]->ScrollIntoView();
    EXPECT_EQ(s->GetScrollTop(), 40);
    EXPECT_EQ(page["r2"]->GetAbsoluteTop(), 0);
}

} // namespace
} // namespace uiengine
