// The presets' JSON: one table per kind of document, each row a document
// (or a preset to write) with the preset it must give or the JSON library's
// exception id and text; then seeded random presets of every kind written
// as a library, printed, parsed and read back, equal field by field with
// floats bit for bit.
#include <bit>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "xelu/presets/preset_base.hpp"
#include "xelu/presets/preset_library.hpp"
#include "xelu/presets/preset_lights.hpp"
#include "xelu/presets/preset_material.hpp"
#include "xelu/presets/preset_scene.hpp"
#include "xelu/presets/vector_json.hpp"

namespace {

using nlohmann::json;
using XELU::PresetBase;
using XELU::PresetLights;
using XELU::PresetMaterial;
using XELU::PresetScene;
using XELU::interop::float3;
using XELU::interop::float4;

// What an operation threw: the JSON library's id and text; id 0 when
// nothing was thrown.
struct Thrown {
    // The library numbers its exceptions from 101, so 0 cannot clash with a real one.
    int id = 0;
    std::string what;
};

// Only the JSON library's exceptions are caught. Anything else leaves this function and fails the
// test that called it.
Thrown thrownBy(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const json::exception& e) {
        return {e.id, e.what()};
    }
    return {};
}

// The text is compared only for an expected exception, so rows that succeed can leave it empty.
// The checks are not fatal, and the callers go on to examine what the operation left behind.
void expectThrown(const Thrown& thrown, int id, const std::string& what) {
    EXPECT_EQ(thrown.id, id);
    if (id != 0) {
        EXPECT_EQ(thrown.what, what);
    }
}

// The texts of the JSON library's exceptions, by kind.
std::string typeError(int id, const std::string& text) {
    return "[json.exception.type_error." + std::to_string(id) + "] " + text;
}
std::string outOfRange(int id, const std::string& text) {
    return "[json.exception.out_of_range." + std::to_string(id) + "] " + text;
}

// Unlike ==, comparing bits tells -0.0 from 0.0, which a round trip must preserve.
bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }
// Compares the whole object byte by byte, including fields that the JSON does not carry, such as
// reservedParam. That only makes sense for records without padding. Two plain floats pick the
// overload above, since a non-template function is preferred for an equal match.
template <typename Vector>
bool sameBits(const Vector& a, const Vector& b) {
    return std::memcmp(&a, &b, sizeof(Vector)) == 0;
}

// The flag has two defaults: a constructed preset is enabled, while a document without the key
// reads as disabled. When reading throws, the flag keeps the value it had, which is why the
// failing rows expect true.
TEST(PresetBaseJson, ReadsAndWritesTheEnabledFlag) {
    struct Case {
        const char* label;
        json document;
        bool enabled;
        int error;
        std::string what;
    };
    const std::vector<Case> cases = {
        {"empty object", json::object(), false, 0, ""},
        {"enabled and another key", {{"enabled", true}, {"other", 3}}, true, 0, ""},
        {"enabled false", {{"enabled", false}}, false, 0, ""},
        {"enabled 1", {{"enabled", 1}}, true, 302, typeError(302, "type must be boolean, but is number")},
        {"null document", nullptr, true, 306, typeError(306, "cannot use value() with null")},
        {"array document", json::array({1}), true, 306, typeError(306, "cannot use value() with array")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PresetBase preset;
        bool result = false;
        expectThrown(thrownBy([&] { result = preset.readJson(c.document); }), c.error, c.what);
        // The assignment does not happen when readJson throws, so `result` keeps its initial false
        // in the failing rows.
        EXPECT_EQ(result, c.error == 0);
        EXPECT_EQ(preset.enabled, c.enabled);
    }

    struct WriteCase {
        const char* label;
        json target;
        bool enabled;
        json written;
        int error;
        std::string what;
    };
    // Writing into null creates an object, and writing into an object replaces only the key
    // concerned and leaves its neighbours. Other kinds of value are refused and stay as they were.
    const std::vector<WriteCase> writes = {
        {"into null", nullptr, true, {{"enabled", true}}, 0, ""},
        {"beside another key", {{"name", "x"}, {"enabled", true}}, false, {{"enabled", false}, {"name", "x"}}, 0, ""},
        {"into an array", json::array(), true, json::array(), 305,
         typeError(305, "cannot use operator[] with a string argument with array")},
    };
    for (const WriteCase& c : writes) {
        SCOPED_TRACE(c.label);
        PresetBase preset;
        preset.enabled = c.enabled;
        json target = c.target;
        // The inner check runs only if writeJson returns; in the row that throws, the exception
        // passes it by.
        expectThrown(thrownBy([&] { EXPECT_TRUE(preset.writeJson(target)); }), c.error, c.what);
        EXPECT_EQ(target, c.written);
    }
}

TEST(VectorJson, ReadsComponentsInOrderAndWritesWidenedFloats) {
    // Read into (9, 9, 9) or (9, 9, 9, 9): what a failure leaves stored.
    struct Case {
        const char* label;
        json document;
        // Holds the result for both sizes. For a float3 the fourth component is 9, as filled in by
        // the loop below.
        float4 expected;
        bool four;
        int error;
        std::string what;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"three numbers", json::parse("[0.10000000149011612, 0.5, -2.0]"), {0.1f, 0.5f, -2.0f, 9}, false, 0, ""},
        {"extra elements ignored", json::array({1, 2, 3, 4}), {1, 2, 3, 9}, false, 0, ""},
        {"booleans and unsigned", json::array({true, false, 7u}), {1, 0, 7, 9}, false, 0, ""},
        {"signed integers", json::array({-1, -2, -3, -4}), {-1, -2, -3, -4}, true, 0, ""},
        {"short array", json::array({1, 2}), {1, 2, 9, 9}, false, 401,
         outOfRange(401, "array index 2 is out of range")},
        {"short float4", json::array({1, 2, 3}), {1, 2, 3, 9}, true, 401,
         outOfRange(401, "array index 3 is out of range")},
        {"string element", json::array({1, "2", 3}), {1, 9, 9, 9}, false, 302,
         typeError(302, "type must be number, but is string")},
        {"null element", json::array({nullptr, 2, 3}), {9, 9, 9, 9}, false, 302,
         typeError(302, "type must be number, but is null")},
        {"array element", json::array({1, 2, json::array()}), {1, 2, 9, 9}, false, 302,
         typeError(302, "type must be number, but is array")},
        {"object", {{"x", 1}, {"y", 2}, {"z", 3}}, {9, 9, 9, 9}, false, 304,
         typeError(304, "cannot use at() with object")},
        {"number", 5, {9, 9, 9, 9}, true, 304, typeError(304, "cannot use at() with number")},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The nines mark components that were not written. Reading [1, "2", 3] stores 1 and throws
        // at the second element, leaving 1, 9, 9; a null in front leaves all of them. A failed
        // read can thus leave a partly updated vector.
        float4 read = {9, 9, 9, 9};
        if (c.four) {
            expectThrown(thrownBy([&] { from_json(c.document, read); }), c.error, c.what);
        } else {
            float3 three = {9, 9, 9};
            // The unqualified call finds from_json through the namespace of float3, the same way
            // the JSON library finds it.
            expectThrown(thrownBy([&] { from_json(c.document, three); }), c.error, c.what);
            read = {three.x, three.y, three.z, 9};
        }
        EXPECT_TRUE(sameBits(read, c.expected)) << json(read).dump();
    }

    // Each float is widened to double and printed with the digits that identify that double, so
    // 0.1f shows as 0.10000000149011612 and not as 0.1. The sign of -0.0 is kept.
    EXPECT_EQ(json(float3{0.1f, 0.5f, -2.0f}).dump(), "[0.10000000149011612,0.5,-2.0]");
    EXPECT_EQ(json(float4{0.03f, 1.0f, -0.0f, 3e38f}).dump(), "[0.029999999329447746,1.0,-0.0,3.0000000054977558e+38]");
    json target = {{"old", 1}};
    target = float3{1, 2, 3};
    EXPECT_EQ(target, json::parse("[1.0, 2.0, 3.0]")) << "the array replaces whatever the value held";

    // The lookup with a default that the scene and light readers use.
    const float3 fallback = {7, 8, 9};
    // The fallback stands in for a missing key only. Present integers are converted to floats, and
    // a value that is not an object throws instead of yielding the fallback.
    EXPECT_TRUE(sameBits(json::object().value("c", fallback), fallback));
    EXPECT_TRUE(sameBits(json{{"c", {4, 5, 6}}}.value("c", fallback), float3{4, 5, 6}));
    expectThrown(thrownBy([&] { (void)json(nullptr).value("c", fallback); }), 306,
                 typeError(306, "cannot use value() with null"));
}

