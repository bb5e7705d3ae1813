// Draw-call presets: matching as a table of the rules' cases and, for the
// texture hashes, every placement of up to three hashes on both sides
// against a Python model of the two passes; the library's cache of
// resolved keys and material copies.
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo_test/reference_tool.hpp"
#include "xelu/presets/presets.hpp"

namespace XELU {
namespace {

// Bits of the mask's attribute word, each switching on one comparison in matches(). In the JSON
// cases further down they appear in decimal: 128 is Combine and 2048 is GeometryMode.
constexpr uint64_t Combine = 1ull << 7;
constexpr uint64_t Texture = 1ull << 8;
constexpr uint64_t OtherMode = 1ull << 9;
constexpr uint64_t GeometryMode = 1ull << 11;
constexpr uint64_t A = 0xAAAA000000000001ull;
constexpr uint64_t B = 0xBBBB000000000002ull;
constexpr uint64_t C = 0xCCCC000000000003ull;

// Fills the slots from 0 upward and leaves the rest as the key's constructor set them. A 0 in the
// list takes up a slot, so {A, 0, B} puts B in slot 2, which the matching cases rely on. The list
// may hold at most DrawCallKey::TileSlots hashes.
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

// The masks default to all ones, so a case that names only an attribute compares whole words. The
// attribute is the second argument here but the last member of the mask's initializer.
PresetDrawCall presetOf(const DrawCallKey& key, uint64_t attribute, uint32_t maskL = 0xFFFFFFFF,
                        uint32_t maskH = 0xFFFFFFFF, uint32_t maskGeometry = 0xFFFFFFFF) {
    PresetDrawCall preset;
    preset.key = key;
    preset.mask = {maskL, maskH, maskGeometry, attribute};
    return preset;
}

// Each row isolates one rule of matches(). The comparisons switched on by the attribute must all
// agree, yet within the combine comparison one equal word is enough, and the mode words count only
// where the mask has bits set.
TEST(PresetDrawCall, MatchingCases) {
    struct Case {
        const char* label;
        PresetDrawCall preset;
        DrawCallKey drawn;
        bool matches;
    };
    // The mask rows in numbers: with mask 0x10, a preset word 0x10 against a drawn 0x00 differs in
    // a compared bit and fails. With mask 0x0F the same words both reduce to 0 and match. For the
    // geometry mode, 4 against 0 fails under mask 4 and matches under mask 3.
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
        {"other bits compare nothing",
         presetOf(keyWith({A}, 1, 2, 3, 4, 5), ~(Combine | Texture | OtherMode | GeometryMode)), keyWith({}), true},
        {"all tests on, all agree", presetOf(keyWith({A, B}, 1, 2, 3, 4, 5), ~0ull), keyWith({B, A}, 1, 2, 3, 4, 5),
         true},
        {"the texture test fails first", presetOf(keyWith({A}, 1, 2, 3, 4, 5), ~0ull), keyWith({C}, 1, 2, 3, 4, 5),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.preset.matches(c.drawn), c.matches);
    }
    // defaultAll() sets the attribute word as well as the three masks, so such a mask turns every
    // comparison on and compares whole mode words.
    DrawCallMask all;
    all.defaultAll();
    EXPECT_EQ(all.otherModeL, 0xFFFFFFFFu);
    EXPECT_EQ(all.otherModeH, 0xFFFFFFFFu);
    EXPECT_EQ(all.geometryMode, 0xFFFFFFFFu);
    EXPECT_EQ(all.attribute, ~0ull);
}

// The model prints one line for each key and then a single line of results. Both sides must walk
// the pairs in the same order, because the results are compared by position alone.
TEST(PresetDrawCall, EveryPlacementOfThreeHashesAgainstTheModel) {
    std::istringstream model(
        jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) + " " + XELU_TEXTURE_MATCH_MODEL));
    std::vector<DrawCallKey> keys;
    std::string line;
    // A line of exactly TileSlots characters is a key. The first line of another length ends the
    // loop and stays in `line`: that is the result string, which the checks below use, so nothing
    // may read into `line` after this.
    while (std::getline(model, line) && (line.size() == DrawCallKey::TileSlots)) {
        DrawCallKey key;
        for (uint32_t slot = 0; slot < DrawCallKey::TileSlots; slot++) {
            // Letters other than A, B and C stand for an empty slot.
            key.tmemHashes[slot] = (line[slot] == 'A') ? A : (line[slot] == 'B') ? B : (line[slot] == 'C') ? C : 0;
        }
        keys.push_back(key);
    }
    // The count fits placements in eight slots where no hash occurs twice: 1 with none, 3 * 8 = 24
    // with one, 3 * 56 = 168 with two and 336 with all three, 529 together.
    ASSERT_EQ(keys.size(), 529u);
    // One character for each pair of preset and drawn key, 529 * 529 = 279841. A truncated model
    // output stops the test here.
    ASSERT_EQ(line.size(), keys.size() * keys.size());
    std::string results;
    // Preset outside, drawn key inside: the result for preset p and drawn key d sits at p * 529 +
    // d.
    for (const DrawCallKey& preset : keys) {
        const PresetDrawCall texture = presetOf(preset, Texture);
        for (const DrawCallKey& drawn : keys) {
            results += texture.matches(drawn) ? '1' : '0';
        }
    }
    // Compared as a boolean, so a failure does not print two strings of 279841 characters.
    EXPECT_TRUE(results == line);
}

