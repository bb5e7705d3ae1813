// The draw-call debugger on Dear ImGui without back ends, over fixture
// workloads: the colouring and counting pass and the right-click pick
// against a Python model of their rules (debugger_model.py), the call
// popup, and the tab, its overview sections and its tree as Dear ImGui logs
// them, compared whole with texts written from the debugger's rules.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <SDL2/SDL_scancode.h>

#include "debugger_fixture.hpp"

namespace XELU {
namespace {

using namespace debugger_test;

// The model's answer for a fixture.
// ---------------------------------------------------------------------------
// Colouring and counting.

struct ColorCase {
    const char* label;
    // Either complete JSON, or a fragment that ends in a comma and a space, to which the test adds
    // Tables and the closing brace.
    const char* fixture;
};

// Two pairs of calls over tiles 0-6 (native: 1 1 0 0 1 0 1) and world
// transforms 0-5 in groups 0-3 with ids automatic, 0, 77 and automatic.
constexpr const char* Tables = R"("rdpNative": [1, 1, 0, 0, 1, 0, 1],
    "worldGroups": [0, 1, 2, 3, 0, 2], "groupIds": [4294967295, 0, 77, 4294967295], "previous": 305419896)";

// "hover" [9, 9, 9] names no call, so no call escapes the pass. In the first sampler case the
// calls cover tiles 0-1 (flags 1 1: all native), 1-3 (1 0 0: some), 2-3 (0 0: none) and no tiles.
// In the group case transforms 0 to 5 lead to groups 0 1 2 3 0 2: automatic, id 0, 77, automatic,
// automatic, 77.
const ColorCase ColorCases[] = {
    {"no pairs", R"({"pairs": [], "viewNativeSamplers": true, "previous": 0})"},
    {"native samplers: all, some, none, no tiles", R"({"viewNativeSamplers": true, "hover": [9, 9, 9],
      "pairs": [{"projections": [{"type": 1, "calls": [
        {"tileIndex": 0, "tileCount": 2, "tri": 3}, {"tileIndex": 1, "tileCount": 3, "tri": 1},
        {"tileIndex": 2, "tileCount": 2}, {"tileCount": 0}]}]}], )"},
    {"transform groups: automatic, id 0, assigned", R"({"viewTransformGroups": true, "hover": [9, 9, 9],
      "pairs": [{"projections": [{"type": 1, "calls": [{"minWorld": 0}, {"minWorld": 1}, {"minWorld": 2},
        {"minWorld": 3}, {"minWorld": 4}, {"minWorld": 5}]}, {"type": 2, "calls": [{"minWorld": 2}]}]}], )"},
    {"rectangle and triangle projections get no group colour", R"({"viewTransformGroups": true,
      "hover": [9, 9, 9], "pairs": [{"projections": [{"type": 3, "calls": [{"minWorld": 2}]},
        {"type": 4, "calls": [{"minWorld": 0}]}, {"type": 0, "calls": [{"minWorld": 0}]}]}], )"},
    {"native samplers win over groups", R"({"viewTransformGroups": true, "viewNativeSamplers": true,
      "hover": [9, 9, 9], "pairs": [{"projections": [{"type": 1, "calls": [{"minWorld": 2, "tileIndex": 4,
        "tileCount": 1}]}, {"type": 3, "calls": [{"tileIndex": 5, "tileCount": 1}]}]}], )"},
    {"the hovered call keeps its colour, by default call 0 of projection 0 of pair 0",
     R"({"viewNativeSamplers": true, "pairs": [{"projections": [{"type": 1, "calls": [{"tileCount": 0},
        {"tileCount": 0}]}]}, {"projections": [{"type": 1, "calls": [{"tileCount": 0}]}]}], )"},
    {"a hovered call elsewhere", R"({"viewTransformGroups": true, "hover": [1, 0, 1],
      "pairs": [{"projections": [{"type": 1, "calls": [{"minWorld": 2}]}]},
                {"projections": [{"type": 1, "calls": [{"minWorld": 0}, {"minWorld": 3}]}]}], )"},
    {"nothing on: every colour cleared, the view address of the shown depth image",
     R"({"viewFramebuffer": 1, "viewDepthBuffer": true, "hover": [9, 9, 9],
      "pairs": [{"color": 100, "depth": 200, "sync": true, "projections": [{"type": 3, "calls": [{"tri": 2}]}]},
                {"color": 300, "depth": 400, "projections": [{"type": 1, "calls": [{"tri": 5}, {"tri": 7}]}]},
                {"color": 500, "depth": 600, "projections": []}], )"},
    {"the view address of the shown colour image", R"({"viewFramebuffer": 0, "hover": [9, 9, 9],
      "pairs": [{"color": 100, "depth": 200, "projections": [{"type": 3, "calls": [{}]}]},
                {"color": 300, "depth": 400, "sync": true, "projections": []}], )"},
};

// Builds the workload and asks the model from the same JSON, then compares the colours, the
// statistics and the view address.
TEST_F(DebuggerTest, ColouringAndStatisticsFollowTheModel) {
    for (const ColorCase& c : ColorCases) {
        SCOPED_TRACE(c.label);
        std::string text = c.fixture;
        // The trailing space marks a fragment. Cutting at the last comma and adding one again
        // joins it to Tables without a double comma.
        if (text.back() == ' ') {
            text = text.substr(0, text.rfind(',')) + ", " + Tables + "}";
        }
        json fixture = json::parse(text);
        // The model starts from the same address as the debugger below, so the results can be
        // compared even where the pass leaves the address as it was.
        fixture["address"] = 4242;
        build(workload, fixture);
        // A debugger of its own for each case.
        DebuggerInspector fresh;
        fresh.viewNativeSamplers = fixture.value("viewNativeSamplers", false);
        fresh.viewTransformGroups = fixture.value("viewTransformGroups", false);
        fresh.viewFramebuffer = fixture.value("viewFramebuffer", -1);
        fresh.viewDepthBuffer = fixture.value("viewDepthBuffer", false);
        fresh.viewFramebufferAddress = 4242;
        // A case without "hover" gets {0, 0, 0}, the indices of a real call, which then keeps its
        // colour. Cases that want the first call painted must therefore name a call outside the
        // workload.
        const std::vector<uint32_t> hover = fixture.value("hover", std::vector<uint32_t>{0, 0, 0});
        fresh.popupHoverCall = {hover[0], hover[1], hover[2]};

        const json expected = model("colors", fixture);
        // The pass changes the calls' colours in the workload and the debugger's view address in
        // place; the statistics are its return value.
        const DebuggerInspector::FrameStatistics statistics = fresh.colorDrawCalls(workload);
        EXPECT_EQ(colorsOf(workload), expected["colors"]);
        // The keys are those of the model's "stats", and the objects are compared whole, so a
        // statistic missing on either side fails too.
        const json counted = {{"drawCalls", statistics.drawCalls},
                              {"triangles", statistics.triangles},
                              {"framebufferPairs", statistics.framebufferPairs},
                              {"rdramSynchronizations", statistics.rdramSynchronizations}};
        EXPECT_EQ(counted, expected["stats"]);
        EXPECT_EQ(fresh.viewFramebufferAddress, expected["address"].get<uint32_t>());

        // A second frame gives the same colours.
        const json first = colorsOf(workload);
        // This pass starts from the colours the first one left instead of the fixture's previous
        // colour. The hovered call keeps what it had, so it stays the same as well.
        fresh.colorDrawCalls(workload);
        EXPECT_EQ(colorsOf(workload), first);
    }
}

