// A manifest's configuration schema becomes the mod's own options, with their
// dependencies; the per-mod settings file "mod_config/<id>.json" is written
// and read back, and compared with Python's json.dumps of the document the
// test expects.
#include "libtolvak/game.hpp"
#include "libtolvak/mods/manifest.hpp"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "mod_test_support.hpp"

namespace {

using nlohmann::json;
using tolvak::config::Config;
using tolvak::config::ConfigOptionType;
using tolvak::mods::ModManifest;
using tolvak::mods::ModOpenError;
using V = tolvak::config::ConfigValueVariant;
using namespace mod_test;

// Wraps the given options in a manifest whose other fields are filled in, so that a row's result
// depends on its options array alone.
json manifest_with_options(const json& options) {
    return {
        {"game_id", "jorvo"},
        {"id", "schema_mod"},
        {"display_name", "Schema Mod"},
        {"version", "2.1.0"},
        {"authors", {"A"}},
        {"minimum_tolvak_version", "0.1.0"},
        {"config_schema", {{"options", options}}},
    };
}

// Goes through the real text path: the manifest is dumped to JSON, turned into bytes and parsed
// again. The parsed manifest is dropped, since the tests look at the returned code, the detail and
// the configuration. The config pointer may be null, which a later test relies on.
ModOpenError parse(const json& options, Config* config, std::string& detail) {
    ModManifest manifest;
    return tolvak::mods::parse_manifest(manifest, bytes_of(manifest_with_options(options).dump()), detail, config);
}

// One row of the table: a failing row states its code and the key expected in detail, a passing
// row may carry a check that inspects the configuration built from its options.
struct SchemaCase {
    const char* label;
    // The options array. A vector, so that a row of one option written as
    // {option} is an array of it with every compiler: a json member
    // list-initialised from one json is that json itself with clang and an
    // array holding it with GCC.
    std::vector<json> options;
    ModOpenError code = ModOpenError::Good;
    std::string detail;
    // Left empty when the return code is all there is to test; the loop tests it before calling,
    // because calling an empty std::function throws.
    std::function<void(Config&)> check = {};
};

// Builds the whole table. In failing rows detail is the key at fault within the option; a bad
// dependency reports "disabled_from" or "hidden_from" itself, not the "id" or "matches" inside it.
std::vector<SchemaCase> schema_cases() {
    using E = ModOpenError;
    // The JSON library turns a brace list into an object only if each element is a pair starting
    // with a string. {"Low", "High"} is therefore an array, while {{"a", 1}} in a row below is the
    // object {"a": 1}.
    const json low_high = {{"id", "q"}, {"name", "Q"}, {"type", "Enum"}, {"options", {"Low", "High"}}};
    const json flag = {{"id", "flag"}, {"name", "Flag"}, {"type", "Bool"}};
    const json level = {{"id", "level"}, {"name", "Level"}, {"type", "Number"}};
    // Takes the base by value, so the shared constants stay as they are. update replaces a key
    // that is already there and adds one that is not: option(level, {{"id", "flag"}}) is a Number
    // option with the id "flag", and a new "options" array replaces the old one whole.
    const auto option = [](json base, json extra) {
        base.update(extra);
        return base;
    };
    return {
        {"no name", {{{"id", "a"}, {"type", "Bool"}}}, E::MissingConfigSchemaField, "name"},
        {"no id", {{{"name", "A"}, {"type", "Bool"}}}, E::MissingConfigSchemaField, "id"},
        {"id number", {{{"id", 1}, {"name", "A"}, {"type", "Bool"}}}, E::IncorrectConfigSchemaFieldType, "id"},
        {"description number", {option(flag, {{"description", 2}})}, E::IncorrectConfigSchemaFieldType, "description"},
        {"no type", {{{"id", "a"}, {"name", "A"}}}, E::MissingConfigSchemaField, "type"},
        {"type lower case", {option(flag, {{"type", "enum"}})}, E::IncorrectConfigSchemaFieldType, "type"},
        {"type number", {option(flag, {{"type", 4}})}, E::IncorrectConfigSchemaFieldType, "type"},
        // One stored value cannot serve two options.
        {"two options of one id", {flag, option(level, {{"id", "flag"}})}, E::IncorrectConfigSchemaFieldType, "id"},
        {"two options of one id and type", {flag, flag}, E::IncorrectConfigSchemaFieldType, "id"},
        {"enum strings equal ignoring case",
         {option(low_high, {{"options", {"Low", "low"}}})},
         E::DuplicateEnumStrings,
         "options"},
        {"enum options object",
         {option(low_high, {{"options", {{"a", 1}}}})},
         E::IncorrectConfigSchemaFieldType,
         "options"},
        {"enum options holding a number",
         {option(low_high, {{"options", {"a", 1}}})},
         E::IncorrectConfigSchemaFieldType,
         "options"},
        {"enum default ignoring case",
         {option(low_high, {{"default", "LOW"}})},
         E::Good,
         "",
         [](Config& c) {
             // std::get throws when the details hold another kind of option, so this line also
             // proves that "Enum" was recognised.
             const auto& details = std::get<tolvak::config::ConfigOptionEnum>(c.get_option("q").details);
             // Guards the index 1 below. A failed ASSERT leaves this lambda and not the test, so
             // the remaining rows still run.
             ASSERT_EQ(details.options.size(), 2u);
             // An entry's value is its position in the options array, and its key and name are
             // both the manifest's string.
             EXPECT_EQ(details.options[1].value, 1u);
             EXPECT_EQ(details.options[1].key, "High");
             EXPECT_EQ(details.options[1].name, "High");
             EXPECT_EQ(details.default_value, 0u);
             // The variant compares its type before its value, so an enum value has to be written
             // as std::uint32_t; a plain 0 would be another type.
             EXPECT_EQ(c.get_option_value("q"), V{std::uint32_t{0}});
         }},
        {"enum default second",
         {option(low_high, {{"default", "high"}})},
         E::Good,
         "",
         [](Config& c) { EXPECT_EQ(c.get_option_value("q"), V{std::uint32_t{1}}); }},
        {"enum without entries or default",
         {{{"id", "e"}, {"name", "E"}, {"type", "Enum"}}},
         E::Good,
         "",
         [](Config& c) {
             // An Enum without an options key is accepted with an empty list. Its default is still
             // 0 although no entry has that value, so code that looks up the default entry has to
             // allow for an empty list.
             const auto& details = std::get<tolvak::config::ConfigOptionEnum>(c.get_option("e").details);
             EXPECT_TRUE(details.options.empty());
             EXPECT_EQ(details.default_value, 0u);
         }},
        {"enum without entries, with default",
         {{{"id", "e"}, {"name", "E"}, {"type", "Enum"}, {"default", "x"}}},
         E::InvalidConfigSchemaDefault,
         "default"},
        {"enum default naming no entry",
         {option(low_high, {{"default", "Mid"}})},
         E::InvalidConfigSchemaDefault,
         "default"},
        {"enum default number", {option(low_high, {{"default", 1}})}, E::IncorrectConfigSchemaFieldType, "default"},
        {"number precision 2.5", {option(level, {{"precision", 2.5}})}, E::IncorrectConfigSchemaFieldType, "precision"},
        {"number without keys",
         {level},
         E::Good,
         "",
         [](Config& c) {
             // Each key left out reads as zero or false. With min and max both 0 the option is
             // still valid, so the parser does not take them as a range that has to hold
             // something.
             const auto& n = std::get<tolvak::config::ConfigOptionNumber>(c.get_option("level").details);
             EXPECT_EQ(n.min, 0);
             EXPECT_EQ(n.max, 0);
             EXPECT_EQ(n.step, 0);
             EXPECT_EQ(n.precision, 0);
             EXPECT_FALSE(n.percent);
             EXPECT_EQ(n.default_value, 0);
             EXPECT_EQ(c.get_option("level").type, ConfigOptionType::Number);
         }},
        {"number keys stored unchanged",
         {option(level, {{"min", 5},
                         {"max", -1.5},
                         {"step", 0.25},
                         {"precision", 4294967298},
                         {"percent", true},
                         {"default", 99}})},
         E::Good,
         "",
         [](Config& c) {
             // The row has min 5 above max -1.5 and a default of 99 beyond both. The parser
             // neither orders, clamps nor rejects them.
             const auto& n = std::get<tolvak::config::ConfigOptionNumber>(c.get_option("level").details);
             EXPECT_EQ(n.min, 5);
             EXPECT_EQ(n.max, -1.5);
             EXPECT_EQ(n.step, 0.25);
             // 4294967298 is 4294967296 + 2, so 2 is what remains. An integer too large for the
             // field is accepted, whereas the fractional 2.5 in an earlier row is a type error.
             EXPECT_EQ(n.precision, 2); // the low 32 bits
             EXPECT_TRUE(n.percent);
             // The manifest has the integer 99, but a Number option holds a double, hence 99.0.
             EXPECT_EQ(c.get_option_value("level"), V{99.0});
         }},
        {"number negative precision",
         {option(level, {{"precision", -1}})},
         E::Good,
         "",
         [](Config& c) {
             // The sign is kept: precision must be an integer, but its range is not checked.
             EXPECT_EQ(std::get<tolvak::config::ConfigOptionNumber>(c.get_option("level").details).precision, -1);
         }},
        {"number min text", {option(level, {{"min", "0"}})}, E::IncorrectConfigSchemaFieldType, "min"},
        {"number max bool", {option(level, {{"max", true}})}, E::IncorrectConfigSchemaFieldType, "max"},
        {"number step null", {option(level, {{"step", nullptr}})}, E::IncorrectConfigSchemaFieldType, "step"},
        {"number percent number", {option(level, {{"percent", 1}})}, E::IncorrectConfigSchemaFieldType, "percent"},
        {"number default text", {option(level, {{"default", "1"}})}, E::IncorrectConfigSchemaFieldType, "default"},
        {"string default number",
         {{{"id", "s"}, {"name", "S"}, {"type", "String"}, {"default", 5}}},
         E::IncorrectConfigSchemaFieldType,
         "default"},
        {"string default",
         {{{"id", "s"}, {"name", "S"}, {"type", "String"}, {"default", "hi"}}},
         E::Good,
         "",
         [](Config& c) { EXPECT_EQ(c.get_option_value("s"), V{std::string("hi")}); }},
        {"bool default text", {option(flag, {{"default", "true"}})}, E::IncorrectConfigSchemaFieldType, "default"},
        {"bool default",
         {option(flag, {{"default", true}})},
         E::Good,
         "",
         [](Config& c) {
             EXPECT_EQ(c.get_option_value("flag"), V{true});
             // The option has no "hidden" key, and a missing one means visible.
             EXPECT_FALSE(c.get_option("flag").hidden);
         }},
        {"disabled_from unknown option",
         {option(flag, {{"disabled_from", {{"id", "nope"}, {"matches", true}}}})},
         E::InvalidDisableOptionDependency,
         "disabled_from"},
        {"disabled_from single string over an enum",
         {low_high, option(flag, {{"disabled_from", {{"id", "q"}, {"matches", "On"}}}})},
         E::InvalidDisableOptionDependency,
         "disabled_from"},
        {"disabled_from without matches",
         {low_high, option(flag, {{"disabled_from", {{"id", "q"}}}})},
         E::InvalidDisableOptionDependency,
         "disabled_from"},
        {"disabled_from not an object",
         {low_high, option(flag, {{"disabled_from", "q"}})},
         E::InvalidDisableOptionDependency,
         "disabled_from"},
        {"hidden_from a number option",
         {level, option(flag, {{"hidden_from", {{"id", "level"}, {"matches", 1}}}})},
         E::InvalidHiddenOptionDependency,
         "hidden_from"},
        {"hidden_from unknown first string",
         {low_high, option(flag, {{"hidden_from", {{"id", "q"}, {"matches", {"X", "Low"}}}}})},
         E::InvalidHiddenOptionDependency,
         "hidden_from"},
        {"hidden_from stops at the unknown string",
         {{{"id", "abc"}, {"name", "ABC"}, {"type", "Enum"}, {"options", {"A", "B", "C"}}},
          option(flag, {{"hidden_from", {{"id", "abc"}, {"matches", {"a", "X", "B"}}}}})},
         E::Good,
         "",
         [](Config& c) {
             // Dependencies are stored by the option's index, not its id, so the id is translated
             // first.
             const std::size_t dependent = c.get_config_schema().options_by_id.at("flag");
             // "a" matches entry "A" ignoring case and gives 0; "X" matches nothing and ends the
             // reading, so "B" (1) is not added. One value found before the stop is enough for
             // Good, whereas {"X", "Low"} in the row above finds none and fails.
             EXPECT_EQ(c.get_config_schema().hidden_dependencies.dependency_values.at(dependent),
                       std::vector<V>{V{std::uint32_t{0}}});
         }},
        {"disabled_from a bool, an option later in the list",
         {option(level, {{"disabled_from", {{"id", "flag"}, {"matches", true}}}}), flag},
         E::Good,
         "",
         [](Config& c) {
             // "level" comes first in the list and names "flag", which comes after it.
             // Dependencies can therefore be resolved only once all ids are known.
             const std::size_t dependent = c.get_config_schema().options_by_id.at("level");
             // Setting the value named in "matches" disables the dependent option, and setting the
             // other value enables it again, so the state follows the current value and is not
             // fixed when the manifest is parsed.
             c.set_option_value("flag", true);
             EXPECT_TRUE(c.is_config_option_disabled(dependent));
             c.set_option_value("flag", false);
             EXPECT_FALSE(c.is_config_option_disabled(dependent));
         }},
        {"a dependency on the option itself",
         {option(flag, {{"hidden_from", {{"id", "flag"}, {"matches", false}}}})},
         E::Good,
         ""},
    };
}

TEST(ModConfigSchema, OptionsAndDependencies) {
    for (const SchemaCase& row : schema_cases()) {
        SCOPED_TRACE(row.label);
        // A new configuration for each row, because rows reuse ids such as "flag" and "q" and
        // options left from an earlier row would mix with them.
        Config config;
        // No row expects this text, so a failing parse that forgets to write detail shows up as a
        // mismatch.
        std::string detail = "untouched";
        // json(row.options) turns the vector into an array even when it has one element. The casts
        // make a mismatch print as plain numbers.
        EXPECT_EQ(static_cast<int>(parse(json(row.options), &config, detail)), static_cast<int>(row.code));
        if (row.code != ModOpenError::Good) {
            // Compared for failing rows alone; what detail holds after a successful parse is left
            // open.
            EXPECT_EQ(detail, row.detail);
        } else if (row.check) {
            row.check(config);
        }
    }
}

TEST(ModConfigSchema, WithoutConfigurationDependenciesAreNotExamined) {
    // Both dependencies are wrong: one names an option that does not exist, the other is a number
    // instead of an object. With a configuration, an unknown option in "disabled_from" is an
    // error, as the table above shows.
    const json options = {{{"id", "a"},
                           {"name", "A"},
                           {"type", "Bool"},
                           {"disabled_from", {{"id", "nope"}, {"matches", true}}},
                           {"hidden_from", 7}}};
    std::string detail;
    // A null configuration means there are no options to link, so the dependency keys are passed
    // over.
    EXPECT_EQ(parse(options, nullptr, detail), ModOpenError::Good);
    // The ids are checked all the same.
    EXPECT_EQ(parse({options[0], options[0]}, nullptr, detail), ModOpenError::IncorrectConfigSchemaFieldType);
    EXPECT_EQ(detail, "id");
}

// Gives each test its own folder as the configuration path, with a fixed project version.
class ModConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(dir / "mod_config");
        // Has to come before any open_config, which finds the stored file below this path.
        tolvak::register_config_path(dir);
        // Saved files carry this version, and the expected documents spell it out as "0.1.96-dev".
        tolvak::get_project_version() = tolvak::Version{0, 1, 96, "-dev"};
    }
    // One option of each type, with two Numbers: "whole" has no precision and so 0, "fraction" has
    // 2. "quality" and "on" have no default and start at 0 and false.
    static json options() {
        return {
            {{"id", "quality"}, {"name", "Quality"}, {"type", "Enum"}, {"options", {"Low", "High"}}},
            {{"id", "whole"}, {"name", "Whole"}, {"type", "Number"}, {"max", 10}, {"default", 3}},
            {{"id", "fraction"}, {"name", "Fraction"}, {"type", "Number"}, {"precision", 2}, {"default", 0.5}},
            {{"id", "label"}, {"name", "Label"}, {"type", "String"}, {"default", "none"}},
            {{"id", "on"}, {"name", "On"}, {"type", "Bool"}},
        };
    }

    // A configuration as the opener builds it: options from the manifest,
    // the mod's identity, then the stored values.
    static Config open_config() {
        // The options have to be there before the stored values are read, because a stored value
        // is interpreted by its option's type: "High" becomes 1 only through the entries of
        // "quality".
        Config config;
        std::string detail;
        EXPECT_EQ(parse(options(), &config, detail), ModOpenError::Good) << detail;
        config.set_id("schema_mod");
        config.set_mod_version("2.1.0");
        tolvak::mods::parse_mod_config_storage("schema_mod", config);
        return config;
    }

    fs::path file() const { return dir / "mod_config" / "schema_mod.json"; }

    // The text Python's json module gives for the document, indented by 4.
    static std::string python_dump(const std::string& python_literal) {
        return run("PYTHONIOENCODING=utf-8 " + std::string(JORVO_TEST_PYTHON) + " -c " +
                   quote("import json,sys; sys.stdout.write(json.dumps(" + python_literal +
                         ", indent=4, sort_keys=True, ensure_ascii=False))"));
    }

    // Must stay above dir, whose initialiser reads temp.path(); members are initialised in the
    // order they are declared.
    jorvo_test::TempFolder temp{"jorvo_mod_config"};
    fs::path dir = fs::canonical(temp.path());
};