// A material preset whose first extra parameter field marks it.
PresetMaterial material(float mark) {
    PresetMaterial preset;
    preset.description.diffuseColorMix.x = mark;
    return preset;
}

// Follows each entry of a lookup's range to the material copy it indexes and returns the marks in
// the range's order, so the expectations below check the order of the materials as well as the
// set. at() throws if an entry points past the copies.
std::vector<float> marks(const PresetDrawCallLibrary& library, PresetDrawCallLibrary::Range range) {
    std::vector<float> out;
    for (auto entry = range.first; entry != range.second; ++entry) {
        out.push_back(library.materialCache.at(entry->second).description.diffuseColorMix.x);
    }
    return out;
}

TEST(PresetDrawCallLibrary, TheCacheResolvesEachKeyOnce) {
    // The two keys differ only in their texture hash, and the presets below compare only textures,
    // so a preset made for one cannot match the other.
    const DrawCallKey key = keyWith({A}, 1, 2, 3, 4, 5);
    const DrawCallKey other = keyWith({B}, 1, 2, 3, 4, 5);
    PresetMaterialLibrary materials;
    materials.presetMap["red"] = material(0.25f);
    materials.presetMap["blue"] = material(0.5f);

    // An empty library records the hash.
    PresetDrawCallLibrary library;
    // A lookup that finds nothing is remembered too. The key's hash goes into searchedKeys, and
    // presets added afterwards stay unseen for this key until clearCache().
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
    // All four containers have to be emptied together: the indices refer to the copies, and a hash
    // left in searchedKeys would suppress the new search.
    library.clearCache();
    EXPECT_TRUE(library.materialCache.empty() && library.materialCacheIndices.empty() &&
                library.keyMaterialIndices.empty() && library.searchedKeys.empty());

    // In name order the usable matches are "a" (blue, 0.5), "aa" (red, 0.25) and "b" (blue, 0.5),
    // and the range yields them from last to first. "c" is disabled, "d" has no material yet and
    // "e" is for the other key.
    EXPECT_EQ(marks(library, library.findMaterialsInCache(key, materials)), (std::vector<float>{0.5f, 0.25f, 0.5f}));
    EXPECT_EQ(library.materialCache.size(), 2u) << "blue copied once";
    // Entries are counted per matching preset, not per material: blue has one copy but two
    // entries.
    EXPECT_EQ(library.keyMaterialIndices.count(key.hash()), 3u);

    // A material added after the first lookup has no effect until the cache
    // is cleared; a second lookup walks no preset.
    materials.presetMap["green"] = material(0.75f);
    EXPECT_EQ(marks(library, library.findMaterialsInCache(key, materials)), (std::vector<float>{0.5f, 0.25f, 0.5f}));
    // Both lookups since the clear used the same key, so one hash is recorded.
    EXPECT_EQ(library.searchedKeys.size(), 1u);
    // Only "e" matches this key. Its material red was already copied for the first key, so the new
    // entry points at that copy.
    EXPECT_EQ(marks(library, library.findMaterialsInCache(other, materials)), std::vector<float>{0.25f});
    EXPECT_EQ(library.materialCache.size(), 2u) << "red reused";
    library.clearCache();
    // With green present, "d" now resolves to 0.75. It sorts after "a", "aa" and "b", so it comes
    // first in the range, which also shows the reversed order that the symmetrical list above
    // cannot show.
    EXPECT_EQ(marks(library, library.findMaterialsInCache(key, materials)),
              (std::vector<float>{0.75f, 0.5f, 0.25f, 0.5f}));

    // Updating a cached material changes its copy; an unknown name nothing.
    library.updateMaterialInCache("red", material(0.125f));
    library.updateMaterialInCache("violet", material(1.0f));
    EXPECT_EQ(marks(library, library.findMaterialsInCache(key, materials)),
              (std::vector<float>{0.75f, 0.5f, 0.125f, 0.5f}));
    // Green, blue and red: the unknown violet did not add a copy.
    EXPECT_EQ(library.materialCache.size(), 3u);
}