// The packed constants against their float colours.
TEST_F(DebuggerTest, TheColourConstantsArePackedRGBA8) {
    // Red is the top byte and alpha the lowest: 0xFF00FF7F is red 255, green 0, blue 255, alpha
    // 127. The colours share that alpha of about one half.
    EXPECT_EQ(HoverHighlightColor, 0xFF00FF7Fu);
    // The sampler colours differ in the channel that holds 0xBF, about 0.75, against 0x40, about
    // 0.25: green for all native, blue for some, red for none.
    EXPECT_EQ(NativeSamplerAllColor, 0x40BF407Fu);
    EXPECT_EQ(NativeSamplerAnyColor, 0x4040BF7Fu);
    EXPECT_EQ(NativeSamplerNoneColor, 0xBF40407Fu);
    EXPECT_EQ(NativeSamplerIgnoredColor, 0x4040407Fu);
    // The same grey as for calls without tiles, so the colour alone doesn't tell which of the two
    // views painted a call.
    EXPECT_EQ(MatrixGroupIgnoredColor, 0x4040407Fu);
}

// ---------------------------------------------------------------------------
// Picking.

// A workload of random triangles in all four projection types (some with
// depths outside 0-1, some with w other than 1) and overlapping rectangles.
json randomPickFixture(std::mt19937& random, int points) {
    // Wider than the 320 by 240 area the points come from, so triangles also cross its borders.
    // For y the value is scaled by 0.75, giving -15 to 255.
    std::uniform_real_distribution<float> coordinate(-20.0f, 340.0f);
    std::uniform_real_distribution<float> depth(-0.3f, 1.3f);
    std::uniform_real_distribution<float> w(0.5f, 2.0f);
    std::uniform_int_distribution<int> triangles(1, 4);
    // In quarters of a pixel: -40 to 1300 is pixel -10 to 325.
    std::uniform_int_distribution<int> rect(-40, 1300);
    std::uniform_int_distribution<int> chance(0, 3);
    json fixture = {{"pairs", json::array()},
                    {"screen", json::array()},
                    {"faces", json::array()},
                    {"tri", json::array()},
                    {"points", json::array()}};
    // Running totals over the whole workload. They don't restart with a call or a pair, because
    // the calls address shared arrays.
    uint32_t vertices = 0;
    uint32_t triVertices = 0;
    for (int j = 0; j < 2; j++) {
        json pair = {{"projections", json::array()}};
        // 1 is perspective, 2 orthographic, 3 rectangle and 4 triangle. Rectangles come twice,
        // before and after other types, so their depths interleave with those of the triangles.
        // Five projections of six calls in two pairs make 60 calls, 24 of them rectangles.
        for (uint32_t type : {1u, 3u, 2u, 4u, 3u}) {
            json projection = {{"type", type}, {"calls", json::array()}};
            for (int c = 0; c < 6; c++) {
                json call;
                if (type == 3) {
                    // The declarators of one statement are evaluated in order, so the random
                    // numbers go to x0, x1, y0 and y1 in that sequence on every compiler.
                    int x0 = rect(random), x1 = rect(random), y0 = rect(random), y1 = rect(random);
                    // One time in four the unsorted ends are swapped instead of sorted. About half
                    // of those swaps leave x0 above x1, so roughly one rectangle in eight is
                    // inverted.
                    if (chance(random) == 0) {
                        std::swap(x0, x1); // Some null rectangles.
                    } else {
                        if (x0 > x1)
                            std::swap(x0, x1);
                    }
                    if (y0 > y1)
                        std::swap(y0, y1);
                    call["rect"] = {x0, y0, x1, y1};
                    projection["calls"].push_back(call);
                    continue;
                }
                const int count = triangles(random);
                call["tri"] = count;
                // Taken before the call's vertices are added, so it is the position of its first
                // one. Both starts are stored with the call; the branch below decides which array
                // its vertices really go to.
                call["faceStart"] = fixture["faces"].size();
                call["triStart"] = triVertices;
                for (int t = 0; t < count * 3; t++) {
                    const float x = coordinate(random), y = coordinate(random) * 0.75f, z = depth(random);
                    // Perspective and orthographic calls reach their vertices through face indices
                    // into the screen positions, with w fixed at 1. Triangle projections store
                    // their vertices directly and may have another w.
                    if (type == 1 || type == 2) {
                        fixture["screen"].push_back({x, y, z, 1.0f});
                        // No vertex is shared: entry n of the faces is vertex n.
                        fixture["faces"].push_back(vertices++);
                    } else {
                        // All four components are scaled together, so the division by w gives the
                        // same point back: x = 30 with w = 2 is stored as 60, and 60 / 2 is 30.
                        // Code that forgot the division would pick at the wrong place.
                        const float scale = (chance(random) == 0) ? w(random) : 1.0f;
                        fixture["tri"].push_back({x * scale, y * scale, z * scale, scale});
                        triVertices++;
                    }
                }
                projection["calls"].push_back(call);
            }
            pair["projections"].push_back(projection);
        }
        fixture["pairs"].push_back(pair);
    }
    std::uniform_real_distribution<float> px(0.0f, 320.0f);
    std::uniform_real_distribution<float> py(0.0f, 240.0f);
    for (int i = 0; i < points; i++) {
        // Inside braces the elements are evaluated from left to right, so x is drawn before y.
        fixture["points"].push_back({px(random), py(random)});
    }
    return fixture;
}

// The popup list against the model's, entries of equal depth compared as
// sets.
void expectList(const std::vector<CallIndices>& list, const json& expected, const std::string& where) {
    // A fatal check, because the loop below uses positions of the expected list to index the other
    // one.
    ASSERT_EQ(list.size(), expected.size()) << where;
    size_t i = 0;
    while (i < expected.size()) {
        size_t end = i + 1;
        // Walks to the end of a run of equal depths; the list must be ordered by depth for such
        // entries to be neighbours. Depths 0.2, 0.4, 0.4, 0.7 give the runs 0, 1 to 2, and 3. An
        // exact comparison is enough, since both values come from the model.
        while (end < expected.size() && expected[end][0] == expected[i][0]) {
            end++;
        }
        std::set<std::vector<uint32_t>> want;
        std::set<std::vector<uint32_t>> got;
        for (size_t e = i; e < end; e++) {
            want.insert(expected[e][1].get<std::vector<uint32_t>>());
            // CallIndices carries no depth, so the debugger's list is cut at the places where the
            // model's depths change.
            got.insert({list[e].framebufferPairIndex, list[e].projectionIndex, list[e].callIndex});
        }
        EXPECT_EQ(got, want) << where << " entries " << i << " to " << end;
        i = end;
    }
}

