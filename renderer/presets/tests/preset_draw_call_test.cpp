// Draw-call presets: matching as a table of the rules' cases and, for the
// texture hashes, every placement of up to three hashes on both sides
// against a Python model of the two passes; the library's cache of
// resolved keys and material copies.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo_test/reference_tool.hpp"
#include "xelu/presets/presets.hpp"

namespace XELU {
namespace {

constexpr uint64_t Combine = 1ull << 7;
constexpr uint64_t Texture = 1ull << 8;
constexpr uint64_t OtherMode = 1ull << 9;
constexpr uint64_t GeometryMode = 1ull << 11;
constexpr uint64_t A = 0xAAAA000000000001ull;
constexpr uint64_t B = 0xBBBB000000000002ull;
constexpr uint64_t C = 0xCCCC000000000003ull;

DrawCallKey keyWith(std::initializer_list<uint64_t> hashes, uint32_t combineL = 0, uint32_t combineH = 0,
                    uint32_t otherModeL = 0, uint32_t otherModeH = 0, uint32_t geometryMode = 0) {
    DrawCallKey key;
    uint32_t slot = 0;
    for (uint64_t hash : hashes) {
        key.tmemHashes[slot++] = hash;
    }
    key.combineL = combineL;
    key.combineH = combineH;
    key.otherModeL = otherModeL;
    key.otherModeH = otherModeH;
    key.geometryMode = geometryMode;
    return key;
}

PresetDrawCall presetOf(const DrawCallKey& key, uint64_t attribute, uint32_t maskL = 0xFFFFFFFF,
                        uint32_t maskH = 0xFFFFFFFF, uint32_t maskGeometry = 0xFFFFFFFF) {
    PresetDrawCall preset;
    preset.key = key;
    preset.mask = {maskL, maskH, maskGeometry, attribute};
    return preset;
}

TEST(PresetDrawCall, MatchingCases) {
    struct Case {
        const char* label;
        PresetDrawCall preset;
        DrawCallKey drawn;
        bool matches;
    };
    const Case cases[] = {
        {"attribute 0 matches every key", presetOf(keyWith({A}, 1, 2, 3, 4, 5), 0), keyWith({B, C}, 9, 9, 9, 9, 9),
         true},
        {"texture: B missing from the preset", presetOf(keyWith({A}), Texture), keyWith({A, B}), false},
        {"texture: the preset's B behind a zero slot", presetOf(keyWith({A, 0, B}), Texture), keyWith({A, B}), false},
        {"texture: all zeros on both sides", presetOf(keyWith({}), Texture), keyWith({}), true},
        {"texture: the same hashes in another order", presetOf(keyWith({B, A}), Texture), keyWith({A, B}), true},
        {"combine: one equal word is enough", presetOf(keyWith({}, 7, 8), Combine), keyWith({}, 7, 99), true},
        {"combine: the other word", presetOf(keyWith({}, 7, 8), Combine), keyWith({}, 99, 8), true},
        {"combine: both words differ", presetOf(keyWith({}, 7, 8), Combine), keyWith({}, 99, 99), false},
        {"other mode: a masked bit differs", presetOf(keyWith({}, 0, 0, 0x10, 0), OtherMode, 0x10, 0),
         keyWith({}, 0, 0, 0x00, 0), false},
        {"other mode: only unmasked bits differ", presetOf(keyWith({}, 0, 0, 0x10, 0x20), OtherMode, 0x0F, 0x0F),
         keyWith({}, 0, 0, 0x00, 0x00), true},
        {"other mode: both mask words zero", presetOf(keyWith({}, 0, 0, 1, 2), OtherMode, 0, 0),
         keyWith({}, 0, 0, 0xFFFF, 0xFFFF), true},
        {"other mode: the high word", presetOf(keyWith({}, 0, 0, 0, 0x100), OtherMode, 0, 0x100),
         keyWith({}, 0, 0, 0, 0), false},
        {"geometry mode: a masked bit differs", presetOf(keyWith({}, 0, 0, 0, 0, 4), GeometryMode, 0, 0, 4),
         keyWith({}, 0, 0, 0, 0, 0), false},
        {"geometry mode: unmasked bits", presetOf(keyWith({}, 0, 0, 0, 0, 4), GeometryMode, 0, 0, 3),
         keyWith({}, 0, 0, 0, 0, 0), true},
        {"other bits compare nothing", presetOf(keyWith({A}, 1, 2, 3, 4, 5), ~(Combine | Texture | OtherMode |
                                                                              GeometryMode)),
         keyWith({}), true},
        {"all tests on, all agree", presetOf(keyWith({A, B}, 1, 2, 3, 4, 5), ~0ull), keyWith({B, A}, 1, 2, 3, 4, 5),
         true},
        {"the texture test fails first", presetOf(keyWith({A}, 1, 2, 3, 4, 5), ~0ull), keyWith({C}, 1, 2, 3, 4, 5),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.preset.matches(c.drawn), c.matches);
    }
    DrawCallMask all;
    all.defaultAll();
    EXPECT_EQ(all.otherModeL, 0xFFFFFFFFu);
    EXPECT_EQ(all.otherModeH, 0xFFFFFFFFu);
    EXPECT_EQ(all.geometryMode, 0xFFFFFFFFu);
    EXPECT_EQ(all.attribute, ~0ull);
}

TEST(PresetDrawCall, EveryPlacementOfThreeHashesAgainstTheModel) {
    std::istringstream model(
        jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) + " " + XELU_TEXTURE_MATCH_MODEL));
    std::vector<DrawCallKey> keys;
    std::string line;
    while (std::getline(model, line) && (line.size() == DrawCallKey::TileSlots)) {
        DrawCallKey key;
        for (uint32_t slot = 0; slot < DrawCallKey::TileSlots; slot++) {
            key.tmemHashes[slot] = (line[slot] == 'A') ? A : (line[slot] == 'B') ? B : (line[slot] == 'C') ? C : 0;
        }
        keys.push_back(key);
    }
    ASSERT_EQ(keys.size(), 529u);
    ASSERT_EQ(line.size(), keys.size() * keys.size());
    std::string results;
    for (const DrawCallKey& preset : keys) {
        const PresetDrawCall texture = presetOf(preset, Texture);
        for (const DrawCallKey& drawn : keys) {
            results += texture.matches(drawn) ? '1' : '0';
        }
    }
    EXPECT_TRUE(results == line);
}