// ---------------------------------------------------------------------------
// JSON.

std::string fieldsOf(const PresetDrawCall& p) {
    // Puts a whole preset into one line so that a table row can state it as text. The hashes are
    // in hexadecimal, so 10 prints as a, and the rest is decimal. The order is enabled, hashes,
    // both combine words, both other mode words, geometry mode, then after the slash the three
    // masks, the attribute and the material name.
    std::ostringstream out;
    out << p.enabled << " [";
    for (uint64_t hash : p.key.tmemHashes) {
        out << ' ' << std::hex << hash << std::dec;
    }
    out << " ] " << p.key.combineL << ' ' << p.key.combineH << ' ' << p.key.otherModeL << ' ' << p.key.otherModeH << ' '
        << p.key.geometryMode << " / " << p.mask.otherModeL << ' ' << p.mask.otherModeH << ' ' << p.mask.geometryMode
        << ' ' << p.mask.attribute << " '" << p.materialPresetName << "'";
    return out.str();
}

// One string column serves both outcomes, since an error text starts with "[json.exception" and
// cannot be confused with a printed preset.
TEST(PresetDrawCallJson, DocumentsAndWhatTheyGive) {
    struct Case {
        const char* label;
        const char* document;
        std::string fields; // Or the error's text.
    };
    // What a key with "textureHashes" reads as: every slot all ones, whatever that array holds and
    // even when "tmemHashes" is present too.
    const std::string ones = "[ ffffffffffffffff ffffffffffffffff ffffffffffffffff ffffffffffffffff ffffffffffffffff "
                             "ffffffffffffffff ffffffffffffffff ffffffffffffffff ]";
    // Numbers are narrowed to 32 bits: 4294967297 is 2^32 + 1 and leaves 1. The single "combine"
    // number holds both words, so 4294967298, 2^32 + 2, gives combineL 2 and combineH 1. A
    // fraction is cut off, 1.5 to 1, while a boolean is accepted for the mask's attribute but is
    // an error for combineL.
    const Case cases[] = {
        {"current form", R"({"enabled": true, "key": {"tmemHashes": [1, 2], "combineL": 3, "combineH": 4,
            "otherModeL": 5, "otherModeH": 6, "geometryMode": 7}, "mask": {"otherModeL": 8, "otherModeH": 9,
            "geometryMode": 10, "attribute": 2048}, "materialPresetName": "shiny"})",
         "1 [ 1 2 0 0 0 0 0 0 ] 3 4 5 6 7 / 8 9 10 2048 'shiny'"},
        {"textureHashes gives all ones", R"({"enabled": true, "key": {"textureHashes": [1], "tmemHashes": [5]}})",
         "1 " + ones + " 0 0 0 0 0 / 0 0 0 0 ''"},
        {"ten tmemHashes keep eight", R"({"enabled": true, "key": {"tmemHashes": [1,2,3,4,5,6,7,8,9,10]}})",
         "1 [ 1 2 3 4 5 6 7 8 ] 0 0 0 0 0 / 0 0 0 0 ''"},
        {"three tmemHashes", R"({"enabled": true, "key": {"tmemHashes": [10, 11, 12]}})",
         "1 [ a b c 0 0 0 0 0 ] 0 0 0 0 0 / 0 0 0 0 ''"},
        {"combine 4294967298, its words ignored", R"({"enabled": true, "key": {"combine": 4294967298,
            "combineL": 7, "combineH": 7}})",
         "1 [ 0 0 0 0 0 0 0 0 ] 2 1 0 0 0 / 0 0 0 0 ''"},
        {"combineL 2^32 + 1", R"({"enabled": true, "key": {"combineL": 4294967297}})",
         "1 [ 0 0 0 0 0 0 0 0 ] 1 0 0 0 0 / 0 0 0 0 ''"},
        {"filter wins over key, with full masks", R"({"enabled": true, "filter": {"combineL": 3,
            "enabledAttributes": 128}, "key": {"combineL": 9}, "mask": {"attribute": 5}})",
         "1 [ 0 0 0 0 0 0 0 0 ] 3 0 0 0 0 / 4294967295 4294967295 4294967295 128 ''"},
        {"no enabled reads disabled", R"({"key": {}, "mask": {}})", "0 [ 0 0 0 0 0 0 0 0 ] 0 0 0 0 0 / 0 0 0 0 ''"},
        {"attribute true sets bit 0", R"({"enabled": true, "mask": {"attribute": true, "otherModeL": 1.5}})",
         "1 [ 0 0 0 0 0 0 0 0 ] 0 0 0 0 0 / 1 0 0 1 ''"},
        {"tmemHashes not an array", R"({"enabled": true, "key": {"tmemHashes": 5}})",
         "[json.exception.type_error.302] type must be array, but is number"},
        {"a key that is not an object", R"({"enabled": true, "key": [1]})",
         "[json.exception.type_error.306] cannot use value() with array"},
        {"combineL true", R"({"enabled": true, "key": {"combineL": true}})",
         "[json.exception.type_error.302] type must be number, but is boolean"},
        {"a material name that is not a string", R"({"enabled": true, "materialPresetName": 3})",
         "[json.exception.type_error.302] type must be string, but is number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PresetDrawCall preset;
        std::string got;
        try {
            // True is expected even without an "enabled" key: the return value reports that the
            // document was read, not that the preset is enabled.
            EXPECT_TRUE(preset.readJson(nlohmann::json::parse(c.document)));
            got = fieldsOf(preset);
        } catch (const nlohmann::json::exception& error) {
            got = error.what();
        }
        EXPECT_EQ(got, c.fields);
    }
    // A mask read with attribute true matches every key.
    PresetDrawCall any;
    // The boolean becomes the number 1, so only bit 0 is set. None of the four comparisons uses
    // that bit, and combineL 1 against 5 is therefore not looked at.
    any.readJson(nlohmann::json::parse(R"({"enabled": true, "key": {"combineL": 1}, "mask": {"attribute": true}})"));
    EXPECT_TRUE(any.matches(keyWith({A}, 5, 6, 7, 8, 9)));
}

