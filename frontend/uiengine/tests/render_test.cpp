// The calls a context's drawing makes on the render interface, for small
// documents: boxes and borders, clipping, opacity, transforms, text, images
// and SVG pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>

#include "geometry.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "layout_test_support.hpp"
#include "svg.hpp"
#include "uiengine/controls.hpp"
#include "uiengine/factory.hpp"
#include "uiengine/render_interface.hpp"

namespace uiengine::test {
namespace {

// Writes each call as one line; geometry as its vertex bounds (before the
// translation), its colours, texture and translation.
class RecordingInterface : public RenderInterface {
public:
    // Holds the calls in the order they were made. It grows until someone clears it: Draw does so,
    // while tests that render by another route have to clear it themselves before they look.
    std::vector<std::string> calls;
    // What LoadTexture can answer, keyed by source name: the handle and the size in pixels. A name
    // that is missing here makes the load fail.
    std::map<std::string, std::pair<TextureHandle, Vector2i>> registered;
    // Handle for the next generated texture. It starts at 2 and is not reset by Draw, so the first
    // texture a test generates is logged as 2 and the following one as 3. Untextured geometry is
    // logged as tex=0.
    TextureHandle next = 2;
    // Generated handles not released yet, which lets a test find a leaked texture. Handles given
    // out by LoadTexture are not entered.
    std::set<TextureHandle> live;
    // A copy of the vertices of each RenderGeometry call, for tests that need more than the bounds
    // in the log line. Draw clears it together with the calls.
    std::vector<std::vector<Vertex>> geometry;