// One random workload, many points: the model runs once and answers with one list per point, or
// null where nothing is hit. Each point is then picked in a Dear ImGui frame of its own.
TEST_F(DebuggerTest, RightClickListsWhatTheModelPicks) {
    // The fixed seed repeats the same engine output at each run, so a failing point can be found
    // again.
    std::mt19937 random(20261216);
    const json fixture = randomPickFixture(random, 10000);
    build(workload, fixture);
    const json expected = model("pick", fixture)["lists"];
    ASSERT_EQ(expected.size(), 10000u);
    size_t picked = 0;
    size_t layered = 0;
    for (size_t i = 0; i < expected.size(); i++) {
        const interop::float2 point = {fixture["points"][i][0], fixture["points"][i][1]};
        // A sentinel list that only a pick replaces.
        debugger.popupCalls = {{7, 7, 7}};
        ImGui::NewFrame();
        // A popup opened for an earlier point would still count as open, and IsPopupOpen() below
        // would no longer speak for this point.
        if (!ImGui::GetCurrentContext()->OpenPopupStack.empty()) {
            ImGui::ClosePopupToLevel(0, false);
        }
        debugger.rightClick(workload, point);
        // Asked before Render() and, like the pick, outside any window: a popup's id depends on
        // the id stack it is opened in, so both calls must be made from the same place.
        const bool opened = ImGui::IsPopupOpen("##popupCallindices");
        ImGui::Render();
        const std::string where = "point " + std::to_string(point.x) + ", " + std::to_string(point.y);
        // Nothing under the point: the sentinel list has to remain and no popup may open.
        if (expected[i].is_null()) {
            EXPECT_EQ(debugger.popupCalls.size(), 1u) << where;
            EXPECT_FALSE(opened) << where;
            continue;
        }
        picked++;
        layered += (expected[i].size() > 1) ? 1 : 0;
        EXPECT_TRUE(opened) << where;
        expectList(debugger.popupCalls, expected[i], where);
        // Stops at the first point that differs, instead of reporting what may be the same mistake
        // for thousands of points.
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    // The fixture exercises what it should.
    EXPECT_GT(picked, 5000u);
    // At least two calls must lie under more than a fifth of the points, or the order of the lists
    // would hardly be tested. Bounds are used because the standard leaves the output of the
    // distributions to the library, so the exact counts can differ between platforms.
    EXPECT_GT(layered, 2000u);
}

// Small cases with numbers that can be checked by hand. The triangle of the last projection has w
// = 2, so after the division it covers the same corners as the others, (0, 0), (100, 0) and (0,
// 100), at depth 0.45.
TEST_F(DebuggerTest, PickingNamedCases) {
    // Two triangles of one call under the point (the first one deeper), a
    // triangle behind the far plane, two overlapping rectangles.
    const json fixture = json::parse(R"({
        "pairs": [{"projections": [
            {"type": 1, "calls": [{"tri": 2, "faceStart": 0}, {"tri": 1, "faceStart": 6}]},
            {"type": 3, "calls": [{"rect": [0, 0, 400, 400]}, {"rect": [200, 200, 400, 400]}]},
            {"type": 4, "calls": [{"tri": 1, "triStart": 0}]}]}],
        "screen": [[0, 0, 0.7, 1], [100, 0, 0.7, 1], [0, 100, 0.7, 1],
                   [0, 0, 0.2, 1], [100, 0, 0.2, 1], [0, 100, 0.2, 1],
                   [0, 0, 1.5, 1], [100, 0, 1.5, 1], [0, 100, 1.5, 1]],
        "faces": [0, 1, 2, 3, 4, 5, 6, 7, 8],
        "tri": [[0, 0, 0.9, 2], [200, 0, 0.9, 2], [0, 200, 0.9, 2]]})");
    build(workload, fixture);
    struct Case {
        const char* label;
        interop::float2 point;
        // The expected list, nearest call first. Empty means that nothing is hit.
        std::vector<CallIndices> list;
    };
    // A rectangle's depth is 1 - i/5, with i its number among the workload's five calls, counted
    // from 0: the rectangles are calls 2 and 3. So (10, 10) lists depths 0.45, 0.6 and 0.7, and
    // (50, 50) lists 0.4, 0.45, 0.6 and 0.7. At (60, 60) the sum u + v is 1.2, outside the
    // triangles, and 0.4 and 0.6 remain.
    const std::vector<Case> cases = {
        // Depths: rectangles 1 - 2/5 and 1 - 3/5, the call at its first
        // triangle's 0.7 (its second lies at 0.2), the triangle 0.45
        // (divided by w); the third call lies behind the far plane.
        {"two triangles of a call listed once, at the first one's depth",
         {10.0f, 10.0f},
         {{0, 2, 0}, {0, 1, 0}, {0, 0, 0}}},
        {"on an edge: u + v = 1", {50.0f, 50.0f}, {{0, 1, 1}, {0, 2, 0}, {0, 1, 0}, {0, 0, 0}}},
        {"the later rectangle first", {60.0f, 60.0f}, {{0, 1, 1}, {0, 1, 0}}},
        {"a rectangle's inclusive corner (100, 100) = (400, 400) / 4", {100.0f, 100.0f}, {{0, 1, 1}, {0, 1, 0}}},
        {"rounded half away from zero to 401: outside", {100.125f, 20.0f}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // No checkPopup() runs between here and the comparison, so the list is exactly what the
        // pick left, or this sentinel.
        debugger.popupCalls = {{5, 5, 5}};
        ImGui::NewFrame();
        debugger.rightClick(workload, c.point);
        ImGui::Render();
        if (c.list.empty()) {
            EXPECT_EQ(debugger.popupCalls, (std::vector<CallIndices>{{5, 5, 5}})) << "the previous list stays";
        } else {
            EXPECT_EQ(debugger.popupCalls, c.list);
        }
    }
}

// The order compares the pair first, then the projection, then the call, so a smaller pair wins
// whatever follows it. Equal indices are not less than each other, which sorting and ordered
// containers require.
TEST_F(DebuggerTest, CallIndicesOrderAndNames) {
    EXPECT_TRUE((CallIndices{0, 5, 9} < CallIndices{1, 0, 0}));
    EXPECT_TRUE((CallIndices{1, 0, 9} < CallIndices{1, 1, 0}));
    EXPECT_TRUE((CallIndices{1, 1, 0} < CallIndices{1, 1, 1}));
    EXPECT_FALSE((CallIndices{1, 1, 1} < CallIndices{1, 1, 1}));
    EXPECT_FALSE((CallIndices{2, 0, 0} < CallIndices{1, 9, 9}));
    build(workload, json::parse(R"({"pairs": [{"projections": [{"type": 0, "calls": []}, {"type": 2, "calls": []},
        {"type": 9, "calls": []}]}]})"));
    // The workload has one pair, yet index 12 gets a name: the pair's name is made from the index
    // alone. A projection's name also needs its type, so there the projection must exist.
    EXPECT_EQ(DebuggerInspector::framebufferPairName(workload, 12), "Framebuffers #12");
    EXPECT_EQ(DebuggerInspector::projectionName(workload, 0, 0), "Unknown #0");
    EXPECT_EQ(DebuggerInspector::projectionName(workload, 0, 1), "Orthographic #1");
    // Type 9 is outside the known types and shares the name of type 0.
    EXPECT_EQ(DebuggerInspector::projectionName(workload, 0, 2), "Unknown #2");
}

// ---------------------------------------------------------------------------
// The tab as text.

TEST_F(DebuggerTextTest, AWorkloadWithNothingShowsOnlyTheVISection) {
    // Sections without content draw no header. The VI section remains because its registers come
    // from the fixture's VI and not from the workload; its header is closed here and logs one
    // line.
    build(workload, json::parse(R"({"pairs": []})"));
    frame();
    EXPECT_EQ(frame(), controlsText(0, 0, 0, 0) + "### VI ###\n");
}