TEST_F(ModConfigFile, ValuesSurviveAWriteAndAFreshRead) {
    {
        // The block ends this configuration's life before the file is read again, so the values
        // checked below can come only from disk.
        Config config = open_config();
        EXPECT_FALSE(fs::exists(file())) << "opening writes nothing";
        config.set_option_value("quality", std::uint32_t{1});
        // With precision 0 the number is cut, not rounded, when written: 7.9 is saved as 7 and
        // comes back as 7.0.
        config.set_option_value("whole", 7.9);
        // Three decimals against a precision of 2: the value is still written in full, so
        // precision above 0 does not round the file.
        config.set_option_value("fraction", 0.125);
        config.set_option_value("label", std::string("caf\xc3\xa9"));
        config.set_option_value("on", true);
        // An ASSERT, since comparing the text makes no sense if nothing was saved.
        ASSERT_TRUE(config.save_config_json(config.get_json_config()));
    }
    EXPECT_EQ(read_text(file()), python_dump(R"({"mod_id": "schema_mod", "mod_version": "2.1.0",
        "tolvak_version": "0.1.96-dev", "storage": {"quality": "High", "whole": 7, "fraction": 0.125,
        "label": "caf\u00e9", "on": True}})"));

    Config reopened = open_config();
    // The file holds the name "High" and not the number, so reading has to map it back to 1.
    EXPECT_EQ(reopened.get_option_value("quality"), V{std::uint32_t{1}});
    EXPECT_EQ(reopened.get_option_value("whole"), V{7.0});
    EXPECT_EQ(reopened.get_option_value("fraction"), V{0.125});
    EXPECT_EQ(reopened.get_option_value("label"), V{std::string("caf\xc3\xa9")});
    EXPECT_EQ(reopened.get_option_value("on"), V{true});
}