    void RenderGeometry(const Vertex* v, int nv, const int* idx, int ni, TextureHandle texture,
                        const Vector2f& t) override {
        // Starting from the infinities lets the first vertex set all four bounds.
        float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        // A set drops repeated colours and sorts the rest by red, green, blue, alpha. Expected
        // lines must therefore list colours in that order, not in drawing order: 0,0,255 comes
        // before 0,255,0, and that before 16,32,48.
        std::set<std::tuple<int, int, int, int>> colours;
        for (int i = 0; i < nv; i++) {
            x0 = std::min(x0, v[i].position.x), y0 = std::min(y0, v[i].position.y);
            x1 = std::max(x1, v[i].position.x), y1 = std::max(y1, v[i].position.y);
            colours.insert({v[i].colour.red, v[i].colour.green, v[i].colour.blue, v[i].colour.alpha});
        }
        // Each index must name one of the vertices passed, and the indices must come in threes,
        // one triangle each. These are non-fatal checks, so the call is still recorded when one
        // fails.
        for (int i = 0; i < ni; i++) {
            EXPECT_TRUE(idx[i] >= 0 && idx[i] < nv);
        }
        EXPECT_EQ(ni % 3, 0);
        char line[200];
        // With %g whole numbers print without a decimal point, which keeps the expected lines
        // short: 20.0 becomes 20 and 100000.0 becomes 100000.
        std::snprintf(line, sizeof(line), "geometry tex=%llu at=%g,%g box=%g,%g,%g,%g", (unsigned long long)texture,
                      t.x, t.y, x0, y0, x1, y1);
        std::string s = line;
        for (const auto& [r, g, b, a] : colours) {
            std::snprintf(line, sizeof(line), " rgba=%d,%d,%d,%d", r, g, b, a);
            s += line;
        }
        calls.push_back(s);
        geometry.emplace_back(v, v + nv);
    }
    void EnableScissorRegion(bool enable) override { calls.push_back(enable ? "scissor on" : "scissor off"); }
    void SetScissorRegion(int x, int y, int w, int h) override {
        calls.push_back("scissor " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                        std::to_string(h));
    }
    void SetTransform(const Matrix4f* m) override {
        // A null matrix means that no transform applies; it gets its own line so that tests can
        // tell it from an identity matrix.
        if (!m) {
            calls.push_back("transform none");
            return;
        }
        std::string s = "transform";
        char n[32];
        for (float f : m->m) {
            // Rounds to three decimals so that float noise does not reach the log. Adding 0.0f
            // turns a negative zero into a plain one: a cosine of about -4e-8 rounds to -0, which
            // would otherwise print as "-0" and miss the expected "0".
            std::snprintf(n, sizeof(n), " %g", std::round(f * 1000.0f) / 1000.0f + 0.0f);
            s += n;
        }
        calls.push_back(s);
    }
    bool LoadTexture(TextureHandle& handle, Vector2i& dimensions, const std::string& source) override {
        // Logged before the lookup, so a failed load shows up as well.
        calls.push_back("load " + source);
        const auto it = registered.find(source);
        if (it == registered.end()) {
            return false;
        }
        handle = it->second.first;
        dimensions = it->second.second;
        return true;
    }
    // Always succeeds and ignores the pixels; only the size is logged. Tests that care about
    // pixels call the rasteriser directly.
    bool GenerateTexture(TextureHandle& handle, const uint8_t*, Vector2i d) override {
        handle = next++;
        live.insert(handle);
        calls.push_back("generate " + std::to_string(handle) + " " + std::to_string(d.x) + "x" + std::to_string(d.y));
        return true;
    }
    void ReleaseTexture(TextureHandle handle) override {
        live.erase(handle);
        calls.push_back("release " + std::to_string(handle));
    }
};

class RenderCalls : public ::testing::Test {
protected:
    // The font database is shared by the whole process, so it is emptied on both sides of a test;
    // a face loaded by one test must not change the text of another.
    void SetUp() override { FontDatabase::Clear(); }
    void TearDown() override { FontDatabase::Clear(); }
    // Renders one frame and returns a copy of its calls, which stays valid after the next Draw.
    // Whatever was logged between two frames is thrown away first, so a call in the result was
    // made during the rendering itself.
    std::vector<std::string> Draw(Page& page) {
        recorder.calls.clear();
        recorder.geometry.clear();
        page.context.Render();
        return recorder.calls;
    }
    // Pages and contexts are locals of the test bodies, so they are destroyed before this member.
    // Textures they release on the way out still reach a living recorder.
    RecordingInterface recorder;
    const Platform platform{.render = &recorder};
};

// Put in front of a test's own rules so that body and div lay out as blocks. It is a plain C
// string, so it has to become a std::string before another literal can be added to it.
const char* const kBase = "body { display: block; } div { display: block; } ";

// One row of the table below. The calls are compared as a whole list, so an extra, missing or
// reordered call fails the row.
struct CallCase {
    const char* label;
    std::string sheet;
    std::string markup;
    std::vector<std::string> calls;
};

// State calls come just before geometry that needs them, so a document that draws nothing sets
// neither transform nor scissor. In the nested clips row the outer clip covers x 15 to 115 and y 5
// to 105, the inner box starts at 65,55, and what is left is 50 by 50; the outer clip alone is not
// logged, since nothing is drawn under it.
TEST_F(RenderCalls, SmallDocumentsMakeTheExpectedCalls) {
    // More rows worked out. Opacity: 255 * 0.5 gives 128 and 255 * 0.25 gives 64. Rotation: the
    // box at 100,100 of 40 by 20 has its centre at 120,110; a quarter turn sends x,y to -y,x, so
    // the offset that keeps the centre in place is 120 + 110 = 230 and 110 - 120 = -10. Four
    // borders: 4 + 10 + 2 = 16 wide and 1 + 10 + 3 = 14 high, drawn in one call with the
    // background.
    const std::vector<CallCase> cases = {
        {"one box",
         "#a { margin: 10px 0 0 20px; width: 100px; height: 50px; background-color: #ff0000; }",
         "<div id='a'/>",
         {"transform none", "scissor off", "geometry tex=0 at=20,10 box=0,0,100,50 rgba=255,0,0,255"}},
        {"border of four colours, background inside it",
         "#a { width: 10px; height: 10px; border-width: 1px 2px 3px 4px;"
         " border-color: #ff0000 #00ff00 #0000ff #ffffff; background-color: #102030; }",
         "<div id='a'/>",
         {"transform none", "scissor off",
          "geometry tex=0 at=0,0 box=0,0,16,14 rgba=0,0,255,255 rgba=0,255,0,255 rgba=16,32,48,255 "
          "rgba=255,0,0,255 rgba=255,255,255,255"}},
        {"nested clips intersect",
         "#o { margin-left: 10px; width: 100px; height: 100px; overflow: hidden; border: 5px #000000; }"
         " #i { margin: 50px 0 0 50px; width: 200px; height: 200px; overflow: hidden; }"
         " #c { width: 300px; height: 300px; background-color: #00ff00; }",
         "<div id='o'><div id='i'><div id='c'/></div></div>",
         {"transform none", "scissor off", "geometry tex=0 at=10,0 box=0,0,110,110 rgba=0,0,0,255", "scissor on",
          "scissor 65 55 50 50", "geometry tex=0 at=65,55 box=0,0,300,300 rgba=0,255,0,255"}},
        {"opacity 0.5 inside 0.5",
         "#o { opacity: 0.5; width: 10px; height: 10px; background-color: #ffffff; }"
         " #i { opacity: 0.5; width: 4px; height: 4px; background-color: #ff8000; }",
         "<div id='o'><div id='i'/></div>",
         {"transform none", "scissor off", "geometry tex=0 at=0,0 box=0,0,10,10 rgba=255,255,255,128",
          "geometry tex=0 at=0,0 box=0,0,4,4 rgba=255,128,0,64"}},
        {"a transform about the box centre, for the box and its children",
         "#t { margin: 100px 0 0 100px; width: 40px; height: 20px; transform: rotate(90deg);"
         " background-color: #0000ff; } #c { width: 10px; height: 10px; background-color: #ff0000; }",
         "<div id='t'><div id='c'/></div>",
         {"transform 0 1 0 0 -1 0 0 0 0 0 1 0 230 -10 0 1", "scissor off",
          "geometry tex=0 at=100,100 box=0,0,40,20 rgba=0,0,255,255",
          "geometry tex=0 at=100,100 box=0,0,10,10 rgba=255,0,0,255"}},
        {"an image name nobody registered draws nothing",
         "img { display: block; width: 30px; height: 20px; }",
         "<img src='nobody'/>",
         {"load nobody"}},
        {"a registered image over the content box, tinted",
         "img { display: block; width: 30px; height: 20px; padding: 2px; image-color: #ff000080; }",
         "<img src='?/mods/a/thumb'/>",
         {"load ?/mods/a/thumb", "transform none", "scissor off",
          "geometry tex=7 at=0,0 box=2,2,32,22 rgba=255,0,0,128"}},
        {"hidden and undisplayed elements draw nothing, visible children of hidden ones do",
         "#h { visibility: hidden; width: 5px; height: 5px; background-color: #ff0000; }"
         " #v { visibility: visible; width: 3px; height: 3px; background-color: #00ff00; }"
         " #n { display: none; width: 5px; height: 5px; background-color: #0000ff; }",
         "<div id='h'><div id='v'/></div><div id='n'/>",
         {"transform none", "scissor off", "geometry tex=0 at=0,0 box=0,0,3,3 rgba=0,255,0,255"}},
        {"positioned children after the flow, each in tree order",
         "#p { position: relative; height: 5px; background-color: #ff0000; width: 5px; }"
         " #q { height: 5px; width: 5px; background-color: #00ff00; }",
         "<div id='p'/><div id='q'/>",
         {"transform none", "scissor off", "geometry tex=0 at=0,5 box=0,0,5,5 rgba=0,255,0,255",
          "geometry tex=0 at=0,0 box=0,0,5,5 rgba=255,0,0,255"}},
        {"boxes wholly outside the context or their clip draw nothing",
         "#far { margin-top: 700px; height: 10px; background-color: #ff0000; }"
         " #c { width: 20px; height: 20px; overflow: hidden; }"
         " #in { width: 5px; height: 5px; background-color: #00ff00; }"
         " #out { margin-top: 30px; width: 5px; height: 5px; background-color: #0000ff; }",
         "<div id='c'><div id='in'/><div id='out'/></div><div id='far'/>",
         {"transform none", "scissor on", "scissor 0 0 20 20", "geometry tex=0 at=0,0 box=0,0,5,5 rgba=0,255,0,255"}},
        {"a clip scrolled: the children move, the clip does not",
         "#s { width: 50px; height: 50px; overflow: hidden; } #c { height: 200px; background-color: #ffffff; }",
         "<div id='s'><div id='c'/></div>",
         {"transform none", "scissor on", "scissor 0 0 50 50",
          "geometry tex=0 at=0,-30 box=0,0,50,200 rgba=255,255,255,255"}},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Registered before the page exists, so the name is known whenever the page first asks for
        // it. The 64 by 64 size does not show in the result, because the row's style fixes the
        // image at 30 by 20.
        recorder.registered["?/mods/a/thumb"] = {7, {64, 64}};
        Page page(platform, kBase + c.sheet, c.markup);
        // Only the scrolling row has an element with the id s; for the others the lookup gives
        // null and nothing is scrolled. The 200 px child in a 50 px box leaves 150 px to scroll,
        // so 30 is within range, and the child is drawn at y = -30.
        if (Element* s = page["s"]) {
            s->SetScrollTop(30);
        }
        EXPECT_EQ(Draw(page), c.calls);
    }
}

// The box of an open select hangs over what follows it, out of its
// clipping parent and over a document in front, as the pointer finds it.
TEST_F(RenderCalls, AnOpenSelectBoxIsDrawnAboveEverythingUnclipped) {
    // The positions are chosen to overlap. The select is 20 px high, so its box runs from y = 20
    // to 60 with two options of 20 px. That passes the clip's end at 30, covers the start of the
    // following div at 30, and reaches the front document's body at 40.
    Page page(platform,
              std::string(kBase) +
                  "select { display: block; position: relative; width: 100px; height: 20px; }"
                  " selectbox { width: 100px; background-color: #0000ff; } option { display: block; height: 20px; }"
                  " #clip { width: 200px; height: 30px; overflow: hidden; }"
                  " #after { position: relative; width: 100px; height: 50px; background-color: #ff0000; }",
              "<div id='clip'><select id='s'><option value='1'/><option value='2'/></select></div><div id='after'/>");
    // Created after the page's own document, so it is drawn in front of it.
    ElementDocument* front = page.context.CreateDocument();
    front->SetStyleSheetContainer(Sheet("body { display: block; width: 300px; height: 20px; margin-top: 40px;"
                                        " background-color: #00ff00; }"));
    const std::string box = "geometry tex=0 at=0,20 box=0,0,100,40 rgba=0,0,255,255";
    const std::string after = "geometry tex=0 at=0,30 box=0,0,100,50 rgba=255,0,0,255";
    const std::string green = "geometry tex=0 at=0,40 box=0,0,300,20 rgba=0,255,0,255";
    auto* select = dynamic_cast<ElementFormControlSelect*>(page["s"]);
    ASSERT_NE(select, nullptr);
    // Layout has to be current before the first drawing, and again after the box is opened below.
    page.context.Update();
    // The closed state is the control: the following div is drawn once and the box not at all, so
    // the box in the second drawing comes from opening it.
    std::vector<std::string> closed = Draw(page);
    EXPECT_EQ(std::count(closed.begin(), closed.end(), box), 0);
    EXPECT_EQ(std::count(closed.begin(), closed.end(), after), 1);

    select->SetBoxOpen(true);
    page.context.Update();
    const std::vector<std::string> open = Draw(page);
    // Calling back() on an empty vector is undefined, so the test stops here if nothing was drawn.
    ASSERT_FALSE(open.empty());
    EXPECT_EQ(open.back(), box);
    // A call that is missing gives end(), which is not less than the box's position, so the two
    // comparisons below also fail when the div or the front document was not drawn.
    const auto drawn = [&](const std::string& call) { return std::find(open.begin(), open.end(), call); };
    EXPECT_LT(drawn(after), drawn(box));
    EXPECT_LT(drawn(green), drawn(box));
    // The box is not cut to its parent's clip.
    const auto last_scissor =
        std::find_if(open.rbegin(), open.rend(), [](const std::string& call) { return call.rfind("scissor", 0) == 0; });
    // The search runs from the back and matches "scissor on", "scissor off" and the rectangle
    // lines alike, so it finds the last clipping state set. The box is the last call, so that
    // state is the one it was drawn under.
    ASSERT_NE(last_scissor, open.rend());
    EXPECT_EQ(*last_scissor, "scissor off");
}

// A topmost document is left to the context's last pass: Render draws the
// others, RenderTopmost that one alone, whatever its place in the order.
TEST_F(RenderCalls, ATopmostDocumentIsDrawnByTheLastPassAlone) {
    Page page(platform, std::string(kBase) + "#a { width: 10px; height: 10px; background-color: #ff0000; }",
              "<div id='a'/>");
    // Stands between the page's document and the front one in creation order, so the test can see
    // both that it is left out of the middle and that it returns there.
    ElementDocument* notice = page.context.CreateDocument();
    notice->SetStyleSheetContainer(Sheet("body { display: block; width: 30px; height: 20px; margin-top: 40px;"
                                         " background-color: #00ff00; }"));
    ElementDocument* front = page.context.CreateDocument();
    front->SetStyleSheetContainer(
        Sheet("body { display: block; width: 50px; height: 5px; background-color: #0000ff; }"));
    notice->SetTopmost(true);
    page.context.Update();
    const std::string red = "geometry tex=0 at=0,0 box=0,0,10,10 rgba=255,0,0,255";
    const std::string green = "geometry tex=0 at=0,40 box=0,0,30,20 rgba=0,255,0,255";
    const std::string blue = "geometry tex=0 at=0,0 box=0,0,50,5 rgba=0,0,255,255";
    // Keeps the geometry lines alone, so the comparisons do not depend on the transform and
    // scissor calls around them.
    const auto geometry = [](const std::vector<std::string>& calls) {
        std::vector<std::string> kept;
        std::copy_if(calls.begin(), calls.end(), std::back_inserter(kept),
                     [](const std::string& call) { return call.rfind("geometry", 0) == 0; });
        return kept;
    };
    EXPECT_EQ(geometry(Draw(page)), (std::vector<std::string>{red, blue}));
    // RenderTopmost does not go through Draw, so the log is emptied by hand; otherwise red and
    // blue from the frame before would still be in it.
    recorder.calls.clear();
    page.context.RenderTopmost();
    EXPECT_EQ(geometry(recorder.calls), std::vector<std::string>{green});

    // Being topmost did not change the document's place: with the flag off it is drawn between the
    // other two again, and the last pass has no geometry left to draw.
    notice->SetTopmost(false);
    EXPECT_EQ(geometry(Draw(page)), (std::vector<std::string>{red, green, blue}));
    recorder.calls.clear();
    page.context.RenderTopmost();
    EXPECT_TRUE(geometry(recorder.calls).empty());
}

// Border and background arrive in a single geometry call, so the vertices are told apart by
// colour: blue ones belong to the background.
TEST_F(RenderCalls, RoundedCornersStayInsideTheirEllipses) {
    // A 60x40 box with radius 20 and a 4 px border: every vertex lies on or
    // inside the outer rounded rectangle, the background's on or inside the
    // inner one, and the corners reach their arcs' ends.
    Page page(platform,
              std::string(kBase) +
                  "#a { box-sizing: border-box; width: 60px; height: 40px; border: 4px #ff0000; border-radius: 20px;"
                  " background-color: #0000ff; }",
              "<div id='a'/>");
    Draw(page);
    ASSERT_EQ(recorder.geometry.size(), 1u);
    // Clamps the point into the rectangle spanned by the four corner centres and measures the
    // distance left over; inside the rounded box that is at most the radius. For 60 by 40 with
    // radius 20 the centres lie at x 20 to 40 and y 20. The corner 0,0 is then about 28.3 away and
    // outside, while 0,20 is exactly 20 away and on the edge. The radius must not exceed half a
    // side, or std::clamp gets its bounds in the wrong order.
    const auto inside = [](Vector2f p, float x0, float y0, float x1, float y1, float r) {
        const float cx = std::clamp(p.x, x0 + r, x1 - r), cy = std::clamp(p.y, y0 + r, y1 - r);
        return std::hypot(p.x - cx, p.y - cy) <= r + 1e-3f;
    };
    int background = 0;
    for (const Vertex& v : recorder.geometry[0]) {
        EXPECT_TRUE(inside(v.position, 0, 0, 60, 40, 20)) << v.position.x << "," << v.position.y;
        if (v.colour == Colourb{0, 0, 255, 255}) {
            background++;
            // The inner box is the outer one less 4 px of border on each side, and its radius
            // shrinks by the same amount: 20 - 4 = 16.
            EXPECT_TRUE(inside(v.position, 4, 4, 56, 36, 16)) << v.position.x << "," << v.position.y;
        }
    }
    // Two points per corner would make 8, so more than that means the arcs have points between
    // their ends. It also fails if no blue vertex was found, in which case the check above would
    // never have run.
    EXPECT_GT(background, 8);
}

TEST_F(RenderCalls, ABoxPastTheLengthLimitIsDrawnAtTheLimit) {
    // Lengths clamp to 100000 px; the corners' arcs keep their bounded
    // number of points.
    Page page(platform,
              std::string(kBase) + "#a { width: 1e30px; height: 1e30px; border-radius: 1e30px;"
                                   " background-color: #0000ff; }",
              "<div id='a'/>");
    Draw(page);
    ASSERT_EQ(recorder.geometry.size(), 1u);
    // The bound is on the whole shape, 136 vertices, so the number of points cannot grow with the
    // radius.
    EXPECT_LE(recorder.geometry[0].size(), 4u * 34u);
    float right = 0, bottom = 0;
    for (const Vertex& v : recorder.geometry[0]) {
        // Must come before the maxima: std::max(right, NaN) returns right, so a NaN coordinate
        // would otherwise go unnoticed.
        ASSERT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y));
        right = std::max(right, v.position.x);
        bottom = std::max(bottom, v.position.y);
    }
    // An exact comparison is fine here, since 100000 has an exact float value.
    EXPECT_EQ(right, 100000.0f);
    EXPECT_EQ(bottom, 100000.0f);
}