TEST(PresetDrawCallJson, WrittenPresetsReadBackWhole) {
    // A fixed seed gives the same 200 presets on each run, so a failure can be repeated.
    std::mt19937_64 random(122);
    for (int i = 0; i < 200; i++) {
        PresetDrawCall preset;
        preset.enabled = (random() & 1) != 0;
        for (uint64_t& hash : preset.key.tmemHashes) {
            // About a third of the slots are zero, which puts empty slots between filled ones;
            // they must come back in the same places.
            hash = (random() % 3 == 0) ? 0 : random();
        }
        preset.key.combineL = uint32_t(random());
        preset.key.combineH = uint32_t(random());
        preset.key.otherModeL = uint32_t(random());
        preset.key.otherModeH = uint32_t(random());
        preset.key.geometryMode = uint32_t(random());
        preset.mask = {uint32_t(random()), uint32_t(random()), uint32_t(random()), random()};
        preset.materialPresetName = "material " + std::to_string(random() % 1000);
        nlohmann::json j;
        ASSERT_TRUE(preset.writeJson(j));
        // Going through text shows that 64-bit hashes survive printing and parsing as integers,
        // without the rounding a double would bring above 2^53.
        const nlohmann::json printed = nlohmann::json::parse(j.dump(4));
        PresetDrawCall back;
        // Starting from the opposite flag makes a reader that leaves `enabled` alone fail.
        back.enabled = !preset.enabled;
        ASSERT_TRUE(back.readJson(printed));
        EXPECT_EQ(fieldsOf(back), fieldsOf(preset));
        EXPECT_TRUE(back.key == preset.key);
    }
    // Indexing by name turns a null value into an object, but on a string the library throws, and
    // writeJson lets that exception through instead of returning false.
    nlohmann::json text = "not an object";
    try {
        PresetDrawCall().writeJson(text);
        ADD_FAILURE() << "written into a string";
    } catch (const nlohmann::json::exception& error) {
        EXPECT_EQ(std::string(error.what()),
                  "[json.exception.type_error.305] cannot use operator[] with a string argument with string");
    }
}

} // namespace
} // namespace XELU