// A library is written as an array called "presets" in which each element carries its name beside
// the preset's own keys. Reading merges those elements into whatever the library already holds.
TEST(PresetLibraryJson, WritesInNameOrderAndReadsOverTheLibrary) {
    using Library = XELU::PresetLibrary<PresetBase>;
    // operator[] creates a preset for each name, and only the enabled flag is then set.
    const auto library = [](std::initializer_list<std::pair<const char*, bool>> presets) {
        Library l;
        for (const auto& [name, enabled] : presets) {
            l.presetMap[name].enabled = enabled;
        }
        return l;
    };
    // Reduces a library to an object of names and flags, which compares in one step and prints
    // readably on failure.
    const auto contents = [](const Library& l) {
        json j = json::object();
        for (const auto& [name, preset] : l.presetMap) {
            j[name] = preset.enabled;
        }
        return j;
    };

    struct WriteCase {
        const char* label;
        Library library;
        json target;
        // How often the library is written into the same target; 2 shows that writing appends and
        // does not replace.
        int times;
        json written;
        int error;
        std::string what;
    };
    // The elements as the writer must produce them. They also serve as input in the reading table.
    const json a = {{"enabled", false}, {"name", "a"}};
    const json b = {{"enabled", true}, {"name", "b"}};
    // A braced list turns into a JSON object only if each entry is a pair starting with a string.
    // `a` and `b` are objects, so {a, b} becomes an array. An empty library does not touch its
    // target: null stays null, no "presets" key appears, and a target of the wrong kind raises no
    // error.
    const std::vector<WriteCase> writes = {
        {"b and a", library({{"b", true}, {"a", false}}), nullptr, 1, {{"presets", {a, b}}}, 0, ""},
        {"empty into null", library({}), nullptr, 1, nullptr, 0, ""},
        {"empty into a string", library({}), "text", 1, "text", 0, ""},
        {"written twice", library({{"b", true}, {"a", false}}), nullptr, 2, {{"presets", {a, b, a, b}}}, 0, ""},
        {"after elements already there", library({{"a", false}}), {{"presets", {b}}}, 1, {{"presets", {b, a}}}, 0, ""},
        {"into a string", library({{"a", false}}), "text", 1, "text", 305,
         typeError(305, "cannot use operator[] with a string argument with string")},
        {"presets a number",
         library({{"a", false}}),
         {{"presets", 1}},
         1,
         {{"presets", 1}},
         308,
         typeError(308, "cannot use push_back() with number")},
    };
    for (const WriteCase& c : writes) {
        SCOPED_TRACE(c.label);
        json target = c.target;
        expectThrown(thrownBy([&] {
                         for (int i = 0; i < c.times; i++) {
                             c.library.writeJson(target);
                         }
                     }),
                     c.error, c.what);
        // Checked after failures too. A string, or a "presets" that is a number, must come out
        // unchanged.
        EXPECT_EQ(target, c.written);
    }

    struct ReadCase {
        const char* label;
        Library before;
        json document;
        json after; // name: enabled
        int error;
        std::string what;
    };
    // Elements are stored one at a time, so an error keeps those before it and drops itself and
    // the rest: in the numeric name row `a` stays and `b` is missing. A null "presets" iterates as
    // empty and a number as one element, itself, which is why 3 fails on being indexed. An object
    // is walked in key order, "1" before "2", so the true of "2" wins for the shared name "x".
    const std::vector<ReadCase> reads = {
        {"array", library({}), {{"presets", {b, a}}}, {{"a", false}, {"b", true}}, 0, ""},
        {"empty array", library({{"y", true}}), {{"presets", json::array()}}, {{"y", true}}, 0, ""},
        {"presets null", library({{"y", true}}), {{"presets", nullptr}}, {{"y", true}}, 0, ""},
        {"object: values by key, names from name",
         library({}),
         {{"presets", {{"2", {{"name", "x"}, {"enabled", true}}}, {"1", {{"name", "x"}, {"enabled", false}}}}}},
         {{"x", true}},
         0,
         ""},
        {"empty name skipped",
         library({}),
         {{"presets", {{{"name", ""}, {"enabled", true}}, a}}},
         {{"a", false}},
         0,
         ""},
        {"numeric name",
         library({}),
         {{"presets", {a, {{"name", 5}}, b}}},
         {{"a", false}},
         302,
         typeError(302, "type must be string, but is number")},
        {"duplicates: the last wins",
         library({}),
         {{"presets", {{{"name", "x"}, {"enabled", true}}, {{"name", "x"}, {"enabled", false}}}}},
         {{"x", false}},
         0,
         ""},
        {"preset kept when not mentioned",
         library({{"y", true}}),
         {{"presets", {a}}},
         {{"a", false}, {"y", true}},
         0,
         ""},
        {"null document",
         library({{"y", true}}),
         nullptr,
         {{"y", true}},
         305,
         typeError(305, "cannot use operator[] with a string argument with null")},
        {"array document", library({}), json::array({a}), json::object(), 305,
         typeError(305, "cannot use operator[] with a string argument with array")},
        {"no presets member", library({}), json::object(), json::object(), 403,
         outOfRange(403, "key 'presets' not found")},
        {"element without a name",
         library({}),
         {{"presets", {a, {{"enabled", true}}}}},
         {{"a", false}},
         403,
         outOfRange(403, "key 'name' not found")},
        {"a single number as presets",
         library({}),
         {{"presets", 3}},
         json::object(),
         305,
         typeError(305, "cannot use operator[] with a string argument with number")},
        {"an element's own error",
         library({}),
         {{"presets", {a, {{"name", "z"}, {"enabled", "yes"}}, b}}},
         {{"a", false}},
         302,
         typeError(302, "type must be boolean, but is string")},
    };
    for (const ReadCase& c : reads) {
        SCOPED_TRACE(c.label);
        // Each row reads into a library with known contents, which shows that presets not named in
        // the document survive.
        Library l = c.before;
        expectThrown(thrownBy([&] { l.readJson(c.document); }), c.error, c.what);
        // Also checked when reading threw, to pin what was stored up to that point.
        EXPECT_EQ(contents(l), c.after);
    }
}

