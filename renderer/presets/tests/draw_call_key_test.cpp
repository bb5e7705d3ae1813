// The draw-call key: built from a recorded call's tiles and mode words, its
// 88 bytes laid out field by field with a zero fill, and its hash against
// the xxhsum tool's XXH3-64 of those bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo_test/reference_tool.hpp"
#include "xelu/presets/draw_call_key.hpp"
#include "xelu/records/draw_call.hpp"
#include "xelu/records/draw_data.hpp"

namespace XELU {
namespace {

struct Tile {
    uint64_t hash;
    bool copy;
};

// The bytes of a key as the record lays them out: the eight hashes, the
// five words, four zero bytes; little-endian.
std::vector<uint8_t> bytesOf(const std::vector<uint64_t>& hashes, const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint64_t hash : hashes) {
        for (int i = 0; i < 8; i++) {
            bytes.push_back(uint8_t(hash >> (8 * i)));
        }
    }
    for (uint32_t word : words) {
        for (int i = 0; i < 4; i++) {
            bytes.push_back(uint8_t(word >> (8 * i)));
        }
    }
    bytes.insert(bytes.end(), 4, 0);
    return bytes;
}

std::vector<uint8_t> bytesOf(const DrawCallKey& key) {
    std::vector<uint8_t> bytes(sizeof(DrawCallKey));
    std::memcpy(bytes.data(), &key, bytes.size());
    return bytes;
}

TEST(DrawCallKey, FromDrawCallTakesTheTilesHashesAndTheModeWords) {
    struct Case {
        const char* label;
        uint32_t tileIndex;
        std::vector<Tile> tiles;
        std::vector<uint64_t> hashes;
    };
    const std::vector<Case> cases = {
        {"no tiles", 0, {}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"a tile copy leaves its slot 0", 1, {{0x77, true}}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"three tiles, the middle one a copy",
         2,
         {{0xA1, false}, {0xB2, true}, {0xC3, false}},
         {0xA1, 0, 0xC3, 0, 0, 0, 0, 0}},
        {"a zero hash: the following tiles keep their slots", 0, {{0, false}, {5, false}}, {0, 5, 0, 0, 0, 0, 0, 0}},
        {"nine tiles keep eight",
         3,
         {{1, false}, {2, false}, {3, false}, {4, false}, {5, false}, {6, false}, {7, false}, {8, false}, {9, false}},
         {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DrawData drawData;
        // Other calls' tiles around the call's range.
        drawData.callTiles.resize(c.tileIndex + c.tiles.size() + 2);
        for (DrawCallTile& tile : drawData.callTiles) {
            tile.tmemHashOrID = 0xDEAD;
        }
        for (size_t i = 0; i < c.tiles.size(); i++) {
            drawData.callTiles[c.tileIndex + i].tmemHashOrID = c.tiles[i].hash;
            drawData.callTiles[c.tileIndex + i].tileCopyUsed = c.tiles[i].copy;
        }
        DrawCall call;
        call.tileIndex = c.tileIndex;
        call.tileCount = uint32_t(c.tiles.size());
        call.combine = {0x11223344, 0x55667788};
        call.otherModeL = 0x00550078;
        call.otherModeH = 0xEF182C30;
        call.geometryMode = 0x00220405;
        const DrawCallKey key = DrawCallKey::fromDrawCall(call, drawData, nullptr);
        EXPECT_EQ(bytesOf(key), bytesOf(c.hashes, {0x11223344, 0x55667788, 0x00550078, 0xEF182C30, 0x00220405}));
    }
}

TEST(DrawCallKey, EqualFieldsGiveEqualBytesAndTheHashIsXXH3OfThem) {
    std::vector<DrawCallKey> keys(4);
    keys[1].tmemHashes[0] = 0x0123456789ABCDEFull;
    keys[1].combineL = 0xFC121824;
    keys[1].combineH = 0xFF33FFFF;
    keys[2] = keys[1];
    keys[2].geometryMode = 0x00020405;
    for (uint32_t i = 0; i < DrawCallKey::TileSlots; i++) {
        keys[3].tmemHashes[i] = 0x9E3779B97F4A7C15ull * (i + 1);
    }
    keys[3].otherModeL = 0x0C184240;
    keys[3].otherModeH = 0xEF082C30;

    for (const DrawCallKey& key : keys) {
        // A copy field by field has the same bytes, compares equal and
        // hashes the same.
        DrawCallKey copy;
        std::memcpy(copy.tmemHashes, key.tmemHashes, sizeof(key.tmemHashes));
        copy.combineL = key.combineL;
        copy.combineH = key.combineH;
        copy.otherModeL = key.otherModeL;
        copy.otherModeH = key.otherModeH;
        copy.geometryMode = key.geometryMode;
        EXPECT_EQ(bytesOf(copy), bytesOf(key));
        EXPECT_TRUE(copy == key);
        EXPECT_EQ(copy.hash(), key.hash());
        EXPECT_EQ(key.hash(), jorvo_test::xxhsum_h3(bytesOf(key)));
    }
    EXPECT_FALSE(keys[1] == keys[2]);
    EXPECT_NE(keys[1].hash(), keys[2].hash());
}

} // namespace
} // namespace XELU