TEST_F(RenderCalls, RadiiLargerThanTheBoxScaleDownTogether) {
    const Vector2f size{100, 20};
    // Two radii of 50 need 100 px along a side. The 100 px width has room for them but the 20 px
    // height does not, so the factor is 20 / 100 = 0.2 and every radius becomes 10, including
    // along the sides that would have fitted.
    const std::array<float, 4> r = detail::ClampRadii(size, {50, 50, 50, 50});
    for (float v : r) {
        EXPECT_FLOAT_EQ(v, 10.0f);
    }
    // No two of these add up to more than the 20 px height, so they must come back exactly as
    // given, without rounding from a needless scaling.
    const std::array<float, 4> same = detail::ClampRadii(size, {10, 0, 10, 0});
    EXPECT_EQ(same, (std::array<float, 4>{10, 0, 10, 0}));
}

TEST_F(RenderCalls, TextDrawsFromTheGlyphAtlasAndGeometryIsKept) {
    // Needs this font file on the machine that runs the test; without it the test stops here, as
    // the glyph counts below would mean nothing.
    ASSERT_TRUE(FontDatabase::LoadFontFace("/usr/share/fonts/truetype/lato/Lato-Regular.ttf", false));
    Page page(platform,
              std::string(kBase) + "body { font-family: Lato; font-size: 20px; color: #ffff00; }"
                                   " #o { opacity: 0.5; margin-left: 7px; }",
              "<div id='o'>Hi you</div>");
    const std::vector<std::string> first = Draw(page);
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0], "generate 2 512x512");
    EXPECT_EQ(first[1], "transform none");
    EXPECT_EQ(first[2], "scissor off");
    // Five glyphs with ink (the space has none), in the text's colour at the
    // inherited opacity.
    EXPECT_EQ(recorder.geometry.size(), 1u);
    // Each glyph is a quad of four vertices, so H, i, y, o and u make 20.
    EXPECT_EQ(recorder.geometry[0].size(), 5u * 4u);
    EXPECT_EQ(recorder.geometry[0][0].colour, (Colourb{255, 255, 0, 128}));
    // Only the start of the line is compared: the texture and the 7 px margin are known, while the
    // bounds depend on the font's metrics.
    EXPECT_EQ(first[3].rfind("geometry tex=2 at=7,0", 0), 0u) << first[3];

    // A second frame with nothing changed: the same draws, the atlas kept.
    const std::vector<std::string> again = Draw(page);
    // Skipping the first entry drops the "generate" line; everything after it must repeat exactly.
    EXPECT_EQ(again, std::vector<std::string>(first.begin() + 1, first.end()));

    // New glyphs change the page: it is generated again and the old one
    // released.
    FindById(page.document, "o")->SetInnerRML("Zebra");
    const std::vector<std::string> changed = Draw(page);
    ASSERT_GE(changed.size(), 2u);
    EXPECT_EQ(changed[0], "release 2");
    EXPECT_EQ(changed[1], "generate 3 512x512");
    // One page is alive after the change, so the replaced texture did not leak.
    EXPECT_EQ(recorder.live, (std::set<TextureHandle>{3}));
}

