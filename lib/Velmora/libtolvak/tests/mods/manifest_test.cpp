// The manifest "mod.json": every key's errors and details, dependency
// strings, ids that cannot be file names, and a valid manifest read back
// field by field against jq's reading of the same file.
#include "libtolvak/mods/manifest.hpp"

#include <N64Tolvak/mod_id.hpp>

#include <functional>
#include <string>
#include <vector>

#include "mod_test_support.hpp"

namespace {

using nlohmann::json;
using tolvak::mods::ModManifest;
using tolvak::mods::ModOpenError;
using namespace mod_test;

// Holds just the keys a manifest cannot do without: a row below removes each of the six in turn
// and expects MissingRequiredField. Everything else is optional, so a row's result comes from its
// own change alone.
json base_manifest() {
    return {
        {"game_id", "jorvo"}, {"id", "test_mod"}, {"display_name", "Test Mod"},
        {"version", "1.2.3"}, {"authors", {"A"}}, {"minimum_tolvak_version", "0.1.0"},
    };
}

// One row of the table. The text to parse comes either from changing the base manifest or from
// raw; the remaining members say what parse_manifest must answer.
struct ManifestCase {
    const char* label;
    // Left empty, the base manifest is used as it is.
    std::function<void(json&)> change; // applied to the base manifest
    // Only null means unset: the "empty file" row passes an empty string, which is parsed as a
    // file without content.
    const char* raw = nullptr;         // the file's text instead, when set
    ModOpenError code = ModOpenError::Good;
    // For an error row, an empty string means that the parser must leave the detail alone, as it
    // does when the JSON cannot be parsed or its root is not an object.
    std::string detail;
    // Called for rows that expect Good, to look at the parsed fields.
    std::function<void(const ModManifest&)> check = {};
};

// Rows are filled by position, in the order of ManifestCase's members. Most details name the
// offending key, but bad version and dependency strings are given back in full, as with
// "1.65536.0", whose middle part is one past the 16-bit limit of 65535. With both game_id and id
// gone, the detail names game_id, which fixes the order of those two checks.
std::vector<ManifestCase> manifest_cases() {
    using E = ModOpenError;
    // The returned function runs long after this call has ended, so the key is captured by value;
    // a reference to the parameter would dangle. The pointer itself stays valid because the rows
    // pass string literals.
    const auto erase = [](const char* key) { return [key](json& m) { m.erase(key); }; };
    // Sets the key whether or not the base manifest has it, so the same helper spoils required
    // keys and adds optional ones. The value is copied into the row.
    const auto with = [](const char* key, json value) { return [key, value](json& m) { m[key] = value; }; };
    return {
        {"valid", {}, nullptr, E::Good, ""},
        {"empty file", {}, "", E::ModJsonParseFailed, ""},
        {"two values", {}, "{} {}", E::ModJsonParseFailed, ""},
        {"comment", {}, "// note\n{}", E::ModJsonParseFailed, ""},
        {"truncated", {}, "{\"game_id\": ", E::ModJsonParseFailed, ""},
        {"array root", {}, "[]", E::InvalidModJsonSchema, ""},
        {"string root", {}, "\"mod\"", E::InvalidModJsonSchema, ""},
        {"no game_id", erase("game_id"), nullptr, E::MissingRequiredField, "game_id"},
        {"game_id number", with("game_id", 3), nullptr, E::IncorrectFieldType, "game_id"},
        {"no game_id and no id", [](json& m) { m.erase("game_id"), m.erase("id"); }, nullptr, E::MissingRequiredField,
         "game_id"},
        {"no id", erase("id"), nullptr, E::MissingRequiredField, "id"},
        {"id number", with("id", 1), nullptr, E::IncorrectFieldType, "id"},
        {"id empty", with("id", ""), nullptr, E::IncorrectFieldType, "id"},
        {"id dot", with("id", "."), nullptr, E::IncorrectFieldType, "id"},
        {"id dot dot", with("id", ".."), nullptr, E::IncorrectFieldType, "id"},
        {"id with slash", with("id", "a/b"), nullptr, E::IncorrectFieldType, "id"},
        {"id absolute", with("id", "/etc"), nullptr, E::IncorrectFieldType, "id"},
        {"id with backslash", with("id", "a\\b"), nullptr, E::IncorrectFieldType, "id"},
        {"id with NUL", with("id", std::string("a\0b", 3)), nullptr, E::IncorrectFieldType, "id"},
        {"id with hyphen", with("id", "my-mod.v2"), nullptr, E::Good, "",
         [](const ModManifest& m) { EXPECT_EQ(m.mod_id, "my-mod.v2"); }},
        {"no display_name", erase("display_name"), nullptr, E::MissingRequiredField, "display_name"},
        {"display_name array", with("display_name", json::array()), nullptr, E::IncorrectFieldType, "display_name"},
        {"description number", with("description", 1), nullptr, E::IncorrectFieldType, "description"},
        {"short_description bool", with("short_description", false), nullptr, E::IncorrectFieldType,
         "short_description"},
        {"no version", erase("version"), nullptr, E::MissingRequiredField, "version"},
        {"version number", with("version", 1), nullptr, E::IncorrectFieldType, "version"},
        {"version 1.0", with("version", "1.0"), nullptr, E::InvalidVersionString, "1.0"},
        {"version with blank", with("version", "1.0.0 "), nullptr, E::InvalidVersionString, "1.0.0 "},
        {"version past 16 bits", with("version", "1.65536.0"), nullptr, E::InvalidVersionString, "1.65536.0"},
        {"version with suffix", with("version", "2.0.1-beta"), nullptr, E::Good, "",
         [](const ModManifest& m) {
             // Version equality does not look at the suffix: 2.0.1 without one equals 2.0.1-beta.
             // That is why the suffix has its own check, which also shows that the leading hyphen
             // is kept.
             EXPECT_EQ(m.version, (tolvak::Version{2, 0, 1, ""}));
             EXPECT_EQ(m.version.suffix, "-beta");
         }},
        {"no authors", erase("authors"), nullptr, E::MissingRequiredField, "authors"},
        {"authors string", with("authors", "A"), nullptr, E::IncorrectFieldType, "authors"},
        {"authors holding a number", with("authors", {"A", 2}), nullptr, E::IncorrectFieldType, "authors"},
        {"authors empty", with("authors", json::array()), nullptr, E::Good, "",
         [](const ModManifest& m) { EXPECT_TRUE(m.authors.empty()); }},
        {"no minimum version", erase("minimum_tolvak_version"), nullptr, E::MissingRequiredField,
         "minimum_tolvak_version"},
        {"minimum version bool", with("minimum_tolvak_version", true), nullptr, E::IncorrectFieldType,
         "minimum_tolvak_version"},
        {"minimum version text", with("minimum_tolvak_version", "x"), nullptr, E::InvalidMinimumVersionString, "x"},
        {"enabled_by_default text", with("enabled_by_default", "yes"), nullptr, E::IncorrectFieldType,
         "enabled_by_default"},
        {"custom_gamemode number", with("custom_gamemode", 1), nullptr, E::IncorrectFieldType, "custom_gamemode"},
        {"flags absent",
         {},
         nullptr,
         E::Good,
         "",
         [](const ModManifest& m) {
             // The two flags have opposite defaults: a mod that says nothing is enabled, but is
             // not a custom game mode.
             EXPECT_TRUE(m.enabled_by_default);
             EXPECT_FALSE(m.custom_gamemode);
             EXPECT_TRUE(m.native_libraries.empty());
         }},
        {"dependency on any version", with("dependencies", {"other_mod"}), nullptr, E::Good, "",
         [](const ModManifest& m) {
             // Has to be an assertion that stops the check, because the next lines index the list
             // and would read past its end if it were empty.
             ASSERT_EQ(m.dependencies.size(), 1u);
             EXPECT_EQ(m.dependencies[0].mod_id, "other_mod");
             // A dependency without a colon and version is stored as 0.0.0, the lowest version, so
             // it asks for nothing in particular.
             EXPECT_EQ(m.dependencies[0].version, (tolvak::Version{0, 0, 0, ""}));
             EXPECT_FALSE(m.dependencies[0].optional);
         }},
        {"dependency with hyphen", with("dependencies", {"other-mod:1.0.0"}), nullptr, E::InvalidDependencyString,
         "other-mod:1.0.0"},
        {"dependency with short version", with("dependencies", {"x:1.0"}), nullptr, E::InvalidDependencyString,
         "x:1.0"},
        {"dependency with empty version", with("dependencies", {"x:"}), nullptr, E::InvalidDependencyString, "x:"},
        {"dependency starting with a digit", with("optional_dependencies", {"9x"}), nullptr, E::InvalidDependencyString,
         "9x"},
        {"dependency with build suffix", with("dependencies", {"x:1.0.0+build"}), nullptr, E::Good, "",
         [](const ModManifest& m) {
             ASSERT_EQ(m.dependencies.size(), 1u);
             // As with the mod's own version, the comparison skips the suffix, so "+build" is
             // checked by itself, with its plus sign.
             EXPECT_EQ(m.dependencies[0].version, (tolvak::Version{1, 0, 0, ""}));
             EXPECT_EQ(m.dependencies[0].version.suffix, "+build");
         }},
        {"dependencies not an array", with("dependencies", "x"), nullptr, E::IncorrectFieldType, "dependencies"},
        {"dependencies holding a number", with("dependencies", {1}), nullptr, E::IncorrectFieldType, "dependencies"},
        {"dependencies on the game and the mod itself", with("dependencies", {"*", ".:1.0.0"}), nullptr, E::Good, ""},
        {"required and optional with one id",
         [](json& m) {
             // The same id appears in both lists with different versions, to show that neither
             // entry is dropped and which of them the lookup by id prefers.
             m["dependencies"] = {"dep"};
             m["optional_dependencies"] = {"dep:2.0.0", "other"};
         },
         nullptr, E::Good, "",
         [](const ModManifest& m) {
             // Required dependencies come first, then the optional ones: dep at 0, dep with
             // version 2.0.0 at 1, other at 2. Duplicates are not merged.
             ASSERT_EQ(m.dependencies.size(), 3u);
             EXPECT_FALSE(m.dependencies[0].optional);
             EXPECT_TRUE(m.dependencies[1].optional);
             // The lookup by id keeps the first entry, so dep leads to 0, the required one, and
             // not to the optional entry at 1. The index for other still counts both, which makes
             // it 2.
             EXPECT_EQ(m.dependencies_by_id.at("dep"), 0u);
             EXPECT_EQ(m.dependencies_by_id.at("other"), 2u);
         }},
        {"native libraries sorted by name", with("native_libraries", {{"b", {"f"}}, {"a", json::array()}}), nullptr,
         E::Good, "",
         [](const ModManifest& m) {
             // The row writes b before a, yet the result is ordered by name. An empty export list
             // is allowed and gives a library without exports.
             ASSERT_EQ(m.native_libraries.size(), 2u);
             EXPECT_EQ(m.native_libraries[0].name, "a");
             EXPECT_TRUE(m.native_libraries[0].exports.empty());
             EXPECT_EQ(m.native_libraries[1].name, "b");
             EXPECT_EQ(m.native_libraries[1].exports, std::vector<std::string>{"f"});
         }},
        {"native libraries array", with("native_libraries", {"a"}), nullptr, E::IncorrectFieldType, "native_libraries"},
        {"native library exports a string", with("native_libraries", {{"a", "f"}}), nullptr, E::IncorrectFieldType,
         "native_libraries"},
        {"native library exports a number", with("native_libraries", {{"a", {1}}}), nullptr, E::IncorrectFieldType,
         "native_libraries"},
        {"native library up a folder", with("native_libraries", {{"../evil", json::array()}}), nullptr,
         E::IncorrectFieldType, "native_libraries"},
        {"native library absolute", with("native_libraries", {{"/tmp/evil", json::array()}}), nullptr,
         E::IncorrectFieldType, "native_libraries"},
        {"native library in a folder", with("native_libraries", {{"lib/evil", json::array()}}), nullptr,
         E::IncorrectFieldType, "native_libraries"},
        {"native library dot dot", with("native_libraries", {{"..", json::array()}}), nullptr, E::IncorrectFieldType,
         "native_libraries"},
        {"native library empty name", with("native_libraries", {{"", json::array()}}), nullptr, E::IncorrectFieldType,
         "native_libraries"},
        {"native library backslash", with("native_libraries", {{"a\\b", json::array()}}), nullptr,
         E::IncorrectFieldType, "native_libraries"},
        {"config_schema array", with("config_schema", json::array()), nullptr, E::IncorrectFieldType, "config_schema"},
        {"config_schema empty", with("config_schema", json::object()), nullptr, E::MissingConfigSchemaField, "options"},
        {"config_schema options object", with("config_schema", {{"options", json::object()}}), nullptr,
         E::IncorrectFieldType, "options"},
        {"config_schema option not an object", with("config_schema", {{"options", {1}}}), nullptr,
         E::MissingConfigSchemaField, "id"},
        {"unknown keys", with("something_else", {{"x", 1}}), nullptr, E::Good, ""},
    };
}

// Each row is parsed twice, first without a Config and then with one, and must give the same code
// and detail both times. So the pointer may be null, and a bad config_schema is reported even when
// nobody asked for the options.
TEST(ModManifest, EveryKeyGivesItsCodeAndDetail) {
    for (const ManifestCase& row : manifest_cases()) {
        SCOPED_TRACE(row.label);
        std::string text;
        // raw wins over change, since text such as "{} {}" cannot be produced from a json value.
        if (row.raw != nullptr) {
            text = row.raw;
        } else {
            // A fresh copy for each row, so that one row's change cannot leak into the next.
            json manifest = base_manifest();
            // Calling an empty std::function throws, so rows without a change skip the call.
            if (row.change) {
                row.change(manifest);
            }
            text = manifest.dump();
        }
        for (const bool with_config : {false, true}) {
            // Created anew for both passes; fields left over from the first would otherwise hide
            // something the second failed to set.
            ModManifest manifest;
            tolvak::config::Config config;
            // A marker that shows whether the parser wrote to detail at all. An empty start value
            // could not be told apart from an empty detail.
            std::string detail = "untouched";
            const ModOpenError code =
                tolvak::mods::parse_manifest(manifest, bytes_of(text), detail, with_config ? &config : nullptr);
            // Compared as integers, so a failure prints the two code numbers.
            EXPECT_EQ(static_cast<int>(code), static_cast<int>(row.code));
            if (row.code != ModOpenError::Good) {
                // Checked for error rows only; what detail holds after a success is left open.
                EXPECT_EQ(detail, row.detail.empty() ? "untouched" : row.detail);
            } else if (row.check) {
                // Runs even if the code above was wrong, because that expectation does not stop
                // the test. The checks must therefore cope with a half-filled manifest, which is
                // why they assert sizes before indexing.
                row.check(manifest);
            }
        }
    }
}

// The manifest's own view, in the shape the jq program below prints.
json as_document(const ModManifest& m) {
    // Starts as an explicit array: a default json value is null, and a manifest without
    // dependencies would then give null where jq prints [].
    json dependencies = json::array();
    for (const auto& dependency : m.dependencies) {
        // Two or more pairs that each start with a string become a json object, not a nested
        // array. The version goes in as text, so here the suffix does take part in the comparison.
        dependencies.push_back({{"id", dependency.mod_id},
                                {"version", dependency.version.to_string()},
                                {"optional", dependency.optional}});
    }
    json libraries = json::array();
    for (const auto& library : m.native_libraries) {
        libraries.push_back({{"name", library.name}, {"exports", library.exports}});
    }
    // game_ids is a list although the file has a single game_id, so the jq program wraps that
    // value in an array to match.
    return {{"game_ids", m.game_ids},
            {"mod_id", m.mod_id},
            {"display_name", m.display_name},
            {"description", m.description},
            {"short_description", m.short_description},
            {"authors", m.authors},
            {"version", m.version.to_string()},
            {"minimum", m.minimum_tolvak_version.to_string()},
            {"enabled_by_default", m.enabled_by_default},
            {"custom_gamemode", m.custom_gamemode},
            {"dependencies", dependencies},
            {"native_libraries", libraries}};
}

// Reads one file twice, by parse_manifest and by jq, and compares the results. Since jq shares no
// code with the parser, a mistake in the parser cannot also slip into the expected values.
TEST(ModManifest, ValidManifestMatchesJqReading) {
    const jorvo_test::TempFolder temp("jorvo_manifest");
    const fs::path dir = fs::canonical(temp.path());
    const fs::path file = dir / "mod.json";
    write_text(file, R"({
        "game_id": "jorvo.n64.us",
        "id": "grapple-plus",
        "display_name": "Grapple Plus \u00e9",
        "description": "Longer rope.\nTwo lines.",
        "short_description": "Rope",
        "version": "1.4.0-rc1",
        "authors": ["Ann", "Bo"],
        "minimum_tolvak_version": "0.1.96",
        "enabled_by_default": false,
        "custom_gamemode": true,
        "dependencies": ["base_lib:1.2.0", "ui_kit"],
        "optional_dependencies": ["extras:0.0.1+x"],
        "native_libraries": {"zeta": ["z1"], "alpha": ["a1", "a2"]},
        "ignored": [1, 2, 3]
    })");
    // In jq the // operator replaces false as well as null, so enabled_by_default needs has():
    // with // true, the false in this file would turn into true. custom_gamemode can use //
    // because its default is false anyway. "ui_kit" has no second part after the split and becomes
    // 0.0.0, and keys returns the library names sorted, so alpha precedes zeta as in the manifest.
    const std::string program = R"({
        game_ids: [.game_id], mod_id: .id, display_name, description: (.description // ""),
        short_description: (.short_description // ""), authors, version, minimum: .minimum_tolvak_version,
        enabled_by_default: (if has("enabled_by_default") then .enabled_by_default else true end),
        custom_gamemode: (.custom_gamemode // false),
        dependencies: ([(.dependencies // [])[] | {id: split(":")[0], version: (split(":")[1] // "0.0.0"), optional: false}]
                     + [(.optional_dependencies // [])[] | {id: split(":")[0], version: (split(":")[1] // "0.0.0"), optional: true}]),
        native_libraries: [(.native_libraries // {}) as $l | $l | keys[] | {name: ., exports: $l[.]}]
    })";
    int status = 0;
    const std::string jq_view = run("jq -c " + quote(program) + " " + quote(file.string()), &status);
    // Needs jq on the path. Without it the test stops here and shows what the command printed,
    // before anything tries to parse that as JSON.
    ASSERT_EQ(status, 0) << jq_view;

    ModManifest manifest;
    tolvak::config::Config config;
    std::string detail;
    // Must stop on failure, since comparing a half-filled manifest would only bury the error code
    // and detail under a long difference.
    ASSERT_EQ(tolvak::mods::parse_manifest(manifest, read_bytes(file), detail, &config), ModOpenError::Good) << detail;
    // Compares json values, not text, so spacing and the order of keys in an object do not matter;
    // the order within arrays does.
    EXPECT_EQ(as_document(manifest), json::parse(jq_view));
}

// An id passes if it is exactly "." or "*", or if it starts with a letter or underscore and goes
// on with letters, digits and underscores. This differs from the check on a manifest's own id,
// which accepts "my-mod.v2" and refuses ".". A mod with a hyphen in its id can thus exist, but
// "other-mod:1.0.0" is refused as a dependency string.
TEST(ModManifest, ModIdRule) {
    const struct {
        const char* id;
        bool valid;
    } rows[] = {
        {"", false},    {".", true},         {"*", true},    {"_", true},     {"a", true},   {"Mod_2", true},
        {"_x9", true},  {"9x", false},       {"a-b", false}, {"a.b", false},  {"..", false}, {"**", false},
        {"a b", false}, {"\xc3\xa9", false}, {"a*", false},  {"Z_z_0", true},
    };
    for (const auto& row : rows) {
        // The quotes in the message make the empty id and the one with a blank visible when a row
        // fails.
        EXPECT_EQ(N64Tolvak::validate_mod_id(row.id), row.valid) << '"' << row.id << '"';
    }
}

TEST(ModManifest, OpenErrorTexts) {
    // Listed by enumerator value from 0 to 20, so the order matters: 16 must read "Duplicate mod
    // found". A new error needs its text at the matching position.
    const char* texts[] = {
        "Good",
        "Mod does not exist",
        "Mod is not a file or folder",
        "Error reading mod file(s)",
        "Mod is an invalid zip file",
        "Mod is missing a mod.json",
        "Failed to parse mod's mod.json",
        "Mod's mod.json has an invalid schema",
        "Incorrect type for field in mod.json",
        "Missing required field in config schema in mod.json",
        "Incorrect type for field in config schema in mod.json",
        "Invalid default for option in config schema in mod.json",
        "Invalid version string in mod.json",
        "Invalid minimum tolvak version string in mod.json",
        "Invalid dependency string in mod.json",
        "Missing required field in mod.json",
        "Duplicate mod found",
        "Mod is for a different game",
        "Invalid disable option dependency in mod.json",
        "Invalid hidden option dependency in mod.json",
        "Duplicate enum strings found in mod.json (enum strings are case insensitive)",
    };
    for (std::uint32_t value = 0; value < std::size(texts); ++value) {
        EXPECT_EQ(tolvak::mods::error_to_string(static_cast<ModOpenError>(value)), texts[value]) << value;
    }
    // 21 is the first value past the list, so this line has to move along when an enumerator is
    // added at the end.
    EXPECT_EQ(tolvak::mods::error_to_string(static_cast<ModOpenError>(21)), "Unknown mod opening error: 21");
}

} // namespace
