// The replacement map without a GPU: relative-path keys against xxhsum, the
// pool's references and eviction, clearing, and the resolution walk.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "jorvo_test/reference_tool.hpp"
#include "pack_test_support.hpp"
#include "xelu/textures/replacement_map.hpp"
#include "xelu/textures/texture.hpp"
#include "xelu/textures/texture_map.hpp"
#include "xelu/textures/tmem_hasher.hpp"

using XELU::ReplacementMap;
using XELU::ReplacementResolvedPath;
using XELU::Texture;
using namespace packs_test;

namespace {

// The caller owns the returned texture. The tests delete what the map hands back from an eviction
// or a clear. The byte count is the figure the pool checks rest on.
Texture* texture(uint64_t bytes) {
    auto* t = new Texture();
    t->memorySize = bytes;
    t->width = 4;
    t->height = 4;
    return t;
}

TEST(ReplacementMapKeys, RelativePathKeyIsXXH3OfIndexAndPath) {
    const struct {
        uint32_t index;
        std::string path;
    } cases[] = {{0, "a.png"}, {3, "textures/deep/b.dds"}, {0x01020304, ""}};
    for (const auto& c : cases) {
        // The index goes in as four bytes, lowest first, and the path's characters follow without
        // a terminator. Index 0x01020304 therefore starts the input with 04 03 02 01, which a
        // wrong byte order would not reproduce.
        std::vector<uint8_t> bytes = {uint8_t(c.index), uint8_t(c.index >> 8), uint8_t(c.index >> 16),
                                      uint8_t(c.index >> 24)};
        bytes.insert(bytes.end(), c.path.begin(), c.path.end());
        EXPECT_EQ(ReplacementMap::hashFromRelativePath(c.index, c.path), jorvo_test::xxhsum_h3(bytes)) << c.path;
    }
}

TEST(ReplacementMapPool, ReferencesIdleListAndEviction) {
    auto map = std::make_unique<ReplacementMap>();
    // The textures below are added under directory index 0, and requestedPaths[0] is assigned
    // directly, so both lists need one element first.
    map->replacementDirectories.resize(1);
    map->requestedPaths.resize(1);
    Texture* pinned = texture(100);
    Texture* first = texture(10);
    Texture* second = texture(20);
    // The last argument false keeps this texture out of the pool's own counting, so the test adds
    // its 100 bytes to both figures by hand. With the two pool textures the cached size becomes
    // 100 + 10 + 20 = 130, while the used size stays at 100 until one of them is referenced.
    map->addLoadedTexture(pinned, 0, "pinned.png", false);
    map->poolUsedSize += 100;
    map->poolCachedSize += 100;
    map->addLoadedTexture(first, 0, "first.png", true);
    map->addLoadedTexture(second, 0, "second.png", true);
    map->requestedPaths[0] = {"first.png", "second.png"};
    EXPECT_EQ(map->poolCachedSize, 130u);
    EXPECT_EQ(map->poolUsedSize, 100u);

    // Two slots show the first, one the second; a pinned texture is no
    // part of the pool's counting.
    map->incrementReference(first);
    map->incrementReference(first);
    map->incrementReference(second);
    map->incrementReference(pinned);
    // The first reference to each pool texture adds its size once: 100 + 10 + 20 = 130. The second
    // reference to the same texture adds nothing.
    EXPECT_EQ(map->poolUsedSize, 130u);
    EXPECT_TRUE(map->idleTextures.empty());

    // The cached 130 bytes are far above a limit of 0, yet nothing goes, because eviction takes
    // from the idle list and that list is empty while both pool textures are referenced.
    map->poolMaxSize = 0;
    std::vector<Texture*> evicted;
    map->evict(evicted);
    EXPECT_TRUE(evicted.empty());

    map->decrementReference(second);
    map->decrementReference(first);
    map->decrementReference(pinned);
    // Just the second texture has dropped to zero references here, so 130 - 20 = 110. The first
    // still has one of its two and leaves the used size with the next release.
    EXPECT_EQ(map->poolUsedSize, 110u);
    map->decrementReference(first);
    EXPECT_EQ(map->poolUsedSize, 100u);
    // Least recently released first: the second went idle before the first.
    ASSERT_EQ(map->idleTextures.back(), second);

    // Dropping the second texture brings the cached size from 130 to 110, which fits under 115, so
    // the walk stops before the first texture although that one is idle too.
    map->poolMaxSize = 115;
    map->evict(evicted);
    ASSERT_EQ(evicted, std::vector<Texture*>{second});
    EXPECT_EQ(map->getFromRelativePath(0, "second.png"), nullptr);
    // Eviction takes the path out of the requested set along with the texture. The path of the
    // texture that stays loaded must remain in it.
    EXPECT_EQ(map->requestedPaths[0].count("second.png"), 0u);
    EXPECT_EQ(map->requestedPaths[0].count("first.png"), 1u);
    EXPECT_EQ(map->poolCachedSize, 110u);

    map->poolMaxSize = 0;
    map->evict(evicted);
    // The output list is appended to, not cleared: element 0 is still the second texture from the
    // previous call. The 100 cached bytes that remain above the limit belong to the pinned
    // texture, which is not evictable.
    ASSERT_EQ(evicted.size(), 2u);
    EXPECT_EQ(evicted[1], first);
    EXPECT_EQ(map->poolCachedSize, 100u);
    EXPECT_EQ(map->getFromRelativePath(0, "pinned.png"), pinned);
    // The map has given these two up, so the test deletes them.
    for (Texture* t : evicted) {
        delete t;
    }

    // Clearing hands every texture over and keeps the limit.
    map->poolMaxSize = 77;
    // The list still holds two deleted pointers and is emptied so that the comparison below sees
    // what clearing hands over.
    evicted.clear();
    map->clear(evicted);
    ASSERT_EQ(evicted, std::vector<Texture*>{pinned});
    delete pinned;
    EXPECT_EQ(map->poolMaxSize, 77u);
    EXPECT_EQ(map->poolCachedSize, 0u);
    EXPECT_TRUE(map->loadedTextures.empty());
}

// The texture enters through one map and is referenced, released and evicted through the other, so
// its reference count and idle entry have to move with the swap. Neither map has a requested-path
// set here, so eviction must also cope with directory index 0 lying outside that list.
TEST(ReplacementMapPool, SwapKeepsThePoolConsistent) {
    ReplacementMap a;
    ReplacementMap b;
    Texture* t = texture(5);
    a.addLoadedTexture(t, 0, "x.png", true);
    a.swap(b);
    b.incrementReference(t);
    EXPECT_EQ(b.poolUsedSize, 5u);
    b.decrementReference(t);
    std::vector<Texture*> dropped;
    b.evict(dropped); // limit 0, idle: dropped
    EXPECT_EQ(dropped, std::vector<Texture*>{t});
    EXPECT_EQ(b.getFromRelativePath(0, "x.png"), nullptr);
    delete t;
}

ReplacementResolvedPath resolved(uint32_t source, const std::string& path) {
    ReplacementResolvedPath r;
    r.directoryIndex = source;
    r.relativePath = path;
    return r;
}

TEST(ReplacementResolution, LaterSourcesWinAndVersionsPickTheirKeys) {
    ReplacementMap map;
    std::vector<uint8_t> tmem(4096);
    // Neighbouring bytes differ by 31 modulo 256 (5, 36, 67 and so on), so the keys are taken over
    // varied data.
    for (size_t i = 0; i < tmem.size(); i++) {
        tmem[i] = uint8_t(i * 31 + 5);
    }
    XELU::LoadTile tile;
    tile.fmt = 0;
    tile.siz = 2;
    tile.line = 2;
    // An arbitrary number that is not computed from the TMEM bytes, so a lookup can find source
    // 1's entry just by using the texture's own key as it stands.
    const uint64_t own = 0xABCDEF;
    const uint64_t v4 = XELU::TMEMHasher::hash(tmem.data(), tile, 8, 8, 0, 4);
    const uint64_t v7 = XELU::TMEMHasher::hash(tmem.data(), tile, 8, 8, 0, 7);

    // Source 0 (v4) knows the v4 key, source 1 (v6) the texture's own key,
    // source 2 (v7) its v7 key.
    map.replacementDirectories = {{"a", "", true}, {"b", "", true}, {"c", "", true}};
    map.hashVersions = {4, 6, 7};
    map.usedHashVersions = {4, 6, 7};
    map.resolvedPathMaps.resize(3);
    map.resolvedPathMaps[0][v4] = resolved(0, "a.png");
    map.resolvedPathMaps[1][own] = resolved(1, "b.png");
    map.resolvedPathMaps[2][v7] = resolved(2, "c.png");

    struct Case {
        const char* label;
        std::vector<bool> enabled;
        bool decode;
        uint64_t hash;
        const char* winner; // null: none
    };
    const uint64_t v6 = XELU::TMEMHasher::hash(tmem.data(), tile, 8, 8, 0, 6);
    // In the first case source 2 would win if its version-7 key were computed from the TMEM. It is
    // looked up with the texture's own key instead, misses, and source 0 matches through its
    // recomputed version-4 key. Without decoding nothing is recomputed, and the given key is tried
    // in each enabled source.
    const Case cases[] = {
        {"decoded, v7 key differs from the texture's own", {true, true, true}, true, v6, "a.png"},
        {"decoded, v7 key is the texture's own", {true, true, true}, true, v7, "c.png"},
        {"decoded, last source disabled", {true, true, false}, true, v7, "a.png"},
        {"not decoded: own key in every source", {true, true, true}, false, own, "b.png"},
        {"not decoded, the source with it disabled", {true, false, true}, false, own, nullptr},
        {"not decoded, a v4 key", {true, true, true}, false, v4, "a.png"},
        {"not decoded, v4 source only", {true, false, false}, false, v4, "a.png"},
    };
    for (const Case& c : cases) {
        // All three flags are written for each case, so a source disabled by one row does not stay
        // disabled for the next.
        for (size_t s = 0; s < 3; s++) {
            map.replacementDirectories[s].enabled = c.enabled[s];
        }
        const ReplacementResolvedPath* winner =
            XELU::resolveReplacementPath(map, c.hash, 8, 8, 0, tile, tmem, c.decode);
        if (c.winner == nullptr) {
            EXPECT_EQ(winner, nullptr) << c.label;
        } else {
            ASSERT_NE(winner, nullptr) << c.label;
            EXPECT_EQ(winner->relativePath, c.winner) << c.label;
        }
    }

    // The key filter leaves out sources whose key differs.
    for (size_t s = 0; s < 3; s++) {
        map.replacementDirectories[s].enabled = true;
    }
    // Unfiltered, this lookup ends at source 2, as the second table row shows. Its key is the
    // version-7 one and not the filter's, so source 0 is left as the winner.
    const ReplacementResolvedPath* filtered = XELU::resolveReplacementPath(map, v7, 8, 8, 0, tile, tmem, true, v4);
    ASSERT_NE(filtered, nullptr);
    EXPECT_EQ(filtered->relativePath, "a.png");
    // Undecoded, the key used in each source is the texture's own, which differs from the filter,
    // so no source remains. With the filter equal to that key, source 1 is found again.
    EXPECT_EQ(XELU::resolveReplacementPath(map, own, 8, 8, 0, tile, tmem, false, v4), nullptr);
    filtered = XELU::resolveReplacementPath(map, own, 8, 8, 0, tile, tmem, false, own);
    ASSERT_NE(filtered, nullptr);
    EXPECT_EQ(filtered->relativePath, "b.png");
}

TEST(ReplacementActivation, FlagsMustMatchTheSources) {
    XELU::TextureMap map;
    map.replacementMap.replacementDirectories.resize(2);
    std::vector<ReplacementResolvedPath> pending;
    // One flag for two sources is refused with an exception, before any source is switched.
    EXPECT_THROW(map.activateReplacementDirectories({true}, pending), std::invalid_argument);
    // Sources made by the resize count as enabled, so asking for both changes nothing and reports
    // false. Disabling the second is a real change, which reports true and raises the global
    // version.
    EXPECT_FALSE(map.activateReplacementDirectories({true, true}, pending));
    const uint32_t version = map.globalVersion;
    EXPECT_TRUE(map.activateReplacementDirectories({true, false}, pending));
    EXPECT_GT(map.globalVersion, version);
}

} // namespace