TEST_F(ModConfigFile, StoredValuesAreReadLeniently) {
    // 2.7 with precision 0 reads as 2.7 and writes as 2; 'high' selects
    // 'High'; a wrong type or an unknown enum string gives the default.
    write_text(file(), R"({"mod_id": "schema_mod", "storage": {"quality": "high", "whole": 2.7,
        "fraction": "x", "label": 4, "on": true, "unknown": 1}})");
    // The stored document has no versions and one key that no option claims; neither keeps the
    // other values from being read.
    Config config = open_config();
    EXPECT_EQ(config.get_option_value("quality"), V{std::uint32_t{1}});
    EXPECT_EQ(config.get_option_value("whole"), V{2.7});
    EXPECT_EQ(config.get_option_value("fraction"), V{0.5});
    EXPECT_EQ(config.get_option_value("label"), V{std::string("none")});
    EXPECT_EQ(config.get_option_value("on"), V{true});
    // Saves through the free function, with the version passed as numbers and just the "storage"
    // part of the document; the function adds the ids and versions around it.
    ASSERT_TRUE(tolvak::mods::save_mod_config_storage("schema_mod", tolvak::Version{2, 1, 0, ""}, config,
                                                      config.get_json_config()["storage"]));
    // Saving normalises the file: "high" becomes "High", the two values of wrong type are replaced
    // by the defaults in use, and "unknown" is gone.
    EXPECT_EQ(read_text(file()), python_dump(R"({"mod_id": "schema_mod", "mod_version": "2.1.0",
        "tolvak_version": "0.1.96-dev", "storage": {"quality": "High", "whole": 2, "fraction": 0.5,
        "label": "none", "on": True}})"));
}

