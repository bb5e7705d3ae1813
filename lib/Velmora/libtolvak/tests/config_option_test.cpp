/*
 * Covers the part of Config that works in memory: declaring options, looking them up, deriving
 * disabled and hidden states from other options' values, and queuing update records for the page.
 * Nothing is loaded or saved here, so the tests need no folder. Values pass through a variant, and
 * the expectations depend on its alternative as well as its content. Changes to an option's state
 * reach pending_updates, which keeps one record per option with the kinds of change in the order
 * they were reported.
 */
#include "libtolvak/config.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tolvak::config;

namespace {

// The implicit values 0, 1 and 2 equal the positions in mode_entries, and the tests rely on this
// when they write plain numbers for modes.
enum class Mode {
    Off,
    On,
    Auto
};

// The second text serves as both key and shown name. The third is optional and plays no part in
// the key lookup.
std::vector<ConfigOptionEnumOption> mode_entries() {
    return {{Mode::Off, "Off", "Turned off"}, {Mode::On, "On"}, {Mode::Auto, "Auto", "Automatic"}};
}

TEST(ConfigOptions, TypedOptionsCarryTheirDetailsAndDefaults) {
    Config config("General", "general", false);
    // The percent form supplies the range itself: 0 to 100 in steps of 1 without decimals.
    config.add_percent_number_option("volume", "Volume", "Loudness", 50);
    config.add_enum_option("mode", "Mode", "", mode_entries(), static_cast<std::uint32_t>(Mode::Auto));
    config.add_string_option("name", "Name", "", "player", true);
    config.add_bool_option("flag", "Flag", "", true);

    const ConfigOption& volume = config.get_option("volume");
    EXPECT_EQ(volume.type, ConfigOptionType::Number);
    EXPECT_FALSE(volume.hidden);
    const auto& number = std::get<ConfigOptionNumber>(volume.details);
    EXPECT_EQ(number.min, 0);
    EXPECT_EQ(number.max, 100);
    EXPECT_EQ(number.step, 1);
    EXPECT_EQ(number.precision, 0);
    EXPECT_TRUE(number.percent);
    EXPECT_EQ(number.default_value, 50);
    // The default was given as the integer 50 but is stored as a double; comparing with an integer
    // alternative would fail.
    EXPECT_EQ(config.get_config_storage().value_map.at("volume"), ConfigValueVariant(50.0));

    EXPECT_EQ(config.get_option_value("mode"), ConfigValueVariant(std::uint32_t{2}));
    EXPECT_EQ(config.get_option_value("name"), ConfigValueVariant(std::string("player")));
    EXPECT_TRUE(config.get_option("name").hidden);
    EXPECT_EQ(config.get_option_value("flag"), ConfigValueVariant(true));
    EXPECT_EQ(config.get_option(1).id, "mode");
    EXPECT_EQ(std::get<ConfigOptionEnum>(config.get_option(1).details).options[1].name, "On");
    EXPECT_THROW((void)std::get<ConfigOptionBool>(volume.details), std::bad_variant_access);

    EXPECT_EQ(config.file_name, "general.json");
    EXPECT_FALSE(config.is_mod_config);
    // A config constructed without arguments is a mod config, and its file name follows from the
    // id set afterwards.
    Config mod;
    EXPECT_EQ(mod.name, "Mod Config");
    EXPECT_TRUE(mod.is_mod_config);
    EXPECT_FALSE(mod.requires_confirmation);
    mod.set_id("some.mod");
    EXPECT_EQ(mod.file_name, "some.mod.json");
}

TEST(ConfigOptions, LookupsOfUnknownOptions) {
    Config config("Tab", "tab", false);
    config.add_bool_option("a", "A", "", false);
    config.add_bool_option("b", "B", "", false);
    config.add_bool_option("c", "C", "", false);
    // Three options occupy the indexes 0 to 2, so 3 is the first index out of range. The exception
    // is caught by hand because its text is checked too.
    try {
        (void)config.get_option(std::size_t{3});
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Option index out of range: 3");
    }
    try {
        (void)config.get_option("missing");
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Option ID not found: missing");
    }
    EXPECT_FALSE(config.has_option("missing"));
    // Unlike get_option, the value getters do not throw for an unknown id: they return a variant
    // holding its first alternative, so callers have to check for that.
    EXPECT_EQ(config.get_option_value("missing").index(), 0u);
    EXPECT_EQ(config.get_option_default_value("missing").index(), 0u);
}

TEST(ConfigOptions, TheTemporaryLayerOfAConfigWithoutConfirmationStaysAtDefaults) {
    Config config("Tab", "tab", false);
    config.add_bool_option("flag", "Flag", "", false);
    // Without confirmation the change goes straight to the applied layer, and the temporary one
    // keeps the false it got at declaration.
    config.set_option_value("flag", true);
    EXPECT_EQ(config.get_option_value("flag"), ConfigValueVariant(true));
    EXPECT_EQ(config.get_temp_option_value("flag"), ConfigValueVariant(false));
}

TEST(ConfigOptions, ARepeatedIdPointsAtTheNewerOption) {
    Config config("Tab", "tab", false);
    config.add_bool_option("x", "First", "", false);
    config.add_string_option("x", "Second", "", "s");
    EXPECT_EQ(config.get_option("x").name, "Second");
    // The first option is not removed: it stays in the schema and keeps its index, but the id now
    // leads to the second one, including its value of another type.
    EXPECT_EQ(config.get_config_schema().options.size(), 2u);
    EXPECT_EQ(config.get_option_value("x"), ConfigValueVariant(std::string("s")));
}

TEST(ConfigOptions, EnumerationEntriesMatchKeysIgnoringAsciiCase) {
    const ConfigOptionEnum details{mode_entries(), 0};
    struct Case {
        const char* text;
        int found; // index, -1 for none
    };
    // The key must match in full: "auto " fails because of the blank, and "Automatic" is the
    // description of an entry, not its key.
    const Case cases[] = {{"auto", 2}, {"AUTO", 2}, {"Auto", 2}, {"auto ", -1}, {"", -1}, {"Automatic", -1}};
    for (const Case& c : cases) {
        const auto it = details.find_option_from_string(c.text);
        // Turns the iterator into an index so that a failed case prints a readable number, with -1
        // standing for the end iterator.
        EXPECT_EQ(it == details.options.end() ? -1 : static_cast<int>(it - details.options.begin()), c.found)
            << '"' << c.text << '"';
    }
    EXPECT_EQ(details.find_option_from_value(1)->key, "On");
    EXPECT_EQ(details.find_option_from_value(7), details.options.end());
}

TEST(ConfigOptions, CanAddOptionRefusesRepeatedKeysAndValues) {
    const ConfigOptionEnum two{{{0u, "first"}, {1u, "second"}}, 0};
    struct Case {
        const char* label;
        const char* key;
        std::uint32_t value;
        bool allowed;
    };
    // One collision is enough to refuse an entry, be it the key in any letter case or the value.
    // Only "third" with 2 is new in both respects.
    const Case cases[] = {
        {"same key in other case, new value", "FIRST", 9, false},
        {"same key in other case, same value", "First", 0, false},
        {"new key, used value", "third", 1, false},
        {"new key, new value", "third", 2, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(two.can_add_option(c.key, c.value), c.allowed) << c.label;
    }
    EXPECT_TRUE(ConfigOptionEnum{}.can_add_option("first", 0));
}

TEST(ConfigOptions, DependenciesCompareValuesByAlternativeAndContent) {
    ConfigOptionDependency dependency;
    // Option 1 depends on option 0 and matches while option 0 holds the integer 1. The check takes
    // the index and value of the option depended on and returns a result for each dependent
    // option.
    dependency.add_option_dependency(1, 0, {std::uint32_t{1}});
    EXPECT_EQ(dependency.check_option_dependencies(0, std::uint32_t{1}).at(1), true);
    // The double 1.0 equals 1 as a number but is another alternative of the variant, so it does
    // not match.
    EXPECT_EQ(dependency.check_option_dependencies(0, 1.0).at(1), false);
    EXPECT_EQ(dependency.check_option_dependencies(0, std::uint32_t{2}).at(1), false);
    EXPECT_TRUE(dependency.check_option_dependencies(5, std::uint32_t{1}).empty());

    ConfigOptionDependency nan;
    // NaN is unequal to itself, so a dependency that lists it can never match.
    nan.add_option_dependency(1, 0, {std::nan("")});
    EXPECT_EQ(nan.check_option_dependencies(0, std::nan("")).at(1), false);
}

TEST(ConfigOptions, ALaterDependencyListReplacesTheEarlierOne) {
    Config config("Tab", "tab", false);
    config.add_enum_option("a", "A", "", mode_entries(), 0);
    config.add_bool_option("b", "B", "", false);
    config.add_bool_option("c", "C", "", false);
    config.add_option_disable_dependency("b", "a", {std::uint32_t{0}});
    // This replaces the values listed for b, but b stays tied to a as well, so changes of either
    // option evaluate b against the new list [true].
    config.add_option_disable_dependency("b", "c", {true});
    EXPECT_FALSE(config.is_config_option_disabled(1)) << "adding evaluates nothing";

    // A's value 0 was listed only in the replaced list.
    config.derive_option_dependencies(0);
    EXPECT_FALSE(config.is_config_option_disabled(1));
    config.set_option_value("c", true);
    EXPECT_TRUE(config.is_config_option_disabled(1));
    // A now tests its own value against [true]: no match, so B is enabled.
    config.set_option_value("a", std::uint32_t{1});
    // The option evaluated last decides: c still holds true, which disabled b a moment ago, yet
    // the change of a enables it again.
    EXPECT_FALSE(config.is_config_option_disabled(1));
}

TEST(ConfigOptions, DerivationFollowsTheWorkingLayerAndRecordsChanges) {
    Config config("Tab", "tab", true);
    config.add_bool_option("enabled", "Enabled", "", true);
    config.add_number_option("speed", "Speed", "", 0, 10, 1, 0, false, 5);
    config.add_string_option("note", "Note", "", "", false);
    // Speed is disabled, and note hidden, while enabled holds false. The derivation has to react
    // to the temporary value, since nothing is saved in this test.
    config.add_option_disable_dependency("speed", "enabled", {false});
    config.add_option_hidden_dependency("note", "enabled", {false});

    config.set_option_value("enabled", false); // temporary layer
    EXPECT_TRUE(config.is_config_option_disabled(1));
    EXPECT_TRUE(config.is_config_option_hidden(2));
    config.set_option_value("enabled", true);
    EXPECT_FALSE(config.is_config_option_disabled(1));
    EXPECT_FALSE(config.is_config_option_hidden(2));

    ASSERT_EQ(config.pending_updates.size(), 2u);
    using T = ConfigOptionUpdateType;
    // Each dependent option has one record with two entries, one for switching on and one for
    // switching off. The records are told apart by option index, so their order does not matter
    // here.
    for (const auto& record : config.pending_updates) {
        const auto expected =
            record.option_index == 1 ? std::vector<T>{T::Disabled, T::Disabled} : std::vector<T>{T::Hidden, T::Hidden};
        EXPECT_EQ(record.updates, expected) << record.option_index;
    }
    config.pending_updates.clear();
    config.derive_all_config_option_dependencies();
    EXPECT_TRUE(config.pending_updates.empty()) << "re-deriving an unchanged state records nothing";
}

TEST(ConfigOptions, PresentationStateAndItsRecords) {
    using T = ConfigOptionUpdateType;
    Config config("Tab", "tab", false);
    config.add_enum_option("mode", "Mode", "old", mode_entries(), 0);
    config.add_bool_option("secret", "Secret", "", false, true);
    config.add_bool_option("plain", "Plain", "", false);

    // An option declared as hidden cannot be shown this way: the call changes nothing and leaves
    // no record.
    config.update_option_hidden("secret", false);
    EXPECT_TRUE(config.is_config_option_hidden(1));
    config.update_option_disabled("plain", true);
    // Repeating a disabled state adds no second record entry, whereas the repeated call for an
    // enumeration entry below is recorded twice.
    config.update_option_disabled("plain", true);
    config.update_enum_option_disabled("mode", 2, true);
    config.update_enum_option_disabled("mode", 2, true);
    EXPECT_TRUE(config.get_enum_option_disabled(0, 2));
    EXPECT_FALSE(config.get_enum_option_disabled(0, 1));
    config.update_option_enum_details("mode", "details");
    EXPECT_EQ(config.get_enum_option_details(0), "details");
    // The argument is an option index, and option 2 is a boolean without entry details, so the
    // answer is empty.
    EXPECT_EQ(config.get_enum_option_details(2), "");
    config.update_option_description("mode", "new");
    EXPECT_EQ(config.get_option("mode").description, "new");
    config.update_option_hidden("plain", true);
    // An unknown id is ignored: no exception and no record.
    config.update_option_hidden("unknown", true);

    ASSERT_EQ(config.pending_updates.size(), 2u);
    // Records stand in the order of the first report, not of the index: plain was reported before
    // mode, and its later hidden change joins the record it already has.
    EXPECT_EQ(config.pending_updates[0].option_index, 2u);
    EXPECT_EQ(config.pending_updates[0].updates, (std::vector<T>{T::Disabled, T::Hidden}));
    EXPECT_EQ(config.pending_updates[1].option_index, 0u);
    EXPECT_EQ(config.pending_updates[1].updates,
              (std::vector<T>{T::EnumDisabled, T::EnumDisabled, T::EnumDetails, T::Description}));
}

TEST(ConfigOptions, UpdateRecordsGroupByOptionInFirstReportOrder) {
    using T = ConfigOptionUpdateType;
    Config config("Tab", "tab", false);
    // No option is declared, so reporting does not check the index. The second report for 3 joins
    // its first record instead of opening a third one after 5.
    config.report_config_option_update(3, T::Hidden);
    config.report_config_option_update(5, T::Value);
    config.report_config_option_update(3, T::Disabled);
    ASSERT_EQ(config.pending_updates.size(), 2u);
    EXPECT_EQ(config.pending_updates[0].option_index, 3u);
    EXPECT_EQ(config.pending_updates[0].updates, (std::vector<T>{T::Hidden, T::Disabled}));
    EXPECT_EQ(config.pending_updates[1].option_index, 5u);
    EXPECT_EQ(config.pending_updates[1].updates, (std::vector<T>{T::Value}));
}

} // namespace