TEST_F(DebuggerTextTest, TheOverviewSections) {
    build(workload, json::parse(R"({"pairs": [{"projections": [{"type": 3, "calls": [{}, {}, {}]}]}]})"));
    // From the lowest bit of 0x13B1E: type 2 in two bits, then gamma dither, gamma and divot set,
    // three clear bits, anti-aliasing 3 in bits 8 and 9, a clear bit, diagnostics in bit 11, pixel
    // advance 3 in bits 12 to 15 and the dither filter in bit 16. The section has no name for
    // anti-aliasing mode 3 and prints "Unknown".
    vi.status = 0x13B1E; // 16-bit, gamma dither, gamma, divot, anti-aliasing 3, diagnostics, advance 3, dither filter
    vi.origin = 0x100400;
    vi.width = 320;
    vi.vIntr = 2;
    vi.vCurrent = 17;
    // The low byte 0x39 is the H sync width 57, the next one, 0x22, the colour width 34, the four
    // bits above them the V sync width 5, and 0x3E the colour start 62. vBurst below is split in
    // the same way.
    vi.burst = 0x03E52239;
    vi.vSync = 525;
    // The low 12 bits, 0xC15, are the sync value 3093; the bits from 16 up, 0x15, are the leap
    // pattern 21.
    vi.hSync = 0x150C15;
    // Two values in the upper and lower halves: 0xC1C is leap A, 3100, and 0xC12 is leap B, 3090.
    // The start registers below put the start in the upper half and the end in the lower.
    vi.leap = 0x0C1C0C12;
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.vBurst = 0x000E0204;
    // The scale is shown as a reciprocal: the low half 0x200 is 512, and 1024 / 512 gives 2. The
    // offset in the upper half is a plain fraction: 0x100 is 256, and 256 / 1024 gives 0.25.
    vi.xScale = 0x01000200;
    vi.yScale = 0x00000400;
    CommandWarning first;
    first.message = "Load outside TMEM";
    CommandWarning second;
    second.message = "Call without tiles";
    // The kind of index doesn't show in the section: both warnings are logged as their message
    // alone.
    second.indexType = CommandWarning::IndexType::DrawCall;
    workload.commandWarnings = {first, second};
    // Pair, projection, first call, number of calls and hash: calls 0 and 1 belong to the first
    // command, call 2 to the second.
    workload.spriteCommands = {{0, 0, 0, 2, 5}, {0, 0, 2, 1, 6}};
    workload.drawData.rspFogs = {{2.5f, -1.0f}};
    interop::RSPLight light;
    light.posDir = {1.0f, 2.0f, 3.0f};
    light.col = {0.5f, 0.25f, 0.125f};
    light.colc = {1.0f, 0.0f, 0.0f};
    light.kc = 1;
    light.kl = 2;
    light.kq = 3;
    workload.drawData.rspLights = {light};
    workload.drawData.rspLookAts = {{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}}};
    // Two words per change. The lowest bit of the first word chooses Z or XY and the rest is the
    // index: 7 is 2 * 3 + 1, so Z of #3 with value 99; 4 is 2 * 2, so XY of #2 with value 5.
    workload.drawData.modifyPositions = {7, 99, 4, 5};
    // The tree stays closed, so the pair adds just its header line at the end of the text.
    openHeaders(true, false);

    const std::string expected = controlsText(3, 0, 1, 1) +
                                 "### VI ###\n"
                                 "Status:\n"
                                 "Type: 16_BIT\n"
                                 "Gamma Dither Enable: 1\n"
                                 "Gamma Correction Enable: 1\n"
                                 "Divot Enable: 1\n"
                                 "V Bus Clock Enable: 0\n"
                                 "Serrate: 0\n"
                                 "Test Mode: 0\n"
                                 "Anti-Aliasing Mode: Unknown\n"
                                 "Reserved: 0\n"
                                 "Diagnostics: 1\n"
                                 "Pixel Advance: 3\n"
                                 "Dither Filter: 1\n"
                                 "Origin: 1049600 / 0x100400\n"
                                 "Width: 320\n"
                                 "Intr: 2\n"
                                 "V Current Line: 17\n"
                                 "Burst:\n"
                                 "H Sync Width: 57\n"
                                 "Color Width: 34\n"
                                 "V Sync Width: 5\n"
                                 "Color Start: 62\n"
                                 "V Sync: 525\n"
                                 "H Sync:\n"
                                 "H Sync: 3093\n"
                                 "Leap: 21\n"
                                 "Leap:\n"
                                 "Leap A: 3100\n"
                                 "Leap B: 3090\n"
                                 "H Region:\n"
                                 "H Start: 108\n"
                                 "H End: 748\n"
                                 "V Region:\n"
                                 "V Start: 37\n"
                                 "V End: 511\n"
                                 "V Burst:\n"
                                 "H Sync Width: 4\n"
                                 "Color Width: 2\n"
                                 "V Sync Width: 14\n"
                                 "Color Start: 0\n"
                                 "X Transform:\n"
                                 "X Scale: 2.000000\n"
                                 "X Offset: 0.250000\n"
                                 "Y Transform:\n"
                                 "Y Scale: 1.000000\n"
                                 "Y Offset: 0.000000\n"
                                 "### Warnings ###\n"
                                 "Load outside TMEM\n"
                                 "Call without tiles\n"
                                 "### S2D Commands ###\n"
                                 "### Command #0 ###\n"
                                 "Hash: 0x0000000000000005 [ Replace ] [ Copy hash ]\n"
                                 "### Command #1 ###\n"
                                 "Hash: 0x0000000000000006 [ Replace ] [ Copy hash ]\n"
                                 "### Fog ###\n"
                                 "Fog #0: Mul 2.500000 Offset -1.000000\n"
                                 "### Lights ###\n"
                                 "Light #0: DirPos 1.000000 2.000000 3.000000 COL 0.500000 0.250000 0.125000 "
                                 "COLC 1.000000 0.000000 0.000000 KC 1 KL 2 KQ 3\n"
                                 "### LookAt ###\n"
                                 "LookAt #0: X 1.000000 0.000000 0.000000 Y 0.000000 1.000000 0.000000\n"
                                 "### Modify ###\n"
                                 "Modify Z #3: 99 (Raw value)\n"
                                 "Modify XY #2: 5 (Raw value)\n"
                                 "### Framebuffers #0 ###\n";
    EXPECT_EQ(frame(), expected);
}

// Pair 0 with a perspective projection (its viewport block) and a
// rectangle projection; pair 1 with both lists of framebuffer operations
// and an empty triangle projection.
void buildTreeWorkload(Workload& workload) {
    // "transform" 1 makes the perspective projection use entry 1 of the view, projection and
    // viewport lists filled below. Entry 0 of those lists is a default, so a lookup that ignored
    // the index would show in the text.
    build(workload, json::parse(R"({"pairs": [
        {"projections": [{"type": 1, "transform": 1, "calls": [{"tri": 12}]},
                         {"type": 3, "calls": [{"tri": 2}, {"tri": 2}]}]},
        {"projections": [{"type": 4, "calls": []}]}]})"));
    FramebufferPair& pair = workload.fbPairs[0];
    pair.displayListAddress = 0x80001234;
    pair.displayListCounter = 42;
    // A value without a text of its own, to get the fallback sentence.
    pair.flushReason = FramebufferPair::FlushReason(7);
    pair.colorAddress = 0x1000;
    // Format 1 has no name in the tree, which then prints the number as well: "Unknown (1)". Size
    // 2 is printed as 16 bits.
    pair.colorFmt = 1;
    pair.colorSiz = 2;
    pair.colorWidth = 320;
    pair.depthAddress = 0x2000;
    pair.depthRead = true;
    pair.drawColorArea = FixedRect(0, 0, 1280, 960);
    pair.drawDepthArea = FixedRect(4, 8, 12, 16);
    pair.projections[0].scissorUnion = FixedRect(0, 0, 1280, 960);
    pair.projections[1].scissorUnion = FixedRect(8, 8, 400, 400);

    // This pair's draw areas and its projection's scissor stay at the default, which the tree
    // prints as the inverted range from 2147483647 to -2147483648.
    FramebufferPair& second = workload.fbPairs[1];
    second.flushReason = FramebufferPair::FlushReason::ProcessedAll;
    second.colorAddress = 0x3000;
    second.colorSiz = 3;
    second.colorWidth = 64;
    second.syncRequired = true;
    FramebufferOperation write;
    write.type = FramebufferOperation::Type::WriteChanges;
    write.writeChanges = {0x4000, 9};
    FramebufferOperation copy;
    copy.type = FramebufferOperation::Type::TileCopy;
    copy.tileCopy.address = 0x5000;
    copy.tileCopy.tileCopyId = 11;
    // Resets the tile first, so that the fields not assigned below, such as the pixel format the
    // tree prints, have a known value.
    copy.tileCopy.tile = {};
    copy.tileCopy.tile.address = 0x6000;
    copy.tileCopy.tile.siz = 2;
    copy.tileCopy.tile.left = 1;
    copy.tileCopy.tile.top = 2;
    copy.tileCopy.tile.right = 3;
    copy.tileCopy.tile.bottom = 4;
    FramebufferOperation reinterpret;
    reinterpret.type = FramebufferOperation::Type::TileReinterpret;
    // The values are positional: source tile, size and format, destination tile, size and format,
    // the two UL scale flags, texel shift, texel mask and TLUT hash. The closing 0 is not printed.
    // Reordering the struct's members would silently change what these numbers mean.
    reinterpret.tileReinterpret = {11, 2, 0, 12, 1, 4, true, false, {1, 2}, {0xF, 0x1F}, 0xABC, 0};
    FramebufferOperation unknown;
    // A type without a name: the tree prints "Unknown" and no details below it.
    unknown.type = FramebufferOperation::Type(9);
    // The two lists are numbered separately, so the tree shows an operation #0 and #1 under both
    // the start and the end heading.
    second.framebufferOperations = {write, copy};
    second.postFramebufferOperations = {reinterpret, unknown};

    DrawData& drawData = workload.drawData;
    // With scale 160, translation 160 and ratios -2 and 2, x runs from 160 - 320 = -160 to 160 +
    // 320 = 480, printed in quarters of a pixel as -640 and 1920. The y scale is negative, but the
    // printed rectangle is still ordered: 120 - 240 = -120 gives -480 and 120 + 240 = 360 gives
    // 1440.
    drawData.rspViewports = {{}, {{160.0f, -120.0f, 511.0f}, {160.0f, 120.0f, 511.0f}}};
    // Four ratios per entry, so those of entry 1 start at position 4.
    drawData.viewportClipRatios = {0, 0, 0, 0, -2, -2, 2, 2};
    // Transform 1 uses group 2, so the group can't be found with the transform's own index.
    drawData.viewProjTransformGroupIndices = {0, 2};
    TransformGroup group;
    group.id = 0x12345678;
    // The modes cycle through 1, 2 and 0, so two neighbouring fields printed in the wrong order
    // would change the text.
    group.positionMode = 1;
    group.rotationMode = 2;
    group.scaleMode = 0;
    group.skewMode = 1;
    group.perspectiveMode = 2;
    group.vertexMode = 0;
    group.texcoordMode = 1;
    group.tileMode = 2;
    group.lookAtMode = 0;
    group.orderingMode = 1;
    group.aspectMode = 2;
    group.editable = 1;
    drawData.transformGroups = {TransformGroup(), TransformGroup(), group};
    interop::float4x4 view;
    interop::float4x4 merged;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            // Counts from 1 to 16 along the rows: row 1, column 0 is 5. A transposed print would
            // put 2 there.
            view[r][c] = float(4 * r + c + 1);
            // Deliberately not the product of the view and projection matrices, so the text shows
            // that the merged matrix is read from its own list.
            merged[r][c] = 0.5f;
        }
    }
    drawData.viewTransforms = {interop::float4x4(), view};
    interop::float4x4 projection;
    for (int i = 0; i < 4; i++) {
        // Sets the diagonal alone. The zeros expected in the other places come from the matrix
        // type's default.
        projection[i][i] = 2.0f;
    }
    drawData.projTransforms = {interop::float4x4(), projection};
    drawData.viewProjTransforms = {interop::float4x4(), merged};
}

