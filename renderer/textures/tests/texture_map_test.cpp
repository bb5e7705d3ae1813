// The slot map: slots, recency, eviction ages and replacements.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "xelu/textures/texture_map.hpp"

using XELU::Texture;
using XELU::TextureMap;
using XELU::interop::float2;
using XELU::interop::float3;

namespace {

// With mipmaps left at 0 the map reports one level, as the dimensions checked below show.
Texture* makeTexture(uint32_t width, uint32_t height, uint32_t mipmaps = 0) {
    Texture* texture = new Texture();
    texture->width = width;
    texture->height = height;
    texture->mipmaps = mipmaps;
    return texture;
}

// Looks into the hash table directly, because a lookup through use would renew the entry's recency
// and change what the next eviction does.
bool present(TextureMap& map, uint64_t hash) { return map.hashMap.count(hash) != 0; }

TEST(TextureMap, FreedSlotIsReusedLastInFirstOutAndRaisesItsVersion) {
    TextureMap map;
    map.add(0xA, 1, makeTexture(8, 8));
    map.add(0xB, 1, makeTexture(8, 8));
    EXPECT_EQ(map.getMaxIndex(), 2u);
    EXPECT_EQ(map.globalVersion, 2u);

    std::vector<uint64_t> evicted;
    uint32_t index = 0;
    map.use(0xB, 9, index); // keeps B recent; A idles from frame 1
    EXPECT_TRUE(map.evict(9, evicted));
    EXPECT_EQ(evicted, std::vector<uint64_t>({0xA}));
    // Eviction empties the slot and sets its hash to 0, but the texture moves to the retired list
    // and is not deleted yet.
    EXPECT_EQ(map.get(0), nullptr);
    EXPECT_EQ(map.hashes[0], 0u);
    EXPECT_EQ(map.retiredTextures.size(), 1u);
    EXPECT_EQ(map.versions[0], 1u) << "eviction leaves the version alone";

    // The new texture takes the freed slot 0 instead of a third one, so the maximum index stays at
    // 2. The version rises from 1 to 2, which lets a holder of the old slot number notice the new
    // contents.
    map.add(0xC, 10, makeTexture(16, 4));
    EXPECT_EQ(map.hashMap.at(0xC), 0u);
    EXPECT_EQ(map.versions[0], 2u);
    EXPECT_EQ(map.getMaxIndex(), 2u);
    EXPECT_EQ(map.dimensions[0], (float3{16.0f, 4.0f, 1.0f}));
}

TEST(TextureMap, EvictionAgeFollowsTheTimeInUse) {
    struct Row {
        const char* label;
        uint64_t added;
        uint64_t usedUntil; // used at every frame from added to this one
        uint64_t stillThere;
        uint64_t goneAt;
    };
    // An entry goes after as many idle frames as it was in use, held between 8 and 128. Added at
    // 100 and last used at 120, it has earned 20 frames: frame 139 keeps it and frame 140 removes
    // it. A use of 200 frames is cut to 128, so 300 + 128 = 428.
    const Row rows[] = {
        {"never used again: 8 frames", 100, 100, 107, 108},
        {"used for 5 frames: still 8", 100, 105, 112, 113},
        {"used for 20 frames: 20", 100, 120, 139, 140},
        {"used for 200 frames: at most 128", 100, 300, 427, 428},
    };
    for (const Row& row : rows) {
        TextureMap map;
        map.add(0x1234, row.added, makeTexture(4, 4));
        uint32_t index = 0;
        // For the first row this loop does not run, since adding the texture is its last use.
        for (uint64_t frame = row.added + 1; frame <= row.usedUntil; frame++) {
            ASSERT_TRUE(map.use(0x1234, frame, index));
        }
        std::vector<uint64_t> evicted;
        // The result tells whether anything was removed, so false is expected one frame before the
        // limit.
        EXPECT_FALSE(map.evict(row.stillThere, evicted)) << row.label;
        EXPECT_TRUE(present(map, 0x1234)) << row.label;
        EXPECT_TRUE(map.evict(row.goneAt, evicted)) << row.label;
        EXPECT_FALSE(present(map, 0x1234)) << row.label;
        EXPECT_EQ(evicted, std::vector<uint64_t>({0x1234})) << row.label;
    }
}

TEST(TextureMap, EvictionWalkStopsAtTheFirstEntryUsedThisFrame) {
    TextureMap map;
    uint32_t index = 0;
    map.add(1, 0, makeTexture(4, 4)); // idle long enough
    map.add(2, 0, makeTexture(4, 4));
    map.use(2, 50, index); // used this frame
    // Published after 2 was used, created long ago, never used: nearer the front.
    map.add(3, 0, makeTexture(4, 4));
    std::vector<uint64_t> evicted;
    // The walk starts at the least recent entry. It removes 1, meets 2, which was used at this
    // very frame, and stops before it reaches 3.
    EXPECT_TRUE(map.evict(50, evicted));
    EXPECT_EQ(evicted, std::vector<uint64_t>({1}));
    EXPECT_TRUE(present(map, 3)) << "not examined in this walk";
    // One frame later 2 is still young enough to stay, but it no longer ends the walk, so 3 is
    // reached and has been idle for 51 frames.
    EXPECT_TRUE(map.evict(51, evicted));
    EXPECT_EQ(evicted, std::vector<uint64_t>({3}));
    EXPECT_TRUE(present(map, 2));
}

TEST(TextureMap, UseReportsTheReplacementOnlyWhileReplacementsAreEnabled) {
    TextureMap map;
    Texture replacement;
    replacement.width = 64;
    replacement.height = 32;
    replacement.mipmaps = 3;
    map.add(7, 0, makeTexture(16, 16));

    map.replace(7, &replacement, true, false, true);
    // Adding the texture set both counters to 1, and the new replacement raises each by one.
    EXPECT_EQ(map.versions[0], 2u);
    EXPECT_EQ(map.globalVersion, 2u);

    uint32_t index = 99;
    float2 scale;
    float3 dimensions;
    bool replaced = false, mipmaps = false, half = false;
    ASSERT_TRUE(map.use(7, 1, index, scale, dimensions, replaced, mipmaps, half));
    EXPECT_EQ(index, 0u);
    EXPECT_TRUE(replaced);
    // The scale is the replacement's size over the original's: 64 / 16 = 4 and 32 / 16 = 2. The
    // third dimension is the replacement's mipmap count.
    EXPECT_EQ(scale, (float2{4.0f, 2.0f}));
    EXPECT_EQ(dimensions, (float3{64.0f, 32.0f, 3.0f}));
    EXPECT_TRUE(mipmaps);
    EXPECT_TRUE(half);

    // Switching the flag off hides the replacement but does not discard it: use answers with the
    // original's size, and switching it on again brings the replacement back without another
    // replace.
    map.replacementMapEnabled = false;
    ASSERT_TRUE(map.use(7, 2, index, scale, dimensions, replaced, mipmaps, half));
    EXPECT_FALSE(replaced);
    EXPECT_EQ(scale, XELU::IdentityScale);
    EXPECT_EQ(dimensions, (float3{16.0f, 16.0f, 1.0f}));
    EXPECT_FALSE(mipmaps);
    EXPECT_FALSE(half);

    map.replacementMapEnabled = true;
    ASSERT_TRUE(map.use(7, 3, index, scale, dimensions, replaced, mipmaps, half));
    EXPECT_TRUE(replaced);

    // The same replacement again: only the two flags change.
    map.replace(7, &replacement, false, false, false);
    EXPECT_EQ(map.versions[0], 2u);
    EXPECT_EQ(map.globalVersion, 2u);
    EXPECT_FALSE(map.replacementHalfShift[0]);
    EXPECT_FALSE(map.replacementPreserveAlpha[0]);

    map.clearReplacements();
    EXPECT_EQ(map.replacements[0], nullptr);
    // Clearing raises the version of a slot that had a replacement. The second call finds none in
    // it and leaves the slot's version at 3.
    EXPECT_EQ(map.versions[0], 3u);
    EXPECT_EQ(map.globalVersion, 3u);
    map.clearReplacements();
    EXPECT_EQ(map.versions[0], 3u);
    EXPECT_EQ(map.globalVersion, 4u) << "raised once per call, also with nothing to clear";
}

TEST(TextureMap, MissingHashIsAnOrdinaryOutcome) {
    TextureMap map;
    Texture replacement;
    // A replacement for an unknown hash is ignored, and the lookup below still misses.
    map.replace(5, &replacement, false, false, false);
    uint32_t index = 77;
    float2 scale{3.0f, 3.0f};
    float3 dimensions{9.0f, 9.0f, 9.0f};
    // The outputs start with values a miss would not write, which shows which of them are reset
    // and which are left as they were.
    bool replaced = true, mipmaps = true, half = true;
    EXPECT_FALSE(map.use(5, 1, index, scale, dimensions, replaced, mipmaps, half));
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(scale, XELU::IdentityScale);
    EXPECT_FALSE(mipmaps);
    EXPECT_FALSE(half);
    EXPECT_TRUE(replaced) << "left untouched";
    EXPECT_EQ(dimensions, (float3{9.0f, 9.0f, 9.0f})) << "left untouched";
    index = 77;
    EXPECT_FALSE(map.use(5, 1, index));
    EXPECT_EQ(index, 0u);
    // Eviction clears the list even when it removes nothing, so keys from an earlier call cannot
    // be taken for new ones.
    std::vector<uint64_t> evicted{1, 2};
    EXPECT_FALSE(map.evict(10, evicted));
    EXPECT_TRUE(evicted.empty());
}

TEST(TextureMap, SlotWithoutRecencyEntryIsAConsistencyError) {
    TextureMap map;
    map.add(5, 1, makeTexture(4, 4));
    // Breaks the link between slot and recency list by hand. The lookup has to report this as a
    // logic error, since the end iterator must not be dereferenced.
    map.recencyIterators[0] = map.recency.end();
    uint32_t index = 0;
    EXPECT_THROW(map.use(5, 2, index), std::logic_error);
}

// The flag is written without the texture-map lock by a developer shortcut
// while lookups read it under the lock.
TEST(TextureMap, ReplacementFlagToggledWhileLookupsRun) {
    TextureMap map;
    Texture replacement;
    replacement.width = 8;
    replacement.height = 8;
    map.add(1, 0, makeTexture(8, 8));
    map.replace(1, &replacement, false, false, false);
    std::mutex textureMapMutex;
    std::atomic<bool> stop{false};
    std::thread toggler([&] {
        // This is the one thread that writes the flag, so reading and negating it loses no change.
        for (int i = 0; i < 2000; i++) {
            map.replacementMapEnabled = !map.replacementMapEnabled;
        }
        // Set after the last toggle, so the lookups overlap the toggling until it is done.
        stop = true;
    });
    uint64_t frame = 1;
    while (!stop) {
        std::lock_guard lock(textureMapMutex);
        uint32_t index;
        float2 scale;
        float3 dimensions;
        bool replaced, mipmaps, half;
        // The lookup must succeed with either flag value. Whether it reports the replacement
        // depends on timing and is not checked.
        ASSERT_TRUE(map.use(1, frame++, index, scale, dimensions, replaced, mipmaps, half));
    }
    // The thread refers to the map and the stop flag on this stack frame, so it has to end before
    // they do.
    toggler.join();
}

} // namespace