// Draw empties the log first, so each count below is for one frame: loaded on the first,
// remembered on the second, and asked for again on the frame after the release.
TEST_F(RenderCalls, ReleasedSourcesLoadAgain) {
    recorder.registered["pic"] = {9, {4, 4}};
    Page page(platform, std::string(kBase) + "img { display: block; width: 4px; height: 4px; }", "<img src='pic'/>");
    Draw(page);
    EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "load pic"), 1);
    Draw(page);
    EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "load pic"), 0);
    page.context.ReleaseTexture("pic");
    Draw(page);
    EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "load pic"), 1);
}

// The refused sources fail in different ways: a file that does not exist, a relative path that
// climbs out, and an absolute path. Each must log one line and draw nothing.
TEST_F(RenderCalls, SvgPicturesComeFromTheAssetsFolderOnly) {
    const jorvo_test::TempFolder assets("uiengine_svg_assets");
    const std::string folder = assets.path().string() + "/";
    std::filesystem::create_directory(assets / "icons");
    jorvo_test::write_text(assets / "icons/dot.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                                                     "<rect width='10' height='10' fill='currentColor'/></svg>");
    // Climbs out of the folder and back into it, so it leads to the very file the first case
    // draws. A refusal is then due to the path's form, not to a missing file.
    const std::string escape = "../" + assets.path().filename().string() + "/icons/dot.svg";
    // The two colours differ on purpose: a tint taken from the wrong property would show in the
    // vertex colour. The 8 px box also differs from the file's 10 px, so the texture's size tells
    // which of them was used for the pixels.
    const std::string sheet = std::string(kBase) + "svg { display: block; width: 8px; height: 8px; color: #00ff00;"
                                                   " image-color: #ff0000; }";
    // The log field is the expected start of the single log line, or null for the case that draws.
    struct Case {
        std::string src;
        bool drawn;
        const char* log;
    };
    const Case cases[] = {
        {"icons/dot.svg", true, nullptr},
        {"icons/none.svg", false, "UIENGINE_SVG error=read_failed"},
        {escape, false, "UIENGINE_SVG error=outside_assets src=../"},
        {"/etc/hostname", false, "UIENGINE_SVG error=outside_assets src=/etc/hostname"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        LogCapture log;
        // A fresh context for each case, destroyed at the end of the pass, so its texture is
        // released before the next case and before the final check on live handles.
        Context context("svg", {100, 100}, platform);
        ElementDocument* document = context.CreateDocument();
        document->SetSourceURL(folder);
        document->SetStyleSheetContainer(Sheet(sheet));
        document->SetInnerRML(std::string("<svg src='") + c.src + "'/>");
        // Drops what building the document logged, along with any release from the context before
        // it.
        recorder.calls.clear();
        context.Render();
        if (c.drawn) {
            // The texture, the transform, the scissor state and the quad. Just one case draws, so
            // the generated handle is 2.
            ASSERT_EQ(recorder.calls.size(), 4u);
            EXPECT_EQ(recorder.calls[0], "generate 2 8x8");
            // The picture's pixels carry `color`; the vertices `image-color`.
            EXPECT_EQ(recorder.calls[3], "geometry tex=2 at=0,0 box=0,0,8,8 rgba=255,0,0,255");
            EXPECT_TRUE(log.lines.empty());
        } else {
            // Not even a transform or scissor call is made when the picture is refused.
            EXPECT_TRUE(recorder.calls.empty());
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_EQ(log.lines[0].rfind(c.log, 0), 0u) << log.lines[0];
        }
    }
    // The element's texture went with its document.
    EXPECT_TRUE(recorder.live.empty());
}

// An img without a width or height takes its texture's size, an svg its
// file's; a size given on one axis keeps the picture's ratio on the other.
// Expected boxes worked by hand (border box, the content plus 2 px padding
// and 1 px border on each side where the row says so).
TEST_F(RenderCalls, ReplacedElementsTakeTheirNaturalSize) {
    const jorvo_test::TempFolder assets("uiengine_natural_assets");
    const std::string folder = assets.path().string() + "/";
    jorvo_test::write_text(assets / "wide.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='48' height='24'/>");
    jorvo_test::write_text(assets / "boxed.svg", "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 30 10'/>");
    jorvo_test::write_text(assets / "broken.svg", "<svg");
    // Has the same 2 to 1 ratio as wide.svg, so the img rows can be worked out in the same way as
    // the svg rows.
    recorder.registered["thumb"] = {7, {16, 8}};
    struct Case {
        const char* label;
        const char* style;
        const char* markup;
        float width, height;
    };
    // With wide.svg at 48 by 24, a width of 96 gives 96 * 24 / 48 = 48 high, and a height of 12
    // gives 24 wide. Edges add 2 * (2 + 1) = 6 per axis: 54 by 30. With border-box the 54 includes
    // those 6, so the content is 48 by 24 again. An element with no usable picture is laid out as
    // an empty block: the context's full 200 px wide and 0 high.
    const Case cases[] = {
        {"svg natural", "", "<svg src='wide.svg'/>", 48, 24},
        {"svg by its view box", "", "<svg src='boxed.svg'/>", 30, 10},
        {"svg width given", "width: 96px;", "<svg src='wide.svg'/>", 96, 48},
        {"svg height given", "height: 12px;", "<svg src='wide.svg'/>", 24, 12},
        {"svg with edges", "padding: 2px; border: 1px #fff;", "<svg src='wide.svg'/>", 54, 30},
        {"svg with edges, border box", "padding: 2px; border: 1px #fff; box-sizing: border-box; width: 54px;",
         "<svg src='wide.svg'/>", 54, 30},
        {"svg max width", "max-width: 24px;", "<svg src='wide.svg'/>", 24, 12},
        {"svg unreadable", "", "<svg src='broken.svg'/>", 200, 0},
        {"svg missing", "", "<svg src='none.svg'/>", 200, 0},
        {"img natural", "", "<img src='thumb'/>", 16, 8},
        {"img width given", "width: 32px;", "<img src='thumb'/>", 32, 16},
        {"img unknown name", "", "<img src='nothing'/>", 200, 0},
        {"img without a source", "", "<img/>", 200, 0},
        {"div stays a block", "", "<div/>", 200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Context context("natural", {200, 100}, platform);
        ElementDocument* document = context.CreateDocument();
        document->SetSourceURL(folder);
        document->SetStyleSheetContainer(Sheet(std::string(kBase) + "img, svg { display: block; " + c.style + " }"));
        document->SetInnerRML(c.markup);
        // Layout alone is enough to learn the natural size; nothing is rendered in this test.
        context.Update();
        const Element* e = document->GetChild(0);
        EXPECT_EQ(e->GetOffsetWidth(), c.width);
        EXPECT_EQ(e->GetOffsetHeight(), c.height);
    }

    // In a flex row the natural width is the item's base size; a new source
    // lays the element out again.
    Context context("natural", {200, 100}, platform);
    ElementDocument* document = context.CreateDocument();
    document->SetSourceURL(folder);
    // With flex-start the items keep their own heights, so the row's height comes from the taller
    // picture.
    document->SetStyleSheetContainer(
        Sheet(std::string(kBase) + "#row { display: flex; flex-direction: row; align-items: flex-start; }"));
    document->SetInnerRML("<div id='row'><svg src='wide.svg'/><img src='thumb'/></div>");
    context.Update();
    Element* row = document->GetChild(0);
    EXPECT_EQ(row->GetChild(0)->GetOffsetWidth(), 48.0f);
    // The second item starts where the first one ends, so its offset also shows that the first
    // item's width was used in the row.
    EXPECT_EQ(row->GetChild(1)->GetOffsetLeft(), 48.0f);
    EXPECT_EQ(row->GetChild(1)->GetOffsetWidth(), 16.0f);
    EXPECT_EQ(row->GetOffsetHeight(), 24.0f);
    // The new file is 30 by 10. The neighbour must move from 48 to 30, and the row shrinks to 10,
    // which is still more than the thumb's 8.
    row->GetChild(0)->SetAttribute("src", Variant("boxed.svg"));
    context.Update();
    EXPECT_EQ(row->GetChild(0)->GetOffsetWidth(), 30.0f);
    EXPECT_EQ(row->GetChild(1)->GetOffsetLeft(), 30.0f);
    EXPECT_EQ(row->GetOffsetHeight(), 10.0f);
}

TEST_F(RenderCalls, SvgPixelsUseTheColourAsCurrentColor) {
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(detail::RasteriseSvg("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='2'>"
                                     "<rect width='2' height='2' fill='currentColor'/></svg>",
                                     "inline", {4, 2}, {10, 200, 30, 255}, rgba));
    // 4 * 2 pixels of four bytes each. Fatal, since the loop below reads by offset.
    ASSERT_EQ(rgba.size(), 32u);
    const std::vector<uint8_t> left{10, 200, 30, 255}, right{0, 0, 0, 0};
    // A pixel starts at byte (y * 4 + x) * 4. The rectangle fills columns 0 and 1 with the colour
    // passed in; columns 2 and 3 stay fully transparent.
    for (int y = 0; y < 2; y++) {
        for (int x = 0; x < 4; x++) {
            EXPECT_EQ(std::vector<uint8_t>(rgba.begin() + (y * 4 + x) * 4, rgba.begin() + (y * 4 + x) * 4 + 4),
                      x < 2 ? left : right)
                << x << "," << y;
        }
    }
    // Capturing starts after the successful call, so the two lines checked at the end belong to
    // the two failures, in that order.
    LogCapture log;
    EXPECT_FALSE(detail::RasteriseSvg("<svg", "broken", {4, 4}, {}, rgba));
    // A box larger than any texture is refused before pixels are made.
    EXPECT_FALSE(detail::RasteriseSvg("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='2'/>", "huge",
                                      {4, 100000}, {}, rgba));
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].rfind("UIENGINE_SVG error=parse_failed path=broken", 0), 0u);
    EXPECT_EQ(log.lines[1], "UIENGINE_SVG error=too_large path=huge width=4 height=100000");
}

// An element class with content of its own: a natural size of 40 x 10 per
// "scale" attribute unit, what it hears, and a quad over its content box
// textured with a 2 x 2 texture it makes once.
class OwnContent : public Element {
public:
    explicit OwnContent(std::string tag) : Element(std::move(tag)) {}
    // The hooks in the order they ran: a property's name, "resize", or "render" with the content
    // position and size. The test clears it between steps.
    std::vector<std::string> heard;
    // Reports the natural size to layout. The 4 to 1 ratio holds for every scale, so a width of 80
    // set by style leads to a height of 20.
    bool GetIntrinsicDimensions(Vector2f& dimensions) override {
        const float scale = GetAttribute<float>("scale", 1.0f);
        dimensions = {40.0f * scale, 10.0f * scale};
        return true;
    }
    void OnAttributeChange(const ElementAttributes& changed) override {
        Element::OnAttributeChange(changed);
        // The natural size depends on this attribute, so a change has to ask for a new layout;
        // otherwise the element would keep the size worked out from the old scale.
        if (changed.count("scale") != 0) {
            DirtyLayout();
        }
    }
    void OnResize() override { heard.push_back("resize"); }
    void OnPropertyChange(const std::vector<PropertyId>& changed) override {
        for (const PropertyId id : changed) {
            heard.push_back(std::string(GetPropertyName(id)));
        }
    }
    void OnRender(ElementRenderer& renderer) override {
        const Rectanglef box = GetContentBox();
        const Vector2f at = renderer.GetContentOffset();
        // Recorded before the texture is fetched, so the hook is heard even if no texture can be
        // had and the quad is skipped.
        heard.push_back("render " + std::to_string(int(at.x)) + "," + std::to_string(int(at.y)) + " " +
                        std::to_string(int(box.size.x)) + "x" + std::to_string(int(box.size.y)));
        TextureHandle handle = 0;
        if (!texture.Get(renderer, handle)) {
            return;
        }
        const Colourb c{10, 20, 30, 255};
        // The corners start at 0,0 and the content offset goes in as the translation. That is why
        // the log shows at=8,10 with a box from 0,0, and the quad's shape does not depend on where
        // the element sits.
        const Vertex v[4] = {{{0, 0}, c, {0, 0}},
                             {{box.size.x, 0}, c, {1, 0}},
                             {{box.size.x, box.size.y}, c, {1, 1}},
                             {{0, box.size.y}, c, {0, 1}}};
        // Two triangles that share the diagonal from corner 0 to corner 2.
        const int i[6] = {0, 1, 2, 0, 2, 3};
        renderer.RenderGeometry(v, 4, i, 6, handle, at);
    }
    // Runs when a texture is first needed, not on every frame. It fills 2 * 2 pixels of four
    // bytes, 16 in all, with opaque white. As a member, the texture is released when the element
    // is destroyed.
    GeneratedTexture texture{[](std::vector<uint8_t>& rgba, Vector2i& dimensions) {
        dimensions = {2, 2};
        rgba.assign(16, 255);
        return true;
    }};
};

TEST_F(RenderCalls, AnElementClassSizesAndDrawsItsOwnContent) {
    // Static, so that the instancer outlives the pointer handed to the factory. It has to be
    // registered before the page parses its markup, or the tag would not become an OwnContent and
    // the cast below would be invalid.
    static ElementInstancerGeneric<OwnContent> instancer;
    Factory::RegisterElementInstancer("own", &instancer);
    Page page(platform,
              std::string(kBase) +
                  "#clip { position: absolute; left: 5px; top: 7px; width: 100px; height: 50px; overflow: hidden; "
                  "transform: translateX(1px); } own { display: block; padding: 2px; border: 1px #fff; "
                  "background-color: #00000080; }",
              "<div id='clip'><own id='own' /></div>");
    auto& own = static_cast<OwnContent&>(*page["own"]);
    EXPECT_EQ(BorderBox(own).size, (Vector2f{46, 16})) << "the natural size with the edges";
    // The clip sits at 5,7 and is moved 1 px by its transform, so the scissor starts at 6,7, while
    // the geometry keeps its untransformed positions. The content begins 3 px inside the border
    // box, at 8,10.
    const std::vector<std::string> calls = Draw(page);
    // The box, then the own quad at the content box under the same clip and
    // transform, with its texture made once.
    const std::vector<std::string> expected = {
        "transform 1 0 0 0 0 1 0 0 0 0 1 0 1 0 0 1",
        "scissor on",
        "scissor 6 7 100 50",
        "geometry tex=0 at=5,7 box=0,0,46,16 rgba=0,0,0,128 rgba=255,255,255,255",
        "generate 2 2x2",
        "geometry tex=2 at=8,10 box=0,0,40,10 rgba=10,20,30,255",
    };
    EXPECT_EQ(calls, expected);
    // The list has not been cleared since the element was made, so this also shows that the first
    // layout is not reported as a resize.
    EXPECT_EQ(own.heard, (std::vector<std::string>{"render 8,10 40x10"}));

    // The style sets the width: the ratio gives the height; a resize is
    // heard before the next drawing; the texture is kept.
    own.heard.clear();
    // The width shows up in the expected list through its effect, as "resize", and not by name.
    // The other three are heard by name, though not in the order they are set here.
    own.SetProperty("width", "80px");
    own.SetProperty("color", "#ff0000");
    own.SetProperty("font-size", "20px");
    own.SetProperty("opacity", "0.5");
    page.context.Update();
    // 80 wide at a ratio of 4 to 1 is 20 high; the edges add 6 to each: 86 by 26.
    EXPECT_EQ(BorderBox(own).size, (Vector2f{86, 26}));
    const std::vector<std::string> again = Draw(page);
    EXPECT_EQ(
        std::count_if(again.begin(), again.end(), [](const std::string& c) { return c.rfind("generate", 0) == 0; }), 0);
    EXPECT_EQ(own.heard, (std::vector<std::string>{"color", "opacity", "font-size", "resize", "render 8,10 80x20"}));

    // A new natural size lays it out again; the texture goes with its owner.
    own.RemoveProperty(PropertyId::Width);
    // With the width gone, a scale of 2 gives a natural size of 80 by 20, the same box as before.
    // Had the new scale been missed, it would have fallen back to 46 by 16.
    own.SetAttribute("scale", Variant(2.0f));
    page.context.Update();
    EXPECT_EQ(BorderBox(own).size, (Vector2f{86, 26}));
    recorder.calls.clear();
    // The element is destroyed by this call, as the release in the log shows, so the reference
    // must not be used afterwards.
    page["clip"]->RemoveChild(&own);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"release 2"}));
    // The registration is shared by the whole process, so it is taken back for the tests that
    // follow.
    Factory::RegisterElementInstancer("own", nullptr);
}

} // namespace
} // namespace uiengine::test