// The statistics are 3 calls and 12 + 2 + 2 = 16 triangles in 2 pairs. The viewport, matrix group
// and matrices appear under the perspective projection; the rectangle and triangle projections
// print their scissor and nothing more.
TEST_F(DebuggerTextTest, TheTreeWithEveryNodeOpen) {
    buildTreeWorkload(workload);
    openHeaders(false, true);
    const std::string expected =
        controlsText(3, 16, 2, 1) +
        "### VI ###\n"
        "### Framebuffers #0 ###\n"
        "Display List Address: 0x80001234\n"
        "Display List Counter: 42\n"
        "Flush Reason: No valid reason provided.\n"
        "Color:\n"
        "Address: 4096 / 0x1000\n"
        "Color format: Unknown (1)\n"
        "Pixel size: G_IM_SIZ_16b\n"
        "Width: 320\n"
        "Depth:\n"
        "Address: 8192 / 0x2000\n"
        "Read: 1\n"
        "Write: 0\n"
        "Draw Color Area: 0 0 1280 960\n"
        "Draw Depth Area: 4 8 12 16\n"
        "### Perspective #0 ###\n"
        "Scissor: 0 0 1280 960\n"
        "Viewport Scale: 160.000000 -120.000000 511.000000\n"
        "Viewport Translate: 160.000000 120.000000 511.000000\n"
        "Viewport Clip Ratios: -2 -2 2 2\n"
        "Viewport Rect: -640 -480 1920 1440\n"
        "Matrix group:\n"
        "0x12345678 (POS 1 ROT 2 SCA 0 SKEW 1 PERSP 2 VERT 0 TC 1 TILE 2 LOOKAT 0 ORDER 1 ASPECT 2 EDIT 1)\n"
        "View (estimate):\n"
        "1.000000 2.000000 3.000000 4.000000\n"
        "5.000000 6.000000 7.000000 8.000000\n"
        "9.000000 10.000000 11.000000 12.000000\n"
        "13.000000 14.000000 15.000000 16.000000\n"
        "Projection (estimate):\n"
        "2.000000 0.000000 0.000000 0.000000\n"
        "0.000000 2.000000 0.000000 0.000000\n"
        "0.000000 0.000000 2.000000 0.000000\n"
        "0.000000 0.000000 0.000000 2.000000\n"
        "Merged projection (RSP):\n"
        "0.500000 0.500000 0.500000 0.500000\n"
        "0.500000 0.500000 0.500000 0.500000\n"
        "0.500000 0.500000 0.500000 0.500000\n"
        "0.500000 0.500000 0.500000 0.500000\n"
        "### Call #0 ###\n"
        "### Rectangle #1 ###\n"
        "Scissor: 8 8 400 400\n"
        "### Call #0 ###\n"
        "### Call #1 ###\n"
        "### Framebuffers #1 ###\n"
        "Display List Address: 0x00000000\n"
        "Display List Counter: 0\n"
        "Flush Reason: All display lists were processed.\n"
        "Color:\n"
        "Address: 12288 / 0x3000\n"
        "Color format: G_IM_FMT_RGBA\n"
        "Pixel size: G_IM_SIZ_32b\n"
        "Width: 64\n"
        "Depth:\n"
        "Address: 0 / 0x0\n"
        "Read: 0\n"
        "Write: 0\n"
        "Draw Color Area: 2147483647 2147483647 -2147483648 -2147483648\n"
        "Draw Depth Area: 2147483647 2147483647 -2147483648 -2147483648\n"
        "> Framebuffer Operations(Start)\n"
        "    > Operation #0 WriteChanges\n"
        "        Address: 0x00004000\n"
        "        Tile ID: 9\n"
        "    > Operation #1 CreateTileCopy\n"
        "        Address (Operation): 0x00005000\n"
        "        Tile ID: 11\n"
        "        Address (Tile): 0x00006000\n"
        "        Left: 1\n"
        "        Top: 2\n"
        "        Right: 3\n"
        "        Bottom: 4\n"
        "        Pixel Size: G_IM_SIZ_16b\n"
        "        Pixel Format: G_IM_FMT_RGBA\n"
        "> Framebuffer Operations(End)\n"
        "    > Operation #0 ReinterpretTile\n"
        "        Source Tile ID: 11\n"
        "        Source Pixel Size: G_IM_SIZ_16b\n"
        "        Source Pixel Format: G_IM_FMT_RGBA\n"
        "        Destination Tile ID: 12\n"
        "        Destination Pixel Size: G_IM_SIZ_8b\n"
        "        Destination Pixel Format: G_IM_FMT_I\n"
        "        UL Scale S: 1\n"
        "        UL Scale T: 0\n"
        "        Texel Shift: 1 2\n"
        "        Texel Mask: 0xF 0x1F\n"
        "        TLUT Hash: 0x0000000000000abc\n"
        "    > Operation #1 Unknown\n"
        "### Triangle #0 ###\n"
        "Scissor: 2147483647 2147483647 -2147483648 -2147483648\n";
    EXPECT_EQ(frame(), expected);
}

