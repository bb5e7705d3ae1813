// Rectangle matching: keyed rectangles pair with the previous workload's
// rectangle of the same key when they draw the same thing.
#include <gtest/gtest.h>

#include <functional>

#include "matching_fixture.hpp"

namespace XELU {
namespace {

using testing::MatchingFixture;
using testing::WorkloadBuilder;

// Builds a previous and a current workload that each hold a keyed rectangle, runs the matcher over
// them and checks which rectangles were paired. rectangleFrame supplies a description that matches
// by default, and each case changes one property of one side, so a wrong result points at a single
// rule. matchPair writes the previous frame to slot 0 and the current one to slot 1, then returns
// the match list kept in the current workload's draw data. The second test covers the workloads
// for which that list stays empty.
constexpr uint64_t Key = (uint64_t(0x51) << 32) | 1;
const FixedRect PrevRect(0, 0, 160, 80);
// Same 160 x 80 size as PrevRect at another position, so the unchanged case already proves that
// movement does not prevent a match.
const FixedRect CurRect(400, 200, 560, 280);

struct RectangleFrame {
    uint16_t width = 320;
    Projection::Type type = Projection::Type::Rectangle;
    DrawCall call;
    DrawCallTile tile;
    std::vector<float> texcoords;
    uint32_t duplicates = 0; // more rectangles with the same key
};

RectangleFrame rectangleFrame(const FixedRect& rect) {
    RectangleFrame f;
    f.call.rect = rect;
    f.call.rectKey = Key;
    f.call.tileIndex = 0;
    f.call.tileCount = 1;
    f.call.combine = {0x00FC1234, 0xFF5FFEF8};
    f.call.otherModeH = 0xEF182C00;
    f.call.textureEnabled = 1;
    f.tile.valid = true;
    f.tile.tmemHashOrID = 0xABCDEF;
    f.tile.sampleWidth = 32;
    f.tile.sampleHeight = 16;
    // Six vertices, two floats each, forming two triangles over the 32 x 16 sample area. Element 7
    // is the second coordinate of the fourth vertex and is 0, so the offsets the cases add to it
    // are the exact differences compared.
    f.texcoords = {0, 0, 32, 0, 0, 16, 32, 0, 32, 16, 0, 16};
    return f;
}

class RectangleMatching : public MatchingFixture {
protected:
    void buildFrame(uint32_t slot, const RectangleFrame& f) {
        WorkloadBuilder b = build(slot, slot + 1);
        b.pair(0x100000, f.width);
        // An unkeyed rectangle first, so that the keyed one is call 1.
        b.projection(Projection::Type::Rectangle, 0);
        b.call(DrawCall{});
        b.projection(f.type, 0);
        // Twelve floats are six vertices, so the keyed rectangle's coordinates start at vertex 6.
        // The filler is equal in both frames: a matcher reading from vertex 0 would miss the
        // changed coordinates and fail the case beyond 1/32.
        b.d.triTexcoords.assign(12, -5.0f); // the first call's vertices
        b.d.triTexcoords.insert(b.d.triTexcoords.end(), f.texcoords.begin(), f.texcoords.end());
        b.d.callTiles.push_back(f.tile);
        b.call(f.call, 6);
        // Duplicates reuse the same tile and vertices, so the repeated key is the only thing that
        // can rule out the match.
        for (uint32_t i = 0; i < f.duplicates; i++) {
            b.call(f.call, 6);
        }
    }

