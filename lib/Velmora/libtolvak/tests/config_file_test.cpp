/*
 * Checks how option values travel between a Config and its JSON file, and what a load falls back
 * to when that file is absent or unusable. The ConfigFiles tests run in a temporary folder that
 * the fixture registers as the config path, so that registered path is state shared by the objects
 * in a test. Files are written by hand or by saving, then read back through a second Config, raw
 * bytes, Python or jq, so writer and reader are not judged by the same code. Later tests record
 * change callbacks to pin down the order of temporary, permanent and load notifications.
 */
#include "libtolvak/config.hpp"
#include "libtolvak/game.hpp"
#include "libtolvak/version.hpp"

#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using namespace tolvak::config;
using V = ConfigValueVariant;

namespace {

// Returns only what the command prints on standard output; its exit status is dropped. A command
// that prints nothing, or a pipe that cannot be opened, gives an empty string, which then fails
// the caller's comparison.
std::string run(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    char chunk[256];
    while (pipe != nullptr && std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
        // A chunk holds at most 255 characters, so a longer line arrives in pieces and is joined
        // here with its newline kept. That is why expected texts end in a newline when jq or print
        // produced them.
        text += chunk;
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    return text;
}

// The file as Python's json module reads it, printed compactly with sorted
// keys (integers print without a decimal point, floats with one).
std::string python_view(const fs::path& path) {
    // JORVO_TEST_PYTHON has to be a string literal, because it is joined to the next literal at
    // compile time. The path is put between single quotes for the shell, so it may hold blanks but
    // no single quote.
    return run(JORVO_TEST_PYTHON
               " -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1])), sort_keys=True))' '" +
               path.string() + "'");
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The empty braces are the end-of-stream iterator. A file that cannot be opened reads as an
    // empty string, just like an empty file.
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_text(const fs::path& path, const std::string& text) {
    // Opening truncates what was there, and the stream closes when the function returns, so a load
    // that follows sees the complete new text.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The values run from 0 to 2, so a test can use 9 as a number that belongs to no entry.
enum class Quality : std::uint32_t {
    Low = 0,
    High = 1,
    Ultra = 2
};

class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Tab files go directly into the folder and mod documents into mod_config, so the
        // subfolder must exist before a mod is saved or a mod file is written by hand.
        fs::create_directory(dir / "mod_config");
        tolvak::register_config_path(dir);
    }

    // One option of every kind.
    static void declare(Config& config) {
        // The declaration order fixes the option indexes that update records use: quality 0, whole
        // 1, fraction 2, name 3, flag 4.
        config.add_enum_option("quality", "Quality", "",
                               {{Quality::Low, "Low"}, {Quality::High, "High"}, {Quality::Ultra, "Ultra"}},
                               static_cast<std::uint32_t>(Quality::High));
        config.add_number_option("whole", "Whole", "", 0, 100, 1, 0, false, 10);
        config.add_number_option("fraction", "Fraction", "", 0, 1, 0.01, 2, false, 0.25);
        config.add_string_option("name", "Name", "", "player");
        config.add_bool_option("flag", "Flag", "", false);
    }

    // Must stay declared before dir, because members are initialized in declaration order and dir
    // takes its path from this one.
    jorvo_test::TempFolder temp_folder{"jorvo_config"};
    const std::filesystem::path dir = temp_folder.path();
};

// An enumeration is stored by its key, a number without decimals as an integer, and the other
// kinds as plain JSON values.
TEST_F(ConfigFiles, ValuesAreStoredInTheirKindsForm) {
    Config config("Graphics", "graphics", false);
    declare(config);
    config.set_option_value("quality", std::uint32_t{2});
    // With no decimals the stored number is cut, not rounded: 75.9 becomes 75, where rounding
    // would give 76.
    config.set_option_value("whole", 75.9);
    config.set_option_value("fraction", 0.5);
    config.set_option_value("name", std::string("Zoë"));
    config.set_option_value("flag", true);
    ASSERT_TRUE(config.save_config());

    const fs::path file = dir / "graphics.json";
    EXPECT_EQ(python_view(file),
              "{\"flag\": true, \"fraction\": 0.5, \"name\": \"Zo\\u00eb\", \"quality\": \"Ultra\", \"whole\": 75}\n");
    // Four blanks per level, UTF-8 as it is, no newline at the end: the same
    // text Python writes for the same document.
    EXPECT_EQ(read_text(file),
              run(JORVO_TEST_PYTHON
                  " -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1])), indent=4, "
                  "ensure_ascii=False, sort_keys=True))' '" +
                  file.string() + "'"));

    // Each value saved above differs from its declared default, so the expectations below can be
    // met only by reading the file.
    Config reloaded("Graphics", "graphics", false);
    declare(reloaded);
    ASSERT_TRUE(reloaded.load_config());
    EXPECT_EQ(reloaded.get_option_value("quality"), V(std::uint32_t{2}));
    EXPECT_EQ(reloaded.get_option_value("whole"), V(75.0));
    EXPECT_EQ(reloaded.get_option_value("fraction"), V(0.5));
    EXPECT_EQ(reloaded.get_option_value("name"), V(std::string("Zoë")));
    EXPECT_EQ(reloaded.get_option_value("flag"), V(true));
}

TEST_F(ConfigFiles, AnEnumerationValueWithoutEntryIsLeftOutAndReloadsAsDefault) {
    Config config("Graphics", "graphics", false);
    declare(config);
    // Setting accepts the unlisted value 9 and the save still succeeds, but there is no key to
    // write, so the member is omitted. On reload the absent member gives the default 1, High.
    config.set_option_value("quality", std::uint32_t{9});
    ASSERT_TRUE(config.save_config());
    EXPECT_EQ(run("jq -c 'has(\"quality\")' '" + (dir / "graphics.json").string() + "'"), "false\n");

    Config reloaded("Graphics", "graphics", false);
    declare(reloaded);
    ASSERT_TRUE(reloaded.load_config());
    EXPECT_EQ(reloaded.get_option_value("quality"), V(std::uint32_t{1}));
}

TEST_F(ConfigFiles, StoredValuesOfTheWrongFormLoadAsDefaults) {
    // The json text is spliced in unquoted, so a case for a string has to bring its own escaped
    // quotes.
    struct Case {
        const char* label;
        const char* member;
        const char* json;
        V expected;
    };
    // Loading converts between number forms but not between kinds: the string "12" leaves whole at
    // 10, and 1 does not count as true. Ranges are not enforced either: 4000000000 loads although
    // the maximum of whole is 100, and 3 loads for fraction although its maximum is 1.
    const Case cases[] = {
        {"enumeration key in other case", "quality", "\"uLTRA\"", std::uint32_t{2}},
        {"enumeration key naming no entry", "quality", "\"Medium\"", std::uint32_t{1}},
        {"enumeration stored as a number", "quality", "2", std::uint32_t{1}},
        {"integer for a number", "fraction", "3", 3.0},
        {"unsigned for a number", "whole", "4000000000", 4000000000.0},
        {"string for a number", "whole", "\"12\"", 10.0},
        {"number for a boolean", "flag", "1", false},
        {"boolean", "flag", "true", true},
        {"number for a string", "name", "5", std::string("player")},
        {"null", "name", "null", std::string("player")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Builds a document with a single member, for example {"quality": "Medium"}, and replaces
        // the file of the previous case.
        write_text(dir / "graphics.json", std::string("{\"") + c.member + "\": " + c.json + "}");
        Config config("Graphics", "graphics", false);
        declare(config);
        ASSERT_TRUE(config.load_config());
        EXPECT_EQ(config.get_option_value(c.member), c.expected);
    }
}

TEST_F(ConfigFiles, UnknownMembersAreIgnoredAndDropped) {
    write_text(dir / "graphics.json", "{\"flag\": true, \"retired\": 3} trailing text is not examined");
    Config config("Graphics", "graphics", false);
    declare(config);
    ASSERT_TRUE(config.load_config());
    EXPECT_EQ(config.get_option_value("flag"), V(true));
    // Saving builds the document from the declared options, so a member that no option claims is
    // gone after one load and save.
    ASSERT_TRUE(config.save_config());
    EXPECT_EQ(run("jq -c 'has(\"retired\"), .flag' '" + (dir / "graphics.json").string() + "'"), "false\ntrue\n");
}

// Both kinds of config report success without a file, but only the tab creates one; a mod's folder
// stays untouched until something is saved.
TEST_F(ConfigFiles, MissingFilesGiveDefaultsAndATabWritesThem) {
    Config tab("Graphics", "graphics", true);
    declare(tab);
    int after_load = 0;
    tab.after_load_callback = [&] { ++after_load; };
    ASSERT_TRUE(tab.load_config());
    EXPECT_EQ(python_view(dir / "graphics.json"),
              "{\"flag\": false, \"fraction\": 0.25, \"name\": \"player\", \"quality\": \"High\", \"whole\": 10}\n");
    // Falling back to defaults does not count as a load for the hook: it stays silent although
    // load_config returned true.
    EXPECT_EQ(after_load, 0);
    EXPECT_TRUE(tab.pending_updates.empty());

    Config mod;
    mod.set_id("some.mod");
    declare(mod);
    ASSERT_TRUE(mod.load_config());
    EXPECT_FALSE(fs::exists(dir / "mod_config" / "some.mod.json"));
    EXPECT_EQ(mod.get_option_value("whole"), V(10.0));
}

TEST_F(ConfigFiles, ABrokenFileFallsBackToItsBackup) {
    struct Case {
        const char* label;
        const char* text;
        bool reports; // one line on standard error
    };
    // Text that fails to parse, including a number beyond the range of a double, falls back
    // silently. Text that parses to something other than an object is reported first and then
    // takes the same fallback.
    const Case cases[] = {
        {"syntax error", "{\"flag\": tru", false},
        {"empty file", "", false},
        {"a number too large for a double", "1e400", false},
        {"a member value too large for a double", "{\"whole\": 1e400}", false},
        {"an array", "[]", true},
        {"a number", "42", true},
        {"a string", "\"flag\"", true},
        {"a boolean", "true", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const bool with_backup : {true, false}) {
            SCOPED_TRACE(with_backup ? "backup present" : "no backup");
            // Removes the backup left by the previous round, which would otherwise supply 33 in a
            // round meant to have none. Removing a file that does not exist is no error here.
            fs::remove(dir / "graphics.json.bak");
            write_text(dir / "graphics.json", c.text);
            if (with_backup) {
                write_text(dir / "graphics.json.bak", "{\"whole\": 33}");
            }
            Config config("Graphics", "graphics", false);
            declare(config);
            ::testing::internal::CaptureStderr();
            EXPECT_TRUE(config.load_config());
            const std::string errors = ::testing::internal::GetCapturedStderr();
            // The number tells the source: 33 appears only in the backup, 10 is the declared
            // default.
            EXPECT_EQ(config.get_option_value("whole"), V(with_backup ? 33.0 : 10.0));
            if (c.reports) {
                // The whole captured text is compared, so the line must appear exactly once and
                // name the main file, also when the backup then supplies the values.
                EXPECT_EQ(errors, "TOLVAK_CONFIG error=not_an_object path=" + (dir / "graphics.json").string() + "\n");
            } else {
                EXPECT_EQ(errors, "");
            }
            if (!with_backup) {
                // The defaults were written as a new file.
                EXPECT_EQ(run("jq -c .whole '" + (dir / "graphics.json").string() + "'"), "10\n");
            }
        }
    }
}

TEST_F(ConfigFiles, AModDocumentWhoseStorageIsNotAnObjectFallsBack) {
    const fs::path file = dir / "mod_config" / "some.mod.json";
    write_text(file, "{\"mod_id\": \"some.mod\", \"storage\": [1, 2]}");
    // The += appends to the file name without a separator, giving some.mod.json.bak, and works on
    // a temporary copy so that file itself keeps its value. The backup has no mod_id, yet it is
    // accepted.
    write_text(fs::path(file) += ".bak", "{\"storage\": {\"flag\": true}}");
    Config mod;
    mod.set_id("some.mod");
    declare(mod);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(mod.load_config());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "TOLVAK_CONFIG error=not_an_object path=" + file.string() + "\n");
    EXPECT_EQ(mod.get_option_value("flag"), V(true));
}

TEST_F(ConfigFiles, ModDocumentsCarryAHeaderThatReadingIgnores) {
    // The project version is a global reached by reference. It is set so that the header has a
    // known text, 0.1.96-rc1, and put back below so that later tests do not inherit it.
    tolvak::get_project_version() = tolvak::Version{0, 1, 96, "-rc1"};
    Config mod;
    mod.set_id("some.mod");
    mod.set_mod_version("2.0.1");
    declare(mod);
    mod.set_option_value("name", std::string("modded"));
    const fs::path file = dir / "mod_config" / "some.mod.json";
    ASSERT_TRUE(mod.save_config_json(mod.get_json_config()));
    EXPECT_EQ(run("jq -c '[.mod_id, .mod_version, .tolvak_version, .storage.name]' '" + file.string() + "'"),
              "[\"some.mod\",\"2.0.1\",\"0.1.96-rc1\",\"modded\"]\n");
    tolvak::get_project_version() = tolvak::Version{};

    // A foreign id, a version of the wrong type and no header at all must load alike: only the
    // storage member decides the values.
    for (const char* header : {"\"mod_id\": \"other\", ", "\"tolvak_version\": 7, ", ""}) {
        SCOPED_TRACE(header);
        write_text(file, std::string("{") + header + "\"storage\": {\"name\": \"modded\"}}");
        Config reloaded;
        reloaded.set_id("some.mod");
        declare(reloaded);
        ASSERT_TRUE(reloaded.load_config());
        EXPECT_EQ(reloaded.get_option_value("name"), V(std::string("modded")));
    }
}

// With no option declared the document never becomes an object, so the file holds the bare word
// null. Both file forms must load again with that value.
TEST_F(ConfigFiles, ASchemaWithoutMembersWritesNull) {
    Config tab("Empty", "empty", false);
    ASSERT_TRUE(tab.save_config());
    EXPECT_EQ(read_text(dir / "empty.json"), "null");
    ASSERT_TRUE(tab.load_config());

    Config mod;
    mod.set_id("empty.mod");
    ASSERT_TRUE(mod.save_config_json(mod.get_json_config()));
    EXPECT_EQ(run("jq -c .storage '" + (dir / "mod_config" / "empty.mod.json").string() + "'"), "null\n");
    // The options are declared only after the save, so the null storage now meets a schema with
    // members, and those members take their defaults.
    declare(mod);
    ASSERT_TRUE(mod.load_config());
    EXPECT_EQ(mod.get_option_value("name"), V(std::string("player")));
}

// One callback invocation. The defaulted comparison lets a test compare whole vectors, which
// checks order and number of calls along with the values; V also tells a double from an integer of
// equal value.
struct Call {
    std::string option;
    V new_value;
    V old_value;
    OptionChangeContext context;
    bool operator==(const Call&) const = default;
};

TEST_F(ConfigFiles, ConfirmedChangesWaitInTheTemporaryLayer) {
    Config config("Sound", "sound", true);
    declare(config);
    std::vector<Call> calls;
    for (const char* option : {"whole", "flag"}) {
        // The option name is captured by value because the loop variable changes with each round,
        // while calls is captured by reference so that both callbacks fill one list.
        config.add_option_change_callback(option, [&calls, option](V now, V before, OptionChangeContext context) {
            calls.push_back({option, now, before, context});
        });
    }

    config.set_option_value("whole", 20.0);
    EXPECT_EQ(config.get_option_value("whole"), V(10.0));
    EXPECT_EQ(config.get_temp_option_value("whole"), V(20.0));
    EXPECT_TRUE(config.is_dirty());
    // Being dirty is a comparison with the applied value, not a flag that stays set: going from 20
    // back to the applied 10 makes the config clean again.
    config.set_option_value("whole", 10.0);
    EXPECT_FALSE(config.is_dirty());
    config.set_option_value("whole", 10.0); // unchanged: no callback
    config.set_option_value("whole", 30.0);
    config.set_option_value("flag", true);
    // Saving first moves the temporary values into the applied layer and then writes the file, so
    // the file shows 30 and true.
    ASSERT_TRUE(config.save_config());
    EXPECT_FALSE(config.is_dirty());
    EXPECT_EQ(run("jq -c '[.whole, .flag]' '" + (dir / "sound.json").string() + "'"), "[30,true]\n");

    using C = OptionChangeContext;
    // The temporary calls compare with the previous temporary value: 10 to 20, 20 to 10, 10 to 30.
    // The permanent call compares with the applied value, so it goes from 10 to 30 in one step and
    // never mentions 20.
    const std::vector<Call> expected = {
        {"whole", 20.0, 10.0, C::Temporary}, {"whole", 10.0, 20.0, C::Temporary}, {"whole", 30.0, 10.0, C::Temporary},
        {"flag", true, false, C::Temporary}, {"whole", 30.0, 10.0, C::Permanent}, {"flag", true, false, C::Permanent},
    };
    EXPECT_EQ(calls, expected);
}

TEST_F(ConfigFiles, RevertingRestoresAppliedValuesAndRefreshesEveryOption) {
    Config config("Sound", "sound", true);
    declare(config);
    std::vector<Call> calls;
    for (const char* option : {"whole", "flag"}) {
        config.add_option_change_callback(option, [&calls, option](V now, V before, OptionChangeContext context) {
            calls.push_back({option, now, before, context});
        });
    }
    config.set_option_value("flag", true);
    // Drops the traces of the change itself, so that what is checked below comes from the revert
    // alone.
    calls.clear();
    config.pending_updates.clear();
    config.revert_temp_config();
    EXPECT_FALSE(config.is_dirty());
    EXPECT_EQ(config.get_temp_option_value("flag"), V(false));
    EXPECT_EQ(calls, (std::vector<Call>{{"flag", false, true, OptionChangeContext::Temporary}}));
    // Only flag changed and only flag had a callback call, but the page gets a value record for
    // each of the five options, in declaration order.
    ASSERT_EQ(config.pending_updates.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(config.pending_updates[i].option_index, i);
        EXPECT_EQ(config.pending_updates[i].updates,
                  std::vector<ConfigOptionUpdateType>{ConfigOptionUpdateType::Value});
    }
}

TEST_F(ConfigFiles, LoadingRunsEveryCallbackOnceAndTheAfterLoadHook) {
    write_text(dir / "general.json", "{\"whole\": 10, \"flag\": true}");
    Config config("General", "general", false);
    declare(config);
    std::vector<Call> calls;
    for (const char* option : {"whole", "flag"}) {
        config.add_option_change_callback(option, [&calls, option](V now, V before, OptionChangeContext context) {
            calls.push_back({option, now, before, context});
        });
    }
    int after_load = 0;
    config.after_load_callback = [&] { ++after_load; };
    // Leaves a waiting update record before the load; the last expectation shows that loading
    // discards it.
    config.update_option_disabled("name", true);
    ASSERT_TRUE(config.load_config());
    // On load the old value passed is the new one. Flag goes from its default false to true but
    // reports true twice, and whole is reported although the file repeats its default 10.
    const std::vector<Call> expected = {{"whole", 10.0, 10.0, OptionChangeContext::Load},
                                        {"flag", true, true, OptionChangeContext::Load}};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(after_load, 1);
    EXPECT_TRUE(config.pending_updates.empty());
}

TEST_F(ConfigFiles, MigrationsSeeTheDocumentFirst) {
    write_text(dir / "general.json", "{\"old_flag\": true, \"whole\": 5}");
    Config config("General", "general", false);
    declare(config);
    // The migration edits the parsed document before any option is read from it, so the flag it
    // copies from old_flag loads like a stored one.
    ASSERT_TRUE(config.load_config([](nlohmann::json& document) {
        document["flag"] = document["old_flag"];
        return true;
    }));
    EXPECT_EQ(config.get_option_value("flag"), V(true));

    Config refused("General", "general", false);
    declare(refused);
    int after_load = 0;
    refused.after_load_callback = [&] { ++after_load; };
    // A migration that returns false makes the load fail: the values stay at their defaults and
    // the hook does not run.
    EXPECT_FALSE(refused.load_config([](nlohmann::json&) { return false; }));
    EXPECT_EQ(refused.get_option_value("whole"), V(10.0));
    EXPECT_EQ(after_load, 0);

    // A migration that leaves something other than an object gives defaults.
    Config reshaped("General", "general", false);
    declare(reshaped);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(reshaped.load_config([](nlohmann::json& document) {
        document = nlohmann::json::array();
        return true;
    }));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("error=not_an_object"), std::string::npos);
    EXPECT_EQ(reshaped.get_option_value("whole"), V(10.0));
}

TEST_F(ConfigFiles, ValueUpdatesOutsideThePage) {
    Config config("General", "general", false);
    declare(config);
    int callbacks = 0;
    config.add_option_change_callback("whole", [&](V, V, OptionChangeContext) { ++callbacks; });
    // Runs the callback at once and leaves one update record for the page; the apply and save
    // calls that follow add neither a callback call nor a second record.
    config.update_option_value("whole", 42.0);
    EXPECT_EQ(callbacks, 1);
    config.apply_option_value("whole");
    EXPECT_EQ(callbacks, 1) << "applying changes nothing without confirmation";
    ASSERT_TRUE(config.save_applied_config());
    EXPECT_EQ(run("jq -c .whole '" + (dir / "general.json").string() + "'"), "42\n");
    EXPECT_EQ(config.pending_updates.size(), 1u);

    // An option without an entry in the working layer stores nothing, but
    // the page is still told to refresh it.
    Config late("General", "general", false);
    declare(late);
    // The options were declared while confirmation was off, so the temporary layer that becomes
    // the working one here has no entries, and reading it answers with the default.
    late.requires_confirmation = true;
    late.update_option_value("flag", true);
    EXPECT_EQ(late.get_temp_option_value("flag"), V(false));
    ASSERT_EQ(late.pending_updates.size(), 1u);
    EXPECT_EQ(late.pending_updates[0].updates, std::vector<ConfigOptionUpdateType>{ConfigOptionUpdateType::Value});
}

TEST_F(ConfigFiles, FailedSavesKeepTheExistingFile) {
    Config config("General", "general", false);
    declare(config);
    int after_save = 0;
    config.after_save_callback = [&] { ++after_save; };

    // The folder does not exist, so the file cannot be created. The save returns false, but the
    // after-save hook runs all the same.
    tolvak::register_config_path(dir / "missing");
    EXPECT_FALSE(config.save_config());
    EXPECT_EQ(after_save, 1);
    tolvak::register_config_path(dir);

    ASSERT_TRUE(config.save_config());
    const std::string saved = read_text(dir / "general.json");
    // These two bytes are not valid UTF-8, and the JSON library throws when it has to write such a
    // string. The earlier file must survive this unchanged.
    config.set_option_value("name", std::string("\xff\xfe"));
    EXPECT_THROW(config.save_config(), nlohmann::json::type_error);
    EXPECT_EQ(read_text(dir / "general.json"), saved);
    // The hook counted the failed save and the successful one, but not the save that ended in an
    // exception.
    EXPECT_EQ(after_save, 2);
}

// The whole text has to match apart from letter case: a trailing blank or an extra letter makes it
// false, and so does "1".
TEST(ConfigBoolStrings, OnlyTrueOnAndYesCount) {
    for (const char* text : {"true", "TRUE", "On", "yes", "YeS"}) {
        EXPECT_TRUE(check_config_option_bool_string(text)) << text;
    }
    for (const char* text : {"false", "off", "no", "1", "", "true ", "yess"}) {
        EXPECT_FALSE(check_config_option_bool_string(text)) << text;
    }
}

} // namespace