TEST_F(DebuggerTextTest, FlushReasonTexts) {
    // Indexed by the reason's number. 0 has the fallback text, 1 to 5 have their own, and 6 and 7
    // lie past the known values and get the fallback again.
    const char* const texts[] = {"No valid reason provided.",
                                 "The next framebuffer pair samples from this color image.",
                                 "The next framebuffer pair samples from this depth image.",
                                 "The color image was changed.",
                                 "The depth image was changed.",
                                 "All display lists were processed.",
                                 "No valid reason provided.",
                                 "No valid reason provided."};
    build(workload, json::parse(R"({"pairs": [{"projections": []}]})"));
    // Opening once is enough: the headers' ids come from indices and names, which the reason
    // doesn't change, so they stay open through the loop.
    openHeaders(false, true);
    for (uint32_t reason = 0; reason < 8; reason++) {
        SCOPED_TRACE(reason);
        workload.fbPairs[0].flushReason = FramebufferPair::FlushReason(reason);
        const std::string expected = controlsText(0, 0, 1, 1) +
                                     "### VI ###\n### Framebuffers #0 ###\n"
                                     "Display List Address: 0x00000000\n"
                                     "Display List Counter: 0\n"
                                     "Flush Reason: " +
                                     std::string(texts[reason]) +
                                     "\n"
                                     "Color:\n"
                                     "Address: 0 / 0x0\n"
                                     "Color format: G_IM_FMT_RGBA\n"
                                     "Pixel size: G_IM_SIZ_4b\n"
                                     "Width: 0\n"
                                     "Depth:\n"
                                     "Address: 0 / 0x0\n"
                                     "Read: 0\n"
                                     "Write: 0\n"
                                     "Draw Color Area: 2147483647 2147483647 -2147483648 -2147483648\n"
                                     "Draw Depth Area: 2147483647 2147483647 -2147483648 -2147483648\n";
        EXPECT_EQ(frame(), expected);
    }
}

// ---------------------------------------------------------------------------
// Frames driven as a developer drives them.

class DebuggerFrameTest : public DebuggerTextTest {
protected:
    // The helpers look the region up at each call and read its id, so a frame must have drawn the
    // tab before they are used.
    ImGuiID regionId(const std::string& label) { return ImHashStr(label.c_str(), 0, region()->ID); }
    ImGuiID pairId(uint32_t j) { return withIndex(int(j), region()->ID); }
    // The label is hashed on top of the id of the pair's index, as in openHeaders().
    ImGuiID pairHeader(uint32_t j) {
        return ImHashStr(DebuggerInspector::framebufferPairName(workload, j).c_str(), 0, pairId(j));
    }
    ImGuiID projectionHeader(uint32_t j, uint32_t k) {
        return ImHashStr(DebuggerInspector::projectionName(workload, j, k).c_str(), 0, withIndex(int(k), pairId(j)));
    }
    // The chain is region, pair index, projection index, call index and then the label. The index
    // ids keep the calls named "Call #0" of different projections apart.
    ImGuiID callHeader(uint32_t j, uint32_t k, uint32_t l) {
        return ImHashStr(("Call #" + std::to_string(l)).c_str(), 0, withIndex(int(l), withIndex(int(k), pairId(j))));
    }
    // A header whose state was never stored reads as 0, that is, closed.
    bool isOpen(ImGuiID id) { return region()->StateStorage.GetInt(id, 0) != 0; }
    // Takes effect at the next frame, when the header reads its state from the storage.
    void setOpen(ImGuiID id, bool open) { region()->StateStorage.SetInt(id, open ? 1 : 0); }
    // Finds the item down the region's left side.
    std::optional<ImVec2> find(ImGuiID id) { return driver.findInColumn(id, region()->Name, 80.0f); }
    uint32_t colorOf(uint32_t j, uint32_t k, uint32_t l) {
        return workload.fbPairs[j].projections[k].gameCalls[l].highlightColor;
    }
    // Three pairs of two projections of `calls` calls each.
    void buildGrid(int calls = 6) {
        json pairs = json::array();
        for (int j = 0; j < 3; j++) {
            json projections = json::array();
            for (uint32_t type : {3u, 4u}) {
                // The parentheses matter: json(count, value) makes an array of `count` empty
                // objects, while braces would make an array of two elements. The empty calls get
                // the defaults of build(), with no triangles and no rectangle to hit.
                projections.push_back({{"type", type}, {"calls", json(calls, json::object())}});
            }
            pairs.push_back({{"projections", projections}});
        }
        build(workload, {{"pairs", pairs}});
    }
};

TEST_F(DebuggerFrameTest, ASelectionOpensItsPathOnceAndScrollsTheCallToTheTop) {
    // Calls after the selected one, so that it can scroll to the top.
    buildGrid(24);
    // Low enough that the open tree overflows the region; without overflow there would be nothing
    // to scroll.
    windowHeight = 200.0f;
    // Opens everything first, so that the checks below also show that the headers outside the
    // selected path were closed.
    openHeaders(true, true, true);
    debugger.selectedCall = {2, 1, 5};
    // The request makes inspect() act on the selection. The indices alone don't move the tree, as
    // the last part of this test shows.
    debugger.selectionRequested = true;
    frame();
    EXPECT_FALSE(debugger.selectionRequested) << "inspect ends the request";
    for (uint32_t j = 0; j < 3; j++) {
        EXPECT_EQ(isOpen(pairHeader(j)), j == 2) << "pair " << j;
    }
    for (uint32_t k = 0; k < 2; k++) {
        EXPECT_EQ(isOpen(projectionHeader(2, k)), k == 1) << "projection " << k;
    }
    for (uint32_t l = 0; l < 24; l++) {
        EXPECT_EQ(isOpen(callHeader(2, 1, l)), l == 5) << "call " << l;
    }
    // The next frame scrolls: the request, made just before the header,
    // brings the line above it to the region's top, the header right below.
    frame();
    const float x = region()->Pos.x + 80.0f;
    const float top = region()->InnerRect.Min.y;
    const float line = ImGui::GetFrameHeightWithSpacing();
    EXPECT_GT(region()->Scroll.y, 0.0f);
    // The search covers just the first two lines of the region, so the call's header is found
    // there only if the scroll really brought it to the top.
    EXPECT_TRUE(driver.find(callHeader(2, 1, 5), ImVec2(x, top), ImVec2(x, top + 2.0f * line)).has_value());
    // Nothing is forced any more: a pair opened by hand stays open.
    setOpen(pairHeader(0), true);
    frame();
    EXPECT_TRUE(isOpen(pairHeader(0)));
    EXPECT_TRUE(isOpen(callHeader(2, 1, 5)));
}