// A material preset whose first extra parameter field marks it.
PresetMaterial material(float mark) {
    PresetMaterial preset;
    preset.description.diffuseColorMix.x = mark;
    return preset;
}

std::vector<float> marks(const PresetDrawCallLibrary& library, PresetDrawCallLibrary::Range range) {
    std::vector<float> out;
    for (auto entry = range.first; entry != range.second; ++entry) {
        out.push_back(library.materialCache.at(entry->second).description.diffuseColorMix.x);
    }
    return out;
}

TEST(PresetDrawCallLibrary, TheCacheResolvesEachKeyOnce) {
    const DrawCallKey key = keyWith({A}, 1, 2, 3, 4, 5);
    const DrawCallKey other = keyWith({B}, 1, 2, 3, 4, 5);
    PresetMaterialLibrary materials;
    materials.presetMap["red"] = material(0.25f);
    materials.presetMap["blue"] = material(0.5f);

    // An empty library records the hash.
    PresetDrawCallLibrary library;
    auto range = library.findMaterialsInCache(key, materials);
    EXPECT_EQ(range.first, range.second);
    EXPECT_EQ(library.searchedKeys.count(key.hash()), 1u);

    // "b" and "a" name the same material; "c" is disabled; "d" names a
    // material that does not exist yet; "e" another key. The material of
    // the name that sorts first comes last.
    library.presetMap["b"] = presetOf(key, Texture);
    library.presetMap["b"].materialPresetName = "blue";
    library.presetMap["a"] = presetOf(key, Texture);
    library.presetMap["a"].materialPresetName = "blue";
    library.presetMap["aa"] = presetOf(key, Texture);
    library.presetMap["aa"].materialPresetName = "red";
    library.presetMap["c"] = presetOf(key, Texture);
    library.presetMap["c"].materialPresetName = "red";
    library.presetMap["c"].enabled = false;
    library.presetMap["d"] = presetOf(key, Texture);
    library.presetMap["d"].materialPresetName = "green";
    library.presetMap["e"] = presetOf(other, Texture);
    library.presetMap["e"].materialPresetName = "red";

    EXPECT_EQ(marks(library, library.findMaterialsInCache(key, materials)), std::vector<float>{})
        << "resolved before the presets came";
    library.clearCache();
    EXPECT_TRUE(library.materialCache.empty() && library.materialCacheIndices.empty() &&
                library.keyMaterialIndices.empty() && library.searchedKeys.empty());

    EXPECT_EQ(marks(library, library.findMaterialsInCache(key, materials)),
              (std::vector<float>{0.5f, 0.25f, 0.5f}));
    EXPECT_EQ(library.materialCache.size(), 2u) << "blue copied once";
    EXPECT_EQ(library.keyMaterialIndices.count(key.hash()), 3u);

    // A material added after the first lookup has no effect until the cache
    // is cleared; a second lookup walks no preset.
    materials.presetMap["green"] = material(0.75f);
    EXPECT_EQ(marks(library, library.findMaterialsInCache(key, materials)),
              (std::vector<float>{0.5f, 0.25f, 0.5f}));
    EXPECT_EQ(library.searchedKeys.size(), 1u);
    EXPECT_EQ(marks(library, library.findMaterialsInCache(other, materials)), std::vector<float>{0.25f});
    EXPECT_EQ(library.materialCache.size(), 2u) << "red reused";
    library.clearCache();
    EXPECT_EQ(marks(library, library.findMaterialsInCache(key, materials)),
              (std::vector<float>{0.75f, 0.5f, 0.25f, 0.5f}));

    // Updating a cached material changes its copy; an unknown name nothing.
    library.updateMaterialInCache("red", material(0.125f));
    library.updateMaterialInCache("violet", material(1.0f));
    EXPECT_EQ(marks(library, library.findMaterialsInCache(key, materials)),
              (std::vector<float>{0.75f, 0.5f, 0.125f, 0.5f}));
    EXPECT_EQ(library.materialCache.size(), 3u);
}

} // namespace
} // namespace XELU