// A light's record and flag as JSON, for comparing whole presets.
json lightsOf(const PresetLights& preset) {
    // Light names become object keys here, so this comparison does not depend on the order in
    // which lights were added or read.
    json j = json::object();
    for (const auto& [name, light] : preset.lights) {
        j[name] = {{"description", light.description}, {"enabled", light.enabled}};
    }
    return j;
}

TEST(PresetLightsJson, LightsByNameWithTheRecordsDefaults) {
    // Every field set here differs from what the reader fills in for a missing key, so a lamp read
    // from its full description cannot be mistaken for a defaulted one.
    XELU::interop::PointLight lamp;
    lamp.position = {1, 2, 3};
    lamp.direction = {0, -1, 0};
    lamp.diffuseColor = {0.25f, 0.5f, 0.75f};
    lamp.attenuationRadius = 100;
    lamp.pointRadius = 2;
    lamp.spotFalloffCosine = 0.5f;
    lamp.spotMaxCosine = 0.75f;
    lamp.specularColor = {0.1f, 0.2f, 0.3f};
    lamp.shadowOffset = 4;
    lamp.attenuationExponent = 2;
    lamp.flickerIntensity = 0.125f;
    // Bit 31 is set so that a signed conversion would show: the value must print as 2147483649 and
    // not as a negative number.
    lamp.groupBits = 0x80000001u;

    // Written in name order whatever the order added, keys sorted.
    PresetLights two;
    // Added in reverse order and with different flags, so the text below reveals which light was
    // written first.
    two.lights["zeta"] = {lamp, false};
    two.lights["alpha"] = {lamp, true};
    json written;
    ASSERT_TRUE(two.writeJson(written));
    // Comparing the text also fixes the order of the keys and the form of the numbers, 100.0 and
    // not 100, which comparing parsed values would not.
    EXPECT_EQ(written.dump(),
              R"({"enabled":true,"lights":[{"description":{"attenuationExponent":2.0,"attenuationRadius":100.0,)"
              R"("diffuseColor":[0.25,0.5,0.75],"direction":[0.0,-1.0,0.0],"flickerIntensity":0.125,)"
              R"("groupBits":2147483649,"pointRadius":2.0,"position":[1.0,2.0,3.0],"shadowOffset":4.0,)"
              R"("specularColor":[0.10000000149011612,0.20000000298023224,0.30000001192092896],)"
              R"("spotFalloffCosine":0.5,"spotMaxCosine":0.75},"enabled":true,"name":"alpha"},)"
              R"({"description":{"attenuationExponent":2.0,"attenuationRadius":100.0,)"
              R"("diffuseColor":[0.25,0.5,0.75],"direction":[0.0,-1.0,0.0],"flickerIntensity":0.125,)"
              R"("groupBits":2147483649,"pointRadius":2.0,"position":[1.0,2.0,3.0],"shadowOffset":4.0,)"
              R"("specularColor":[0.10000000149011612,0.20000000298023224,0.30000001192092896],)"
              R"("spotFalloffCosine":0.5,"spotMaxCosine":0.75},"enabled":false,"name":"zeta"}]})");

    // A preset without lights writes an empty array, and reads back.
    PresetLights empty;
    // Unlike an empty library, a preset without lights does write its key. The reader depends on
    // that: an empty "lights" array reads as true, while a missing one makes readJson return
    // false, as the table below shows.
    json emptyWritten;
    ASSERT_TRUE(empty.writeJson(emptyWritten));
    EXPECT_EQ(emptyWritten, json::parse(R"({"enabled": true, "lights": []})"));
    PresetLights emptyRead;
    EXPECT_TRUE(emptyRead.readJson(emptyWritten));
    // A "lights" member of the wrong kind is an error even though this preset has no light to
    // append.
    json wrongLights = {{"lights", "x"}};
    expectThrown(thrownBy([&] { empty.writeJson(wrongLights); }), 308,
                 typeError(308, "cannot use push_back() with string"));

    // What the reader gives a light whose description is an empty object. The position and the
    // flicker intensity are not set here, so for them the reader must agree with the constructed
    // record.
    XELU::interop::PointLight defaults;
    defaults.direction = {0, -10, 0};
    defaults.diffuseColor = {1, 1, 1};
    defaults.attenuationRadius = 500;
    defaults.pointRadius = 5;
    defaults.spotFalloffCosine = 1;
    defaults.spotMaxCosine = 1;
    defaults.specularColor = {0.5f, 0.5f, 0.5f};
    defaults.shadowOffset = 5;
    defaults.attenuationExponent = 1;
    defaults.groupBits = 1;

    struct Case {
        const char* label;
        json document;
        // Compared only in rows that do not throw; in the others its value has no effect.
        bool result;
        json lights; // lightsOf the preset read into one holding "kept"
        int error;
        std::string what;
    };
    // The state before each read, written as lightsOf prints it. Rows that expect `kept` alone
    // claim that the document changed nothing.
    const json kept = {{"kept", {{"description", lamp}, {"enabled", true}}}};
    // Takes the lights by value, so adding to them leaves `kept` intact for the other rows. A name
    // already present is replaced.
    const auto with = [&](json lights, const char* name, const XELU::interop::PointLight& light, bool enabled) {
        lights[name] = {{"description", light}, {"enabled", enabled}};
        return lights;
    };
    // A light is stored only after its name, description and enabled flag have all been read, so
    // an error in any of them leaves no entry "n". In the row with the empty name, the description
    // 5 and the flag 1 would both be type errors; that it succeeds shows the name is examined
    // first. With "lights" as an object the values come in key order, "a" then "b", so the light
    // from "b" is what remains under "x".
    const std::vector<Case> cases = {
        {"empty description",
         {{"enabled", true}, {"lights", {{{"name", "d"}, {"description", json::object()}, {"enabled", true}}}}},
         true,
         with(kept, "d", defaults, true),
         0,
         ""},
        {"lights absent", {{"enabled", true}}, false, kept, 0, ""},
        {"lights null", {{"enabled", true}, {"lights", nullptr}}, true, kept, 0, ""},
        {"empty light name skipped",
         {{"lights", {{{"name", ""}, {"description", 5}, {"enabled", 1}}}}},
         true,
         kept,
         0,
         ""},
        {"same name: the second wins",
         {{"lights",
           {{{"name", "kept"}, {"description", json::object()}, {"enabled", true}},
            {{"name", "kept"}, {"description", lamp}, {"enabled", false}}}}},
         true,
         with(json::object(), "kept", lamp, false),
         0,
         ""},
        {"lights as object: values by key",
         {{"lights",
           {{"b", {{"name", "x"}, {"description", json::object()}, {"enabled", false}}},
            {"a", {{"name", "x"}, {"description", lamp}, {"enabled", true}}}}}},
         true,
         with(kept, "x", defaults, false),
         0,
         ""},
        {"enabled a number",
         {{"lights", {{{"name", "n"}, {"description", json::object()}, {"enabled", 1}}}}},
         true,
         kept,
         302,
         typeError(302, "type must be boolean, but is number")},
        {"description not an object",
         {{"lights", {{{"name", "n"}, {"description", json::array()}, {"enabled", true}}}}},
         true,
         kept,
         306,
         typeError(306, "cannot use value() with array")},
        {"name a number",
         {{"lights", {{{"name", 1}, {"description", json::object()}, {"enabled", true}}}}},
         true,
         kept,
         302,
         typeError(302, "type must be string, but is number")},
        {"entry a string",
         {{"lights", "lamp"}},
         true,
         kept,
         305,
         typeError(305, "cannot use operator[] with a string argument with string")},
        {"entry without enabled",
         {{"lights", {{{"name", "n"}, {"description", json::object()}}}}},
         true,
         kept,
         403,
         outOfRange(403, "key 'enabled' not found")},
        {"record key of the wrong kind",
         {{"lights", {{{"name", "n"}, {"description", {{"position", {1, 2}}}}, {"enabled", true}}}}},
         true,
         kept,
         401,
         outOfRange(401, "array index 2 is out of range")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PresetLights preset;
        // Reading adds to the lights already there. Without this one, a reader that cleared the
        // map first would pass most rows.
        preset.lights["kept"] = {lamp, true};
        bool result = false;
        expectThrown(thrownBy([&] { result = preset.readJson(c.document); }), c.error, c.what);
        // An exception leaves `result` false whatever the row says, so only completed reads are
        // compared.
        if (c.error == 0) {
            EXPECT_EQ(result, c.result);
        }
        // Holds for the failing rows as well: the earlier light must still be intact after an
        // exception.
        EXPECT_EQ(lightsOf(preset), c.lights);
    }
}

// Covers three things in turn: the form of a default preset, what each document changes in a
// preset that already has other values, and the difference between reading the bare record and
// reading the preset.
TEST(PresetMaterialJson, DescriptionAndLightFields) {
    // The default preset as written.
    json written;
    ASSERT_TRUE(PresetMaterial().writeJson(written));
    EXPECT_EQ(written, json::parse(R"({
        "description": {"depthDecalBias": 0.0, "depthOrderBias": 0.0, "diffuseColorMix": [0.0, 0.0, 0.0, 0.0],
                        "enabledAttributes": 0, "ignoreNormalFactor": 0.0, "lightGroupMaskBits": 0,
                        "reflectionFactor": 0.0, "reflectionFresnelFactor": 0.0, "refractionFactor": 0.0,
                        "roughnessFactor": 0.0, "rspLightDiffuseMix": 0.0, "selfLight": [0.0, 0.0, 0.0],
                        "shadowAlphaMultiplier": 0.0, "shadowCatcherFactor": 0.0, "shadowRayBias": 0.0,
                        "solidAlphaMultiplier": 0.0, "specularColor": [0.0, 0.0, 0.0], "specularExponent": 0.0,
                        "uvDetailScale": 0.0},
        "enabled": true, "interpolationEnabled": true, "lightEnvAlphaAttenuation": 0.0, "lightEnvColorTint": 0.0,
        "lightPresetName": "", "lightPrimAlphaAttenuation": 0.0, "lightPrimColorTint": 0.0, "lightScale": 1.0})"));
    // The record has one more field, reservedParam, which is not written. Together with the
    // comparison above this fixes the set of keys.
    EXPECT_EQ(written["description"].size(), 19u);

    // A preset that differs from the reader's defaults everywhere, to see
    // what a read leaves alone.
    PresetMaterial start;
    start.description.specularExponent = 9;
    // A marker for the field that has no JSON key. Once a description has been read it must be 0,
    // and where reading the description fails it must still be here.
    start.description.reservedParam = 0xDEADBEEF;
    start.lightPresetName = "lamps";
    start.lightPrimColorTint = 0.5f;
    start.lightScale = 3;
    start.interpolationEnabled = false;

    // The reader's defaults for missing description keys: 0 except for the four set to 1 below. A
    // constructed preset has 0 in those four as well, so leaving a key out of a document is not
    // the same as writing the default preset's value.
    XELU::interop::ExtraParams emptyDescription{};
    emptyDescription.specularColor = {1, 1, 1};
    emptyDescription.specularExponent = 1;
    emptyDescription.solidAlphaMultiplier = 1;
    emptyDescription.shadowAlphaMultiplier = 1;

    struct Case {
        const char* label;
        json document;
        bool result;
        // Each row lists only the changes to `start`. A field that the function does not set is
        // thereby expected to keep its old value.
        std::function<void(PresetMaterial&)> expected; // applied to `start`
        int error;
        std::string what;
    };
    // The failing rows trace the order of reading: enabled, description, light preset name, the
    // light numbers, interpolation. With an array as description only the flag has changed. With a
    // number as light preset name the new description is in place but the name is still "lamps".
    // With a number as interpolation everything before it has changed and only that flag is left.
    // Without any "description" the read ends after the enabled flag and returns false.
    const std::vector<Case> cases = {
        {"empty description",
         {{"enabled", true}, {"description", json::object()}},
         true,
         [&](PresetMaterial& m) {
             m.description = emptyDescription;
             m.lightPresetName.clear();
             m.lightPrimColorTint = 0;
             m.lightScale = 1;
             m.interpolationEnabled = true;
         },
         0,
         ""},
        {"only enabled: nothing else read", {{"enabled", true}}, false, [](PresetMaterial&) {}, 0, ""},
        {"enabled absent",
         {{"description", json::object()}, {"lightScale", 2}},
         true,
         [&](PresetMaterial& m) {
             m.enabled = false;
             m.description = emptyDescription;
             m.lightPresetName.clear();
             m.lightPrimColorTint = 0;
             m.lightScale = 2;
             m.interpolationEnabled = true;
         },
         0,
         ""},
        {"bits 12 and 17 are kept as read",
         {{"description", {{"enabledAttributes", 0x21000}, {"rspLightDiffuseMix", 0.5}}}},
         true,
         [&](PresetMaterial& m) {
             m.enabled = false;
             m.description = emptyDescription;
             // 0x21000 is bit 17, 0x20000, plus bit 12, 0x1000. The word passes through
             // unfiltered.
             m.description.enabledAttributes = 0x21000;
             m.description.rspLightDiffuseMix = 0.5f;
             m.lightPresetName.clear();
             m.lightPrimColorTint = 0;
             m.lightScale = 1;
             m.interpolationEnabled = true;
         },
         0,
         ""},
        {"description an array",
         {{"description", json::array()}},
         false,
         [](PresetMaterial& m) { m.enabled = false; },
         306,
         typeError(306, "cannot use value() with array")},
        {"light preset name a number",
         {{"description", json::object()}, {"lightPresetName", 4}},
         false,
         [&](PresetMaterial& m) {
             m.enabled = false;
             m.description = emptyDescription;
         },
         302,
         typeError(302, "type must be string, but is number")},
        {"interpolation a number",
         {{"description", json::object()}, {"interpolationEnabled", 0}},
         false,
         [&](PresetMaterial& m) {
             m.enabled = false;
             m.description = emptyDescription;
             m.lightPresetName.clear();
             m.lightPrimColorTint = 0;
             m.lightScale = 1;
         },
         302,
         typeError(302, "type must be boolean, but is number")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh copy for each row, so that no row sees what an earlier document left behind.
        PresetMaterial read = start;
        bool result = false;
        expectThrown(thrownBy([&] { result = read.readJson(c.document); }), c.error, c.what);
        if (c.error == 0) {
            EXPECT_EQ(result, c.result);
        }
        PresetMaterial expected = start;
        c.expected(expected);
        EXPECT_EQ(read.enabled, expected.enabled);
        // Compares the whole record, so the value of reservedParam is checked here too.
        EXPECT_TRUE(sameBits(read.description, expected.description));
        EXPECT_EQ(read.lightPresetName, expected.lightPresetName);
        EXPECT_EQ(read.lightPrimColorTint, expected.lightPrimColorTint);
        EXPECT_EQ(read.lightScale, expected.lightScale);
        EXPECT_EQ(read.interpolationEnabled, expected.interpolationEnabled);
    }

    // from_json alone keeps reservedParam; the preset's reader zeroes it.
    XELU::interop::ExtraParams params{};
    params.reservedParam = 7;
    // The record's own reader touches only fields that have a key. The preset's reader has to
    // start from a zeroed record to get rid of an old value.
    from_json(json::object(), params);
    EXPECT_EQ(params.reservedParam, 7u);
    EXPECT_EQ(json(0.03f).dump(), "0.029999999329447746");
}

// A scene has one set of defaults when constructed and another when read from a document that
// lacks the keys. They agree on ambient light estimation, ambientLightIntensity, tonemapBlack and
// luminanceRange and differ elsewhere, so neither may be replaced by the other.
TEST(PresetSceneJson, TheTwoDefaultColumns) {
    const PresetScene scene;
    EXPECT_TRUE(scene.enabled);
    EXPECT_TRUE(scene.estimateAmbientLight);
    // One component stands for each colour here; the written document below covers all three.
    const std::vector<std::pair<float, float>> constructed = {{scene.ambientLightIntensity, 0.03f},
                                                              {scene.ambientBaseColor.x, 0.03f},
                                                              {scene.ambientNoGIColor.z, 0.03f},
                                                              {scene.eyeLightDiffuseColor.y, 0.008f},
                                                              {scene.eyeLightSpecularColor.x, 0.004f},
                                                              {scene.giDiffuseStrength, 1.5f},
                                                              {scene.giBackgroundStrength, 0.5f},
                                                              {scene.tonemapExposure, 0.35f},
                                                              {scene.tonemapWhite, 1.05f},
                                                              {scene.tonemapBlack, 0.0f},
                                                              {scene.minLuminance, 0.3f},
                                                              {scene.luminanceRange, 0.0f},
                                                              {scene.lumaUpdateTime, 1.1f}};
    for (const auto& [value, expected] : constructed) {
        // Compared by bits, so the expected values must be the exact float literals, and a zero
        // must be positive.
        EXPECT_TRUE(sameBits(value, expected)) << value << " " << expected;
    }

    json written;
    ASSERT_TRUE(scene.writeJson(written));
    // Compares parsed values, so the layout of this text and the order of its keys do not matter.
    // The long decimals are the floats widened to double: 0.35f becomes 0.3499999940395355.
    EXPECT_EQ(written, json::parse(R"({
        "ambientBaseColor": [0.029999999329447746, 0.029999999329447746, 0.029999999329447746],
        "ambientLightIntensity": 0.029999999329447746,
        "ambientNoGIColor": [0.029999999329447746, 0.029999999329447746, 0.029999999329447746],
        "enabled": true, "estimateAmbientLight": true,
        "eyeLightDiffuseColor": [0.00800000037997961, 0.00800000037997961, 0.00800000037997961],
        "eyeLightSpecularColor": [0.004000000189989805, 0.004000000189989805, 0.004000000189989805],
        "giBackgroundStrength": 0.5, "giDiffuseStrength": 1.5, "lumaUpdateTime": 1.100000023841858,
        "luminanceRange": 0.0, "minLuminance": 0.30000001192092896, "tonemapBlack": 0.0,
        "tonemapExposure": 0.3499999940395355, "tonemapWhite": 1.0499999523162842})"));

    // Absent keys take the reader's column: black ambient colours, zero
    // exposure and white point.
    PresetScene read;
    // The preset was constructed with tonemapWhite 1.05 and ends with 0: a missing key does not
    // keep the constructed value.
    ASSERT_TRUE(read.readJson({{"enabled", true}}));
    json expected = json::parse(R"({
        "ambientBaseColor": [0.0, 0.0, 0.0], "ambientLightIntensity": 0.029999999329447746,
        "ambientNoGIColor": [0.0, 0.0, 0.0], "enabled": true, "estimateAmbientLight": true,
        "eyeLightDiffuseColor": [0.0, 0.0, 0.0], "eyeLightSpecularColor": [0.0, 0.0, 0.0],
        "giBackgroundStrength": 0.0, "giDiffuseStrength": 0.0, "lumaUpdateTime": 0.0, "luminanceRange": 0.0,
        "minLuminance": 0.0, "tonemapBlack": 0.0, "tonemapExposure": 0.0, "tonemapWhite": 0.0})");
    // Written out again so that all fields can be compared in one step.
    json rewritten;
    read.writeJson(rewritten);
    EXPECT_EQ(rewritten, expected);

    PresetScene back;
    // A value that neither set of defaults contains. If the reader skipped this key, the 9 would
    // show up in the second document.
    back.tonemapWhite = 9;
    ASSERT_TRUE(back.readJson(written));
    json again;
    back.writeJson(again);
    EXPECT_EQ(again, written) << "a default scene written and read back";

    expectThrown(thrownBy([&] {
                     // Booleans are not converted from numbers: a 1 in a document is an error and
                     // not true.
                     back.readJson({{"estimateAmbientLight", 1}});
                 }),
                 302, typeError(302, "type must be boolean, but is number"));
}

// Seeded random presets of every kind, written as a library, printed as a
// library file is, parsed and read back.
class RoundTrip : public ::testing::Test {
protected:
    // The test framework builds a new fixture for each test, so each one starts from this seed and
    // its data does not depend on which other tests ran.
    std::mt19937 random{20260316};

    // Any finite float, by its bits: denormals, negative zero and the
    // extremes included.
    float anyFloat() {
        // Infinities and NaN have no JSON form: the library prints null for them, and reading null
        // as a number throws. They take up 1 in 256 of the bit patterns, those with all exponent
        // bits set, so the loop rarely repeats.
        for (;;) {
            const float f = std::bit_cast<float>(uint32_t(random()));
            if (std::isfinite(f)) {
                return f;
            }
        }
    }
    // Inside braces the calls run from left to right, which keeps the assignment of random numbers
    // to components the same with every compiler. Function arguments would not guarantee that.
    float3 anyFloat3() { return {anyFloat(), anyFloat(), anyFloat()}; }
    bool anyBool() { return (random() & 1) != 0; }
    std::string anyName() {
        // The quote, backslash and tab need escaping in JSON, and the accented and the Chinese
        // character take several bytes. Whole characters are joined, so a name is valid UTF-8,
        // which dump() insists on.
        static const char* const parts[] = {"a", "Z", "é", "光", " ", "0", "_", "\"", "\\", "\t"};
        std::string name;
        // One to six parts and so at least one: the readers skip an empty name, and such an entry
        // would be missing from the result.
        const size_t length = 1 + random() % 6;
        for (size_t i = 0; i < length; i++) {
            name += parts[random() % std::size(parts)];
        }
        return name;
    }

    XELU::interop::PointLight anyLight() {
        XELU::interop::PointLight l;
        l.position = anyFloat3();
        l.direction = anyFloat3();
        l.diffuseColor = anyFloat3();
        l.attenuationRadius = anyFloat();
        l.pointRadius = anyFloat();
        l.spotFalloffCosine = anyFloat();
        l.spotMaxCosine = anyFloat();
        l.specularColor = anyFloat3();
        l.shadowOffset = anyFloat();
        l.attenuationExponent = anyFloat();
        l.flickerIntensity = anyFloat();
        l.groupBits = uint32_t(random());
        return l;
    }

    template <typename T>
    XELU::PresetLibrary<T> roundTrip(const XELU::PresetLibrary<T>& library) {
        json document;
        library.writeJson(document);
        // Takes the detour through text so that number printing, escaping and parsing are tested
        // along with the two conversions.
        const std::string text = document.dump(4) + "\n";
        XELU::PresetLibrary<T> read;
        read.readJson(json::parse(text));
        return read;
    }

    // Both maps are ordered by name, so they can be walked side by side; the size check has to
    // come first, because the loop tests only the end of `b`. A fatal check leaves just this
    // function, and the calling test continues.
    template <typename T>
    void expectSameNames(const XELU::PresetLibrary<T>& a, const XELU::PresetLibrary<T>& b) {
        ASSERT_EQ(a.presetMap.size(), b.presetMap.size());
        auto i = a.presetMap.begin();
        for (auto j = b.presetMap.begin(); j != b.presetMap.end(); ++i, ++j) {
            ASSERT_EQ(i->first, j->first);
            EXPECT_EQ(i->second.enabled, j->second.enabled) << i->first;
        }
    }
};

TEST_F(RoundTrip, LightPresets) {
    XELU::PresetLightsLibrary library;
    for (int p = 0; p < 20; p++) {
        // A name drawn twice leads back to the same preset, so the library may end up with fewer
        // than 20. The flag is then overwritten and the lights are added to those already there.
        PresetLights& preset = library.presetMap[anyName()];
        preset.enabled = anyBool();
        // 0 to 3 lights, which includes presets with an empty list.
        const int count = int(random() % 4);
        for (int l = 0; l < count; l++) {
            preset.lights[anyName()] = {anyLight(), anyBool()};
        }
    }
    const XELU::PresetLightsLibrary read = roundTrip(library);
    expectSameNames(library, read);
    for (const auto& [name, preset] : library.presetMap) {
        // at() throws for a missing name, so a lost preset ends the test here.
        const PresetLights& back = read.presetMap.at(name);
        ASSERT_EQ(preset.lights.size(), back.lights.size()) << name;
        for (const auto& [lightName, light] : preset.lights) {
            const PresetLights::Light& other = back.lights.at(lightName);
            EXPECT_EQ(light.enabled, other.enabled);
            // The whole record is compared at once, so a field added to the light but not to its
            // JSON is noticed as soon as anyLight fills it.
            EXPECT_TRUE(sameBits(light.description, other.description)) << name << "/" << lightName;
        }
    }
}

TEST_F(RoundTrip, MaterialPresets) {
    XELU::PresetMaterialLibrary library;
    for (int p = 0; p < 40; p++) {
        PresetMaterial& m = library.presetMap[anyName()];
        m.enabled = anyBool();
        XELU::interop::ExtraParams& d = m.description;
        // These 14 floats, the three vectors and the two words below are the 19 fields that have
        // keys. reservedParam is left alone on purpose: it is not written and reads back as 0, so
        // a random value would make the comparison of whole records fail.
        for (float* f : {&d.rspLightDiffuseMix, &d.ignoreNormalFactor, &d.uvDetailScale, &d.reflectionFactor,
                         &d.reflectionFresnelFactor, &d.roughnessFactor, &d.refractionFactor, &d.shadowCatcherFactor,
                         &d.specularExponent, &d.solidAlphaMultiplier, &d.shadowAlphaMultiplier, &d.depthOrderBias,
                         &d.depthDecalBias, &d.shadowRayBias}) {
            *f = anyFloat();
        }
        d.specularColor = anyFloat3();
        d.selfLight = anyFloat3();
        d.diffuseColorMix = {anyFloat(), anyFloat(), anyFloat(), anyFloat()};
        d.lightGroupMaskBits = uint32_t(random());
        d.enabledAttributes = uint32_t(random());
        // Unlike the name of a preset in the library, this one may be empty, and about a third of
        // the time it is.
        m.lightPresetName = (random() % 3 == 0) ? std::string() : anyName();
        m.lightPrimColorTint = anyFloat();
        m.lightPrimAlphaAttenuation = anyFloat();
        m.lightEnvColorTint = anyFloat();
        m.lightEnvAlphaAttenuation = anyFloat();
        m.lightScale = anyFloat();
        m.interpolationEnabled = anyBool();
    }
    const XELU::PresetMaterialLibrary read = roundTrip(library);
    expectSameNames(library, read);
    for (const auto& [name, m] : library.presetMap) {
        const PresetMaterial& back = read.presetMap.at(name);
        // Byte equality holds because each float written as a double narrows back to the same
        // bits, denormals and negative zero included.
        EXPECT_TRUE(sameBits(m.description, back.description)) << name;
        EXPECT_EQ(m.lightPresetName, back.lightPresetName);
        EXPECT_TRUE(sameBits(m.lightPrimColorTint, back.lightPrimColorTint));
        EXPECT_TRUE(sameBits(m.lightPrimAlphaAttenuation, back.lightPrimAlphaAttenuation));
        EXPECT_TRUE(sameBits(m.lightEnvColorTint, back.lightEnvColorTint));
        EXPECT_TRUE(sameBits(m.lightEnvAlphaAttenuation, back.lightEnvAlphaAttenuation));
        EXPECT_TRUE(sameBits(m.lightScale, back.lightScale));
        EXPECT_EQ(m.interpolationEnabled, back.interpolationEnabled);
    }
}

TEST_F(RoundTrip, ScenePresets) {
    XELU::PresetSceneLibrary library;
    for (int p = 0; p < 40; p++) {
        PresetScene& s = library.presetMap[anyName()];
        s.enabled = anyBool();
        s.estimateAmbientLight = anyBool();
        // Together with the four colours below and the two flags above these are all the keys a
        // scene writes. A new scene field needs a place both here and in the comparison further
        // down.
        for (float* f : {&s.ambientLightIntensity, &s.giDiffuseStrength, &s.giBackgroundStrength, &s.tonemapExposure,
                         &s.tonemapWhite, &s.tonemapBlack, &s.minLuminance, &s.luminanceRange, &s.lumaUpdateTime}) {
            *f = anyFloat();
        }
        s.ambientBaseColor = anyFloat3();
        s.ambientNoGIColor = anyFloat3();
        s.eyeLightDiffuseColor = anyFloat3();
        s.eyeLightSpecularColor = anyFloat3();
    }
    const XELU::PresetSceneLibrary read = roundTrip(library);
    expectSameNames(library, read);
    for (const auto& [name, s] : library.presetMap) {
        const PresetScene& back = read.presetMap.at(name);
        EXPECT_EQ(s.estimateAmbientLight, back.estimateAmbientLight);
        // Pairs each original float with the one read back, so that a single check serves them
        // all; a field missing from this list would go unchecked.
        for (const auto& [a, b] :
             std::vector<std::pair<float, float>>{{s.ambientLightIntensity, back.ambientLightIntensity},
                                                  {s.giDiffuseStrength, back.giDiffuseStrength},
                                                  {s.giBackgroundStrength, back.giBackgroundStrength},
                                                  {s.tonemapExposure, back.tonemapExposure},
                                                  {s.tonemapWhite, back.tonemapWhite},
                                                  {s.tonemapBlack, back.tonemapBlack},
                                                  {s.minLuminance, back.minLuminance},
                                                  {s.luminanceRange, back.luminanceRange},
                                                  {s.lumaUpdateTime, back.lumaUpdateTime}}) {
            EXPECT_TRUE(sameBits(a, b)) << name << ": " << a << " " << b;
        }
        EXPECT_TRUE(sameBits(s.ambientBaseColor, back.ambientBaseColor));
        EXPECT_TRUE(sameBits(s.ambientNoGIColor, back.ambientNoGIColor));
        EXPECT_TRUE(sameBits(s.eyeLightDiffuseColor, back.eyeLightDiffuseColor));
        EXPECT_TRUE(sameBits(s.eyeLightSpecularColor, back.eyeLightSpecularColor));
    }
}

} // namespace