TEST_F(DebuggerFrameTest, WarningsSelectTheCallTheyConcern) {
    // Call 0 of pair 0 uses load operations 0 to 2 and tiles 0 and 1; call 1 of pair 1 uses load
    // operations 2 to 4 and tile 2. Load operation 2 is therefore in both ranges, 1 in the first
    // alone and 9 in neither.
    build(workload, json::parse(R"({"pairs": [
        {"projections": [{"type": 3, "calls": [{"loadIndex": 0, "loadCount": 3, "tileIndex": 0, "tileCount": 2}]}]},
        {"projections": [{"type": 3, "calls": [{}, {"loadIndex": 2, "loadCount": 3, "tileIndex": 2, "tileCount": 1}]}]}]})"));
    struct Case {
        const char* label;
        CommandWarning::IndexType type;
        uint32_t index;
        // Used for warnings about a draw call, which name it directly. For the other kinds the
        // debugger has to find the call from the index.
        CallIndices call;
        CallIndices expectedCall;
        uint32_t expectedLoad;
        uint32_t expectedTile;
        // Whether the click selects something. If not, the tree must stay as it was, with both
        // pairs open.
        bool requested;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"a load operation in two calls' ranges: the later call", CommandWarning::IndexType::LoadOperation, 2, {},
         {1, 0, 1}, 2, 7, true},
        {"a load operation in the first call's range only", CommandWarning::IndexType::LoadOperation, 1, {},
         {0, 0, 0}, 1, 7, true},
        {"a load operation in no range: nothing changes", CommandWarning::IndexType::LoadOperation, 9, {},
         {0, 0, 4}, 6, 7, false},
        {"a tile", CommandWarning::IndexType::CallTile, 2, {}, {1, 0, 1}, 6, 2, true},
        {"a call: both other selections none", CommandWarning::IndexType::DrawCall, 0, {0, 0, 0}, {0, 0, 0},
         DebuggerInspector::NoSelection, DebuggerInspector::NoSelection, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CommandWarning warning;
        warning.message = "Warning under test";
        warning.indexType = c.type;
        if (c.type == CommandWarning::IndexType::DrawCall) {
            warning.callIndices = {c.call.framebufferPairIndex, c.call.projectionIndex, c.call.callIndex};
        } else {
            warning.loadOperationIndex = c.index;
        }
        CommandWarning other;
        other.message = "Another warning";
        // The tested warning comes second, so its row has index 1, which is part of the id looked
        // up below.
        workload.commandWarnings = {other, warning};
        // Starting values that differ from what a successful click writes: the pair has no call 4,
        // and no case selects load operation 6 or tile 7. A field that still holds its value was
        // left alone: a load warning keeps the tile, a tile warning keeps the load operation.
        debugger.selectedCall = {0, 0, 4};
        debugger.selectedLoadOperation = 6;
        debugger.selectedTile = 7;
        // Repeated for each case, because a selection in the previous one closed the pair it
        // didn't need.
        openHeaders(true, true);
        ASSERT_TRUE(isOpen(pairHeader(0)) && isOpen(pairHeader(1)));
        const std::optional<ImVec2> row = find(ImHashStr(warning.message.c_str(), 0, withIndex(1, region()->ID)));
        ASSERT_TRUE(row.has_value());
        // The click's frame: the tree below the sections follows at once.
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = *row;
        io.MouseDown[0] = true;
        frame();
        // The press and the release need a frame each, since Dear ImGui finds clicks by comparing
        // the button with the frame before.
        io.MouseDown[0] = false;
        frame();
        EXPECT_EQ(debugger.selectedCall, c.expectedCall);
        EXPECT_EQ(debugger.selectedLoadOperation, c.expectedLoad);
        EXPECT_EQ(debugger.selectedTile, c.expectedTile);
        EXPECT_FALSE(debugger.selectionRequested);
        // After a selection just the pair of the selected call is open; without one both are.
        EXPECT_EQ(isOpen(pairHeader(0)), !c.requested || c.expectedCall.framebufferPairIndex == 0);
        EXPECT_EQ(isOpen(pairHeader(1)), !c.requested || c.expectedCall.framebufferPairIndex == 1);
    }
}

TEST_F(DebuggerFrameTest, HoveredHeadersPaintTheCallsBelowThem) {
    buildGrid();
    // The first command covers calls 1 and 2 of pair 1, projection 0. The second starts at call 4
    // of pair 2, projection 1, and asks for 9 calls, but that projection ends at call 5.
    workload.spriteCommands = {{1, 0, 1, 2, 5}, {2, 1, 4, 9, 6}};
    openHeaders(true, false);
    setOpen(pairHeader(0), true);
    frame();
    // Projection 0 is open and projection 1 stays closed, so the checks below cover the calls of
    // both kinds.
    setOpen(projectionHeader(0, 0), true);
    const ImGuiID pair = pairHeader(0);
    // The search leaves the mouse on the header it finds, and no frame runs before the colours are
    // read, so they are those of the hovered frame.
    const std::optional<ImVec2> header = find(pair);
    ASSERT_TRUE(header.has_value());
    // An open pair paints every call of its projections, open or closed;
    // nothing else is painted.
    for (uint32_t j = 0; j < 3; j++) {
        for (uint32_t k = 0; k < 2; k++) {
            for (uint32_t l = 0; l < 6; l++) {
                EXPECT_EQ(colorOf(j, k, l), (j == 0) ? HoverHighlightColor : 0u) << j << k << l;
            }
        }
    }
    // The open "S2D Commands" header paints the calls of every command (the
    // second one's range cut at its projection's end). Call 0 of projection
    // 0 of pair 0 keeps the colour it had: with no popup entry hovered it is
    // the call the colouring pass leaves alone.
    ASSERT_TRUE(find(regionId("S2D Commands")).has_value());
    for (uint32_t j = 0; j < 3; j++) {
        for (uint32_t k = 0; k < 2; k++) {
            for (uint32_t l = 0; l < 6; l++) {
                const bool painted = (j == 1 && k == 0 && (l == 1 || l == 2)) || (j == 2 && k == 1 && l >= 4) ||
                                     (j == 0 && k == 0 && l == 0);
                EXPECT_EQ(colorOf(j, k, l), painted ? HoverHighlightColor : 0u) << j << k << l;
            }
        }
    }
    // One command's header: its calls alone.
    ASSERT_TRUE(find(ImHashStr("Command #0", 0, withIndex(0, region()->ID))).has_value());
    EXPECT_EQ(colorOf(1, 0, 1), HoverHighlightColor);
    // This call belongs to the other command. It was painted while the section's header was
    // hovered, and the colouring pass of a later frame has cleared it again.
    EXPECT_EQ(colorOf(2, 1, 4), 0u);
}

TEST_F(DebuggerFrameTest, APopupChoiceSelectsTheCallAndBringsItsTreeOpen) {
    buildGrid();
    // Two rectangles over pixels 0 to 100 on both axes, in different pairs, so the point (50, 50)
    // hits both. The other calls have no rectangle and stay out of the list.
    workload.fbPairs[1].projections[0].gameCalls[3].drawCall.rect = FixedRect(0, 0, 400, 400);
    workload.fbPairs[2].projections[0].gameCalls[0].drawCall.rect = FixedRect(0, 0, 400, 400);
    openHeaders(false, false);
    // The pick runs as the frame's hook, because opening a popup needs a frame that has begun.
    frame([&] { debugger.rightClick(workload, {50.0f, 50.0f}); });
    // The call of the later pair comes first, as later rectangles lie nearer.
    ASSERT_EQ(debugger.popupCalls, (std::vector<CallIndices>{{2, 0, 0}, {1, 0, 3}}));
    // An entry that names no call of the shown workload is hidden.
    debugger.popupCalls.push_back({1, 0, 6});
    // The three entries fail at different levels: call 6 of a projection with calls 0 to 5,
    // projection 2 of a pair with two, and pair 3 of a workload with three.
    debugger.popupCalls.push_back({1, 2, 0});
    debugger.popupCalls.push_back({3, 0, 0});
    frame();
    EXPECT_EQ(popupText, "Framebuffers #2 - Rectangle #0 - Call #0\nFramebuffers #1 - Rectangle #0 - Call #3\n");
    EXPECT_FALSE(picked);

    // Hovering an entry paints its call, over the colouring pass.
    ImGuiWindow* popup = ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
    ASSERT_NE(popup, nullptr);
    const ImGuiID entry = ImHashStr("Framebuffers #1 - Rectangle #0 - Call #3", 0, popup->ID);
    const std::optional<ImVec2> at = driver.find(entry, ImVec2(popup->Pos.x + 20.0f, popup->Pos.y),
                                                 ImVec2(popup->Pos.x + 20.0f, popup->Pos.y + popup->Size.y));
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(debugger.popupHoverCall, (CallIndices{1, 0, 3}));
    EXPECT_EQ(colorOf(1, 0, 3), HoverHighlightColor);
    // Call 0 of projection 0 of pair 0 is cleared here, since the hovered entry has taken its
    // place as the call the pass leaves alone.
    EXPECT_EQ(colorOf(0, 0, 0), 0u);

    // The choice: selection made, popup closed, the tree open at the call
    // in the same frame; checkPopup answers true until that frame's inspect.
    debugger.selectedTile = 4;
    ImGuiIO& io = ImGui::GetIO();
    // The mouse is still over the entry from the search above, so the button is all that has to
    // change.
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    EXPECT_TRUE(picked);
    EXPECT_EQ(debugger.selectedCall, (CallIndices{1, 0, 3}));
    // A choice in the popup concerns the call itself, so a tile or load operation selected earlier
    // is dropped.
    EXPECT_EQ(debugger.selectedTile, DebuggerInspector::NoSelection);
    EXPECT_EQ(debugger.selectedLoadOperation, DebuggerInspector::NoSelection);
    EXPECT_FALSE(debugger.selectionRequested);
    EXPECT_TRUE(isOpen(pairHeader(1)));
    EXPECT_TRUE(isOpen(projectionHeader(1, 0)));
    EXPECT_TRUE(isOpen(callHeader(1, 0, 3)));
    // One frame later the popup is closed and checkPopup() answers false again, so a choice is
    // reported once.
    frame();
    EXPECT_FALSE(picked);
    EXPECT_TRUE(ImGui::GetCurrentContext()->OpenPopupStack.empty());
    EXPECT_TRUE(debugger.popupCalls.empty()) << "a closed popup forgets its calls";
}