    std::vector<DrawData::RectangleMatch>& matchPair(const RectangleFrame& prev, const RectangleFrame& cur) {
        buildFrame(0, prev);
        buildFrame(1, cur);
        // The current slot comes first, then the previous one.
        GameFrame::matchRectangles(*queue, 1, 0);
        // This refers to storage inside slot 1, which the next matchPair call rebuilds; check the
        // result before calling again.
        return data(1).rectangleMatches;
    }
};

TEST_F(RectangleMatching, RectanglesOfOneKeyDrawingTheSameThingMatch) {
    // The limit of 1/32 is inclusive: 0.03125 still matches and 0.0313 does not. Cutting the
    // coordinates to 11 leaves 23 floats where the rectangle needs 24, which must give no match.
    const struct {
        const char* label;
        std::function<void(RectangleFrame& prev, RectangleFrame& cur)> change;
        bool matched;
    } cases[] = {
        {"same contents, moved on screen", [](RectangleFrame&, RectangleFrame&) {}, true},
        {"texture coordinates within 1/32", [](RectangleFrame&, RectangleFrame& c) { c.texcoords[7] += 0.03125f; },
         true},
        {"texture coordinates beyond 1/32", [](RectangleFrame&, RectangleFrame& c) { c.texcoords[7] += 0.0313f; },
         false},
        {"previous samples a framebuffer copy", [](RectangleFrame& p, RectangleFrame&) { p.tile.tileCopyUsed = true; },
         false},
        {"current samples a framebuffer copy", [](RectangleFrame&, RectangleFrame& c) { c.tile.tileCopyUsed = true; },
         false},
        {"previous tile not in use", [](RectangleFrame& p, RectangleFrame&) { p.tile.valid = false; }, false},
        {"another texture", [](RectangleFrame& p, RectangleFrame&) { p.tile.tmemHashOrID++; }, false},
        {"another sample height", [](RectangleFrame& p, RectangleFrame&) { p.tile.sampleHeight = 8; }, false},
        {"framebuffer of another width", [](RectangleFrame& p, RectangleFrame&) { p.width = 640; }, false},
        {"another combiner", [](RectangleFrame& p, RectangleFrame&) { p.call.combine.H ^= 1; }, false},
        {"another other mode", [](RectangleFrame& p, RectangleFrame&) { p.call.otherModeL = 1; }, false},
        {"another origin", [](RectangleFrame& p, RectangleFrame&) { p.call.rectLeftOrigin = 0; }, false},
        {"previous rectangle empty", [](RectangleFrame& p, RectangleFrame&) { p.call.rect = FixedRect(8, 8, 8, 40); },
         false},
        {"key used twice before", [](RectangleFrame& p, RectangleFrame&) { p.duplicates = 1; }, false},
        {"key used twice now", [](RectangleFrame&, RectangleFrame& c) { c.duplicates = 1; }, false},
        {"another key", [](RectangleFrame& p, RectangleFrame&) { p.call.rectKey++; }, false},
        {"previous texture coordinates missing", [](RectangleFrame& p, RectangleFrame&) { p.texcoords.resize(11); },
         false},
        {"previous drawn in a triangle projection",
         [](RectangleFrame& p, RectangleFrame&) { p.type = Projection::Type::Triangle; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Fresh frames for each case, so that no change carries over to the next.
        RectangleFrame prev = rectangleFrame(PrevRect);
        RectangleFrame cur = rectangleFrame(CurRect);
        c.change(prev, cur);
        const std::vector<DrawData::RectangleMatch>& matches = matchPair(prev, cur);
        // One entry per draw call, duplicates included; asserted because the entries are indexed
        // next.
        ASSERT_EQ(matches.size(), data(1).rdpParams.size());
        EXPECT_FALSE(matches[0].matched);
        EXPECT_EQ(matches[1].matched, c.matched);
        // A match carries the previous rectangle, and an unmatched entry keeps the default one.
        EXPECT_EQ(matches[1].rect, c.matched ? PrevRect : FixedRect());
    }
}

TEST_F(RectangleMatching, WithoutKeyedRectanglesTheMatchesStayEmpty) {
    RectangleFrame prev = rectangleFrame(PrevRect);
    RectangleFrame cur = rectangleFrame(CurRect);
    // A key of 0 means no key. The previous frame keeps its key, which shows that the current
    // workload alone decides whether the list is filled.
    cur.call.rectKey = 0;
    EXPECT_TRUE(matchPair(prev, cur).empty());

    // Keys of perspective, orthographic or triangle projections are not
    // looked at either.
    for (Projection::Type type :
         {Projection::Type::Perspective, Projection::Type::Orthographic, Projection::Type::Triangle}) {
        // Restores the key cleared above, leaving the projection type as the only reason for an
        // empty list.
        cur = rectangleFrame(CurRect);
        cur.type = type;
        EXPECT_TRUE(matchPair(prev, cur).empty()) << int(type);
    }
}

} // namespace
} // namespace XELU