TEST_F(ModConfigFile, AFileOfAnotherModOrShapeIsIgnored) {
    // In order: another mod's id, no id, a storage that is an array, no storage, a document that
    // is an array, and text that does not parse.
    const char* foreign[] = {
        R"({"mod_id": "other_mod", "storage": {"whole": 9}})",
        R"({"storage": {"whole": 9}})",
        R"({"mod_id": "schema_mod", "storage": [1]})",
        R"({"mod_id": "schema_mod"})",
        R"([1, 2])",
        R"(not json)",
    };
    for (const char* text : foreign) {
        SCOPED_TRACE(text);
        write_text(file(), text);
        Config config = open_config();
        // 3.0 is the manifest's default; a 9 here would mean that a file with a foreign or missing
        // id had been accepted.
        EXPECT_EQ(config.get_option_value("whole"), V{3.0});
        EXPECT_EQ(read_text(file()), text) << "left for the next save to replace";
    }
}

TEST_F(ModConfigFile, ABrokenFileFallsBackToItsBackup) {
    write_text(file(), "{ broken");
    // The backup's name is the full file name plus ".bak", that is "schema_mod.json.bak". It is
    // consulted when the main file does not parse; the "not json" row above has no backup and ends
    // at the default.
    write_text(fs::path(file().string() + ".bak"), R"({"mod_id": "schema_mod", "storage": {"whole": 8}})");
    Config config = open_config();
    EXPECT_EQ(config.get_option_value("whole"), V{8.0});
}

} // namespace