TEST_F(DebuggerFrameTest, TheViewLimitsFollowTheWorkload) {
    struct Case {
        const char* label;
        const char* pairs;
        int32_t framebuffer;
        int32_t drawCall;
        int32_t expectedFramebuffer;
        int32_t expectedDrawCall;
    };
    // The framebuffer runs from -1 to the number of pairs minus 1, the draw call from -1 to the
    // number of calls. With one pair of two calls, framebuffer 2 becomes 0 while draw call 1
    // stays. With three calls in two pairs, 3 is still inside; with a single call, 9 becomes 1.
    const std::vector<Case> cases = {
        {"no pairs: -1 to -1 and -1 to 0", R"([])", 3, 10, -1, 0},
        {"fewer pairs than the last frame", R"([{"projections": [{"type": 3, "calls": [{}, {}]}]}])", 2, 1, 0, 1},
        {"the slider's top value: every call", R"([{"projections": [{"type": 3, "calls": [{}, {}]}]},
           {"projections": [{"type": 3, "calls": [{}]}]}])",
         1, 3, 1, 3},
        {"above the top value", R"([{"projections": [{"type": 3, "calls": [{}]}]}])", -1, 9, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        build(workload, {{"pairs", json::parse(c.pairs)}});
        debugger.viewFramebuffer = c.framebuffer;
        debugger.viewDrawCall = c.drawCall;
        // Drawing the tab is what applies the limits, so the values set above are out of range
        // until this frame.
        frame();
        EXPECT_EQ(debugger.viewFramebuffer, c.expectedFramebuffer);
        EXPECT_EQ(debugger.viewDrawCall, c.expectedDrawCall);
    }
}

TEST_F(DebuggerFrameTest, F4AndTheButtonPauseAndResume) {
    build(workload, json::parse(R"({"pairs": []})"));
    frame();
    driver.key(SDL_SCANCODE_F4);
    EXPECT_TRUE(debugger.paused);
    // The button's label changes with the state, and its id is the hash of that label, so after
    // the key it must be looked up as "Resume (F4)".
    EXPECT_NE(frame().find("[ Resume (F4) ]"), std::string::npos);
    // A fatal check, because the next line dereferences the result of the same search.
    ASSERT_TRUE(find(regionId("Resume (F4)")).has_value());
    driver.click(*find(regionId("Resume (F4)")));
    EXPECT_FALSE(debugger.paused);
    driver.key(SDL_SCANCODE_F4);
    EXPECT_TRUE(debugger.paused);
}

TEST_F(DebuggerFrameTest, FreeCameraEnabledTakesTheLastPairsFirstPerspectiveProjection) {
    // No pairs: the camera is enabled with its matrices unchanged.
    build(workload, json::parse(R"({"pairs": []})"));
    frame();
    // Marks in the matrix and the near plane that would be lost if enabling the camera without a
    // projection reset them.
    debugger.camera.projMatrix[0][0] = 3.0f;
    debugger.camera.nearPlane = 7.0f;
    const DebuggerCamera before = debugger.camera;
    ASSERT_TRUE(find(regionId("Free Camera Enabled")).has_value());
    driver.click(*find(regionId("Free Camera Enabled")));
    EXPECT_TRUE(debugger.camera.enabled);
    EXPECT_EQ(std::memcmp(debugger.camera.projMatrix, before.projMatrix, sizeof(before.projMatrix)), 0);
    EXPECT_EQ(debugger.camera.nearPlane, 7.0f);

    // Pair 0 and pair 1 have perspective projections (pair 1 two of them,
    // after an orthographic one); pair 2 none. Group g's view moves by g.
    build(workload, json::parse(R"({"pairs": [
        {"projections": [{"type": 1, "transform": 1, "calls": []}]},
        {"projections": [{"type": 2, "transform": 4, "calls": []}, {"type": 1, "transform": 2, "calls": []},
                         {"type": 1, "transform": 3, "calls": []}]},
        {"projections": [{"type": 3, "calls": []}]}]})"));
    DrawData& drawData = workload.drawData;
    // Five entries, because the projections above refer to transforms 1 to 4 by index; entry 0 is
    // used by none of them.
    drawData.viewTransforms.assign(5, interop::float4x4::identity());
    drawData.projTransforms.assign(5, interop::float4x4());
    for (int g = 0; g < 5; g++) {
        drawData.viewTransforms[g][3] = {0.0f, 0.0f, -float(g), 1.0f};
        // A perspective projection (row vectors, depth -1 to 1) of near
        // plane g + 1, far plane 100 (g + 1) and a right angle of view.
        const float n = float(g + 1);
        const float f = 100.0f * n;
        drawData.projTransforms[g][0][0] = 1.0f;
        drawData.projTransforms[g][1][1] = 1.0f;
        // The planes can be read back from these two terms: near = m32 / (m22 - 1) and far = m32 /
        // (m22 + 1). For g = 2, with near 3 and far 300, m22 is about -1.0202 and m32 about
        // -6.0606, giving 3 and 300 again.
        drawData.projTransforms[g][2][2] = (f + n) / (n - f);
        drawData.projTransforms[g][2][3] = -1.0f;
        drawData.projTransforms[g][3][2] = 2.0f * n * f / (n - f);
    }
    // The camera is still enabled from the first part, so this click turns it off and the next one
    // takes the new matrices.
    driver.click(*find(regionId("Free Camera Enabled")));
    EXPECT_FALSE(debugger.camera.enabled) << "turning it off only clears the flag";
    EXPECT_EQ(debugger.camera.nearPlane, 7.0f);
    driver.click(*find(regionId("Free Camera Enabled")));
    EXPECT_TRUE(debugger.camera.enabled);
    // Transform 2 was taken. Pair 2 has no perspective projection, so the search falls back to
    // pair 1, passes its orthographic projection with transform 4 and stops before the second
    // perspective one with transform 3. The inverse of a move by -2 is a move by 2.
    EXPECT_EQ(debugger.camera.viewMatrix[3][2], -2.0f);
    EXPECT_EQ(debugger.camera.invViewMatrix[3][2], 2.0f);
    EXPECT_EQ(debugger.camera.projMatrix[2][2], drawData.projTransforms[2][2][2]);
    EXPECT_NEAR(debugger.camera.nearPlane, 3.0f, 1e-4f);
    // Looser than for the near plane: the far plane comes from a division by m22 + 1, about -0.02,
    // which enlarges the rounding errors of the floats.
    EXPECT_NEAR(debugger.camera.farPlane, 300.0f, 0.05f);
    // The vertical scale of the projection is 1, and 2 atan(1 / 1) is the right angle, about
    // 1.5708.
    EXPECT_NEAR(debugger.camera.fovRadians, 2.0f * std::atan(1.0f), 1e-6f);
}

} // namespace
} // namespace XELU
