// Layout of boxes: the standard-CSS cases whose boxes headless Chromium
// gave (layout_boxes.json, written by layout_oracle.py, which says in the
// table which Chromium measured them), each again in dp
// at a pixel ratio of 2; cases a browser cannot answer, worked by hand;
// bad input.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "layout_test_support.hpp"

namespace uiengine {
namespace {

using test::BorderBox;
using test::Page;

nlohmann::json BrowserTable() {
    std::ifstream in(UIENGINE_LAYOUT_TABLE);
    return nlohmann::json::parse(in);
}

std::string InDp(std::string sheet) {
    for (size_t at = sheet.find("px"); at != std::string::npos; at = sheet.find("px", at)) {
        sheet.replace(at, 2, "dp");
    }
    return sheet;
}

TEST(LayoutBoxes, StandardCasesMatchTheBrowserAtBothPixelRatios) {
    const nlohmann::json table = BrowserTable();
    ASSERT_FALSE(table["cases"].empty());
    // The cases with text set it in Lato, as Chromium had it.
    FontDatabase::Clear();
    ASSERT_NE(FontDatabase::LoadFontFace("/usr/share/fonts/truetype/lato/Lato-Regular.ttf", false), nullptr);
    const Vector2i viewport{table["viewport"][0].get<int>(), table["viewport"][1].get<int>()};
    for (const float ratio : {1.0f, 2.0f}) {
        for (const nlohmann::json& c : table["cases"]) {
            SCOPED_TRACE(c["label"].get<std::string>() + " at ratio " + std::to_string(ratio));
            std::string sheet = table["preamble"].get<std::string>() + c["sheet"].get<std::string>();
            if (ratio != 1.0f) {
                sheet = InDp(sheet);
            }
            const Vector2i size{static_cast<int>(viewport.x * ratio), static_cast<int>(viewport.y * ratio)};
            Page page(sheet, c["markup"].get<std::string>(), size, ratio);
            for (const auto& [id, expected] : c["boxes"].items()) {
                const Element* e = page[id];
                ASSERT_NE(e, nullptr) << id;
                const Rectanglef box = BorderBox(*e);
                const float tolerance = c["tolerance"].get<float>() * ratio;
                EXPECT_NEAR(box.position.x, expected[0].get<float>() * ratio, tolerance) << id << " x";
                EXPECT_NEAR(box.position.y, expected[1].get<float>() * ratio, tolerance) << id << " y";
                EXPECT_NEAR(box.size.x, expected[2].get<float>() * ratio, tolerance) << id << " width";
                EXPECT_NEAR(box.size.y, expected[3].get<float>() * ratio, tolerance) << id << " height";
            }
        }
    }
    FontDatabase::Clear();
}

// Cases of the engine's own: dp units, its initial values and the display
// kinds it lays out as others. Each expected box is worked in its comment.
struct OwnCase {
    const char* label;
    const char* sheet;
    const char* markup;
    float ratio;
    std::vector<std::pair<const char*, Rectanglef>> boxes;
};

const OwnCase own_cases[] = {
    // 10dp at ratio 2 is 20 px wide, 5dp is 10 px high, the 3dp margin 6 px.
    {"dp lengths scale with the ratio",
     "div { display: block; } #a { width: 10dp; height: 5dp; margin-left: 3dp; }",
     R"(<div id="a"></div>)",
     2.0f,
     {{"a", {{6, 0}, {20, 10}}}}},
    // Elements are inline until a sheet says otherwise: an empty inline
    // element has no width.
    {"the initial display is inline", "", R"(<div id="a"></div>)", 1.0f, {{"a", {{0, 0}, {0, 0}}}}},
    // Table kinds lay out as blocks: the full 800 px width, stacked.
    {"table kinds are blocks",
     "#t { display: table; height: 10px; } #r { display: table-row; height: 20px; }",
     R"(<div id="t"></div><div id="r"></div>)",
     1.0f,
     {{"t", {{0, 0}, {800, 10}}}, {"r", {{0, 10}, {800, 20}}}}},
    // The document is as wide as the context and as high as its content
    // when its own height is auto: one 30 px block.
    {"the document fills the width",
     "body { display: block; } div { display: block; height: 30px; }",
     R"(<div id="a"></div>)",
     1.0f,
     {{"a", {{0, 0}, {800, 30}}}}},
    // A dp translation moves only the drawing: the box stays in the flow.
    {"transforms do not move boxes",
     "div { display: block; height: 10px; } #a { transform: translate(30dp, 40dp); }",
     R"(<div id="a"></div><div id="b"></div>)",
     1.0f,
     {{"a", {{0, 0}, {800, 10}}}, {"b", {{0, 10}, {800, 10}}}}},
};

TEST(LayoutBoxes, EngineOwnCases) {
    for (const OwnCase& c : own_cases) {
        SCOPED_TRACE(c.label);
        Page page(c.sheet, c.markup, {800, 600}, c.ratio);
        for (const auto& [id, expected] : c.boxes) {
            ASSERT_NE(page[id], nullptr) << id;
            EXPECT_EQ(BorderBox(*page[id]), expected) << id;
        }
    }
}

TEST(LayoutBoxes, TransformsBecomeMatricesAboutTheBoxCentre) {
    // A 100 x 50 box at (0, 0) translated by (10, -50%) then scaled by 2:
    // about the centre (50, 25) its top-left corner (0, 0) goes to
    // 50 + 2 * (0 - 50) + 10 = -40 and 25 + 2 * (0 - 25) - 25 = -50.
    Page page("div { display: block; } #a { width: 100px; height: 50px; transform: translate(10px, -50%) scale(2); }",
              R"(<div id="a"></div>)");
    const LayoutBox& box = page["a"]->GetLayoutBox();
    ASSERT_TRUE(box.has_transform);
    const Vector2f corner = box.transform.Apply({0, 0});
    EXPECT_NEAR(corner.x, -40.0f, 1e-4);
    EXPECT_NEAR(corner.y, -50.0f, 1e-4);
    // A quarter turn about the centre takes the top-right corner (100, 0)
    // to (75, 75).
    page["a"]->SetProperty("transform", "rotate(90deg)");
    const Vector2f turned = page["a"]->GetLayoutBox().transform.Apply({100, 0});
    EXPECT_NEAR(turned.x, 75.0f, 1e-4);
    EXPECT_NEAR(turned.y, 75.0f, 1e-4);
}

TEST(LayoutBoxes, NegativeSizesClampToZero) {
    Page page(
        "div { display: block; } #n { width: -20px; height: -5px; padding: -3px; border-width: -2px; }"
        "#f { display: flex; width: 100px; height: 10px; column-gap: -10px; } #f div { flex: 0 0 -30px; width: 40px; }",
        R"(<div id="n"></div><div id="f"><div id="a"></div><div id="b"></div></div>)");
    EXPECT_EQ(BorderBox(*page["n"]), (Rectanglef{{0, 0}, {0, 0}}));
    EXPECT_EQ(page["n"]->GetLayoutBox().padding, (Edges{0, 0, 0, 0}));
    EXPECT_EQ(page["n"]->GetLayoutBox().border, (Edges{0, 0, 0, 0}));
    // A negative basis is 0, a negative gap none.
    EXPECT_EQ(BorderBox(*page["a"]), (Rectanglef{{0, 0}, {0, 10}}));
    EXPECT_EQ(BorderBox(*page["b"]), (Rectanglef{{0, 0}, {0, 10}}));
}

TEST(LayoutBoxes, DeepTreesAndHugeTextsLayOut) {
    FontDatabase::Clear();
    FontDatabase::AddFontFace(std::make_shared<test::FixedFace>(), false);
    // Nesting far deeper than a thread's stack would allow recursion:
    // blocks and column flex containers alternately; the innermost one
    // holds 100,000 words of 40 px with 10 px spaces: 16 fit on a line of
    // 800 px (16 x 50 - 10 = 790), so 6,250 lines of 20 px.
    Page page("* { font-family: Fixed; font-size: 20px; line-height: 20px; } div { display: block; }"
              ".f { display: flex; flex-direction: column; }",
              "");
    constexpr int depth = 20000;
    Element* e = page.document;
    for (int i = 0; i < depth; i++) {
        ElementPtr child = page.document->CreateElement("div");
        if (i % 2) {
            child->SetClass("f", true);
        }
        e = e->AppendChild(std::move(child));
    }
    std::string text;
    for (int i = 0; i < 100000; i++) {
        text += "word ";
    }
    e->AppendChild(page.document->CreateTextNode(text));
    page.context.Update();
    EXPECT_EQ(BorderBox(*e), (Rectanglef{{0, 0}, {800, 125000}}));
    EXPECT_EQ(page.document->GetOffsetHeight(), 125000);
    FontDatabase::Clear();
}

TEST(LayoutBoxes, GeometryQueriesLayOutWhatChangedFirst) {
    Page page("div { display: block; } #p { position: relative; width: 300px; padding: 7px; border-width: 3px; }"
              "#c { height: 20px; margin-left: 11px; }",
              R"(<div id="p"><div id="c"></div></div>)");
    Element* c = page["c"];
    // No update between the setter and the getters.
    c->SetProperty("width", "50px");
    c->SetProperty("height", "30px");
    EXPECT_EQ(c->GetOffsetWidth(), 50);
    EXPECT_EQ(c->GetClientHeight(), 30);
    // Offsets are from the offset parent's padding box: 7 + 11 and 7.
    EXPECT_EQ(c->GetOffsetParent(), page["p"]);
    EXPECT_EQ(c->GetOffsetLeft(), 18);
    EXPECT_EQ(c->GetOffsetTop(), 7);
    // Absolute: the parent's border (3) is added.
    EXPECT_EQ(c->GetAbsoluteLeft(), 21);
    // The content box at its absolute content offset.
    page["p"]->SetProperty("padding-top", "1px");
    EXPECT_EQ(page["p"]->GetContentBox(), (Rectanglef{{10, 4}, {300, 30}}));
    EXPECT_EQ(page["p"]->GetClientLeft(), 3);
    EXPECT_EQ(page["p"]->GetClientWidth(), 314);
    // Display none: not visible; an element below it is visible itself.
    page["p"]->SetProperty("display", "none");
    EXPECT_FALSE(page["p"]->IsVisible());
    EXPECT_TRUE(c->IsVisible());
    EXPECT_FALSE(c->IsVisible(true));
    EXPECT_FALSE(page["p"]->GetLayoutBox().laid_out);
}

TEST(LayoutBoxes, ContextSizeAndRatioReachTheLayout) {
    Page page("div { display: block; height: 50%; width: 10dp; }", R"(<div id="a"></div>)", {400, 200});
    EXPECT_EQ(BorderBox(*page["a"]), (Rectanglef{{0, 0}, {10, 0}}));
    page.document->SetProperty("height", "100%");
    EXPECT_EQ(BorderBox(*page["a"]), (Rectanglef{{0, 0}, {10, 100}}));
    page.context.SetDimensions({1000, 700});
    page.context.SetDensityIndependentPixelRatio(1.5f);
    EXPECT_EQ(BorderBox(*page["a"]), (Rectanglef{{0, 0}, {15, 350}}));
    EXPECT_EQ(page.context.GetDimensions(), (Vector2i{1000, 700}));
    EXPECT_EQ(page.context.GetDensityIndependentPixelRatio(), 1.5f);
}

} // namespace
} // namespace uiengine
