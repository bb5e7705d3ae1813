// The general tab: which options each combination of its flags declares,
// the defaults a fresh folder gets, stored values, and the copies that the
// input's threads read. The registry lives for the program, so every test
// runs in a fresh process of its own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "jorvo_test/fresh_process.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/thrown.hpp"
#include "jq_view.hpp"
#include "libtolvak/game.hpp"
#include "tolvakinput/input_settings.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/screens/ui_config_tab_general.hpp"
#include "tolvakui/screens/settings.hpp"

namespace {

namespace config = tolvakui::config;
namespace general = tolvakui::config::general;
using tolvakui::test::jq_view;

// Declares the tab with the chosen flags and returns the tab itself, not a copy. Callers register
// the configuration folder first, and call this once per process, since a declared tab stays in
// the registry.
tolvak::config::Config& create_general(bool rumble, bool gyro, bool mouse) {
    config::GeneralTabOptions options;
    options.has_rumble_strength = rumble;
    options.has_gyro_sensitivity = gyro;
    options.has_mouse_sensitivity = mouse;
    return *config::create_general_tab(options, config::general::tab_name);
}

// Collects the option ids in the order of the schema, so comparing the result with a list checks
// the order of the options as well as their presence.
std::vector<std::string> option_keys(const tolvak::config::Config& config) {
    std::vector<std::string> keys;
    for (const auto& option : config.get_config_schema().options) {
        keys.push_back(option.id);
    }
    return keys;
}

TEST(GeneralTab, EveryAccessRefusesBeforeTheTabExists) {
    // The checks sit in a lambda that is handed to the process macro below. Here the fresh process
    // matters because a tab created by another test would turn the refusals into ordinary reads.
    const auto body = [&] {
        // Compared as a whole, so a change to the wording has to be made here too. The same
        // sentence is expected from all the accesses, whether they read an option or ask whether
        // it exists.
        const std::string refusal = "General config has not been created yet. Call create_general_tab() first.";
        // The lambdas throw away what they read, as only the exception counts. The name beside
        // each one is printed when its expectation fails.
        const std::vector<std::pair<const char*, std::function<void()>>> accesses = {
            {"get_general_config", [] { config::get_general_config(); }},
            {"get_general_config_bool_value", [] { config::get_general_config_bool_value("debug_mode"); }},
            {"has_rumble_strength_option", [] { general::has_rumble_strength_option(); }},
            {"has_gyro_sensitivity_option", [] { general::has_gyro_sensitivity_option(); }},
            {"has_mouse_sensitivity_option", [] { general::has_mouse_sensitivity_option(); }},
            {"get_rumble_strength", [] { general::get_rumble_strength(); }},
            {"get_gyro_sensitivity", [] { general::get_gyro_sensitivity(); }},
            {"get_mouse_sensitivity", [] { general::get_mouse_sensitivity(); }},
            {"get_mouse_sensitivity_x", [] { general::get_mouse_sensitivity_x(); }},
            {"get_mouse_sensitivity_y", [] { general::get_mouse_sensitivity_y(); }},
            {"get_joystick_deadzone", [] { general::get_joystick_deadzone(); }},
            {"get_background_input_mode_enabled", [] { general::get_background_input_mode_enabled(); }},
            {"get_debug_mode_enabled", [] { general::get_debug_mode_enabled(); }},
        };
        for (const auto& [name, access] : accesses) {
            EXPECT_EQ(jorvo_test::runtime_error_of(access), refusal) << name;
        }
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

// Each flag adds its options at its place; the others are always there.
// An option that was not declared has no value to read.
TEST(GeneralTab, TheFlagsChooseTheOptionsInTheirOrder) {
    // The loop counts through the eight combinations, one bit per flag. For example, 5 is binary
    // 101, rumble and mouse without gyro, and expects debug_mode, rumble_strength, the three mouse
    // options, joystick_deadzone and background_input_mode.
    for (int flags = 0; flags < 8; ++flags) {
        const bool rumble = (flags & 1) != 0;
        const bool gyro = (flags & 2) != 0;
        const bool mouse = (flags & 4) != 0;
        SCOPED_TRACE("rumble " + std::to_string(rumble) + ", gyro " + std::to_string(gyro) + ", mouse " +
                     std::to_string(mouse));
        const auto body = [&] {
            // The folder is created inside the body, so the eight processes do not find each
            // other's settings files.
            jorvo_test::TempFolder folder("general_tab");
            tolvak::register_config_path(folder.path());
            tolvak::config::Config& tab = create_general(rumble, gyro, mouse);
            // The expected list grows in the order in which the tab declares its options. An
            // option pushed at another place here would fail the comparison even with the right
            // set of keys.
            std::vector<std::string> expected = {"debug_mode"};
            if (rumble) {
                expected.push_back("rumble_strength");
            }
            if (gyro) {
                expected.push_back("gyro_sensitivity");
            }
            if (mouse) {
                // The two axis multipliers come before the overall sensitivity, although the flag
                // is named after the latter.
                expected.insert(expected.end(), {"mouse_sensitivity_x", "mouse_sensitivity_y", "mouse_sensitivity"});
            }
            expected.insert(expected.end(), {"joystick_deadzone", "background_input_mode"});
            EXPECT_EQ(option_keys(tab), expected);
            // Compares addresses: the getter has to hand out the very tab that was created,
            // because changes made through one must show through the other.
            EXPECT_EQ(&config::get_general_config(), &tab);
            EXPECT_EQ(general::has_rumble_strength_option(), rumble);
            EXPECT_EQ(general::has_gyro_sensitivity_option(), gyro);
            EXPECT_EQ(general::has_mouse_sensitivity_option(), mouse);
            // Pairs whether the option was declared with the getter that reads it. Deadzone and
            // background mode are left out, as no flag governs them.
            const std::vector<std::pair<bool, std::function<void()>>> getters = {
                {rumble, [] { general::get_rumble_strength(); }},
                {gyro, [] { general::get_gyro_sensitivity(); }},
                {mouse, [] { general::get_mouse_sensitivity(); }},
                {mouse, [] { general::get_mouse_sensitivity_x(); }},
                {mouse, [] { general::get_mouse_sensitivity_y(); }},
            };
            for (std::size_t i = 0; i < getters.size(); ++i) {
                // Just std::bad_variant_access counts as a refusal; an exception of another type
                // leaves the loop. The comparison after the catch works both ways: a getter that
                // throws for a declared option fails, and so does one that returns a value for an
                // absent option.
                bool refused = false;
                try {
                    getters[i].second();
                } catch (const std::bad_variant_access&) {
                    refused = true;
                }
                EXPECT_EQ(refused, !getters[i].first) << "getter " << i;
            }
            EXPECT_TRUE(tab.is_config_option_hidden(0)) << "debug mode is never shown";
            // Starts at 1 because index 0 is the debug switch, the first entry of the expected
            // list in all combinations. The label expected[i] relies on both lists having the same
            // order, which was compared above.
            for (std::size_t i = 1; i < tab.get_config_schema().options.size(); ++i) {
                EXPECT_FALSE(tab.is_config_option_hidden(i)) << expected[i];
            }
        };
        // One process per combination: the flags take effect when the tab is declared, so a second
        // combination needs a registry without the tab.
        JORVO_EXPECT_IN_FRESH_PROCESS(body());
    }
}

// The rows as the options page shows them, from the table of options.
TEST(GeneralTab, OptionsCarryTheirNamesRangesAndDescriptions) {
    const auto body = [&] {
        jorvo_test::TempFolder folder("general_tab");
        tolvak::register_config_path(folder.path());
        // All three flags are set so that each row of the table below has an option to look up.
        const tolvak::config::Config& tab = create_general(true, true, true);
        // Holds just what differs between the rows. The minimum of 0, the precision of 0 and the
        // percent display are the same for all of them and are checked as constants in the loop.
        struct Number {
            const char* key;
            const char* name;
            double max;
            double step;
            double default_value;
            const char* description;
        };
        // The two axis multipliers run to 200 in steps of 5, so 100 leaves room on both sides,
        // while the others run to 100 in steps of 1. The descriptions include their markup, since
        // the page receives them as they stand.
        const Number numbers[] = {
            {"rumble_strength", "Rumble Strength", 100, 1, 25,
             "Controls the strength of rumble when using a controller that supports it. <b>Setting this to zero "
             "will disable rumble.</b>"},
            {"gyro_sensitivity", "Gyro Sensitivity", 100, 1, 100,
             "Controls the sensitivity of gyro aiming on supported controllers. 100% follows the controller's "
             "rotation.<b>Setting this to zero will disable gyro.</b><br /><br /><b>Note: To recalibrate controller "
             "gyro, set the controller down on a still, flat surface for 5 seconds.</b>"},
            {"mouse_sensitivity_x", "Mouse Horizontal Sensitivity", 200, 5, 100,
             "Horizontal multiplier for mouse aiming."},
            {"mouse_sensitivity_y", "Mouse Vertical Sensitivity", 200, 5, 100, "Vertical multiplier for mouse aiming."},
            {"mouse_sensitivity", "Mouse Sensitivity", 100, 1, 41,
             "Controls mouse-look sensitivity. <b>Setting this to zero will disable mouse aiming.</b>"},
            {"joystick_deadzone", "Joystick Deadzone", 100, 1, 5, "Applies a deadzone to joystick inputs."},
        };
        for (const Number& row : numbers) {
            SCOPED_TRACE(row.key);
            const tolvak::config::ConfigOption& option = tab.get_option(std::string(row.key));
            EXPECT_EQ(option.name, row.name);
            EXPECT_EQ(option.description, row.description);
            // std::get throws when the option is not a number, which ends the body before the
            // values are compared.
            const auto& number = std::get<tolvak::config::ConfigOptionNumber>(option.details);
            EXPECT_EQ(number.min, 0.0);
            EXPECT_EQ(number.max, row.max);
            EXPECT_EQ(number.step, row.step);
            EXPECT_EQ(number.precision, 0);
            EXPECT_TRUE(number.percent);
            EXPECT_EQ(number.default_value, row.default_value);
        }
        const tolvak::config::ConfigOption& debug = tab.get_option(std::string("debug_mode"));
        EXPECT_EQ(debug.name, "Debug Mode");
        EXPECT_EQ(debug.description, "Enables debugging features.");
        const tolvak::config::ConfigOption& background = tab.get_option(std::string("background_input_mode"));
        EXPECT_EQ(background.name, "Background Input Mode");
        EXPECT_EQ(background.description, "Allows the game to read controller input when out of focus.<br/><b>This "
                                          "setting does not affect keyboard input.</b>");
        const auto& entries = std::get<tolvak::config::ConfigOptionEnum>(background.details);
        // An assertion, not an expectation, because the entries are read by index right after it
        // and a shorter list would be read past its end.
        ASSERT_EQ(entries.options.size(), 2u);
        EXPECT_EQ(entries.options[0].value, 0u);
        // Key and name are joined with a slash so that one comparison covers both. The key is the
        // text stored in the file, as in "background_input_mode":"On", while the value beside it
        // is what the program sets and reads.
        EXPECT_EQ(entries.options[0].key + "/" + entries.options[0].name, "Off/Off");
        EXPECT_EQ(entries.options[1].value, 1u);
        EXPECT_EQ(entries.options[1].key + "/" + entries.options[1].name, "On/On");
        EXPECT_EQ(entries.default_value, 1u);
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

// The program's tabs in a fresh folder: the files written, read back with
// jq, and what the readers get.
TEST(GeneralTab, AFreshFolderGetsTheDefaultsInItsFiles) {
    const auto body = [&] {
        jorvo_test::TempFolder folder("general_tab");
        tolvak::register_config_path(folder.path());
        create_general(true, true, true);
        // The sound tab is declared before finalize() as well, so that one call has to produce
        // both files.
        config::create_sound_tab(config::sound::tab_name);
        config::finalize();
        // The members are expected in alphabetical order, not in the order of declaration. An enum
        // appears as the key of its entry, a percentage as a plain whole number.
        EXPECT_EQ(
            jq_view(folder / "general.json"),
            R"({"background_input_mode":"On","debug_mode":false,"gyro_sensitivity":100,"joystick_deadzone":5,)"
            R"("mouse_sensitivity":41,"mouse_sensitivity_x":100,"mouse_sensitivity_y":100,"rumble_strength":25})");
        EXPECT_EQ(jq_view(folder / "sound.json"), R"({"main_volume":100})");
        EXPECT_EQ(general::get_rumble_strength(), 25.0);
        EXPECT_EQ(general::get_gyro_sensitivity(), 100.0);
        EXPECT_EQ(general::get_mouse_sensitivity_x(), 100.0);
        EXPECT_EQ(general::get_mouse_sensitivity_y(), 100.0);
        EXPECT_EQ(general::get_mouse_sensitivity(), 41.0);
        EXPECT_EQ(general::get_joystick_deadzone(), 5.0);
        EXPECT_TRUE(general::get_background_input_mode_enabled());
        EXPECT_FALSE(general::get_debug_mode_enabled());
        // The debug switch is read in two ways, through its own getter and by its key. Both have
        // to agree with the file.
        EXPECT_FALSE(config::get_general_config_bool_value("debug_mode"));
        EXPECT_EQ(config::sound::get_main_volume(), 100.0);
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

// Stored values reach the readers, the hidden debug switch included, and a
// change on the options page is written and published at once.
TEST(GeneralTab, StoredAndChangedValuesReachTheReaders) {
    // The last two columns are what the readers return for the stored text. A member the text
    // leaves out reads as its default, so debug is false in the first two rows.
    struct Case {
        const char* label;
        const char* stored;
        bool background;
        bool debug;
    } const cases[] = {
        {"background on", R"({"background_input_mode": "On", "joystick_deadzone": 12})", true, false},
        {"background off", R"({"background_input_mode": "Off", "joystick_deadzone": 12})", false, false},
        {"debug on", R"({"debug_mode": true, "background_input_mode": "Off", "joystick_deadzone": 12})", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto body = [&] {
            jorvo_test::TempFolder folder("general_tab");
            tolvak::register_config_path(folder.path());
            // Written before the tab is declared and finalize() reads the folder; a file written
            // later would not reach the readers here.
            jorvo_test::write_text(folder / "general.json", c.stored);
            // Without the flags the tab has just its three permanent options, which keeps the file
            // expected at the end down to three members.
            tolvak::config::Config& tab = create_general(false, false, false);
            config::finalize();
            EXPECT_EQ(general::get_background_input_mode_enabled(), c.background);
            EXPECT_EQ(general::get_debug_mode_enabled(), c.debug);
            EXPECT_EQ(config::get_general_config_bool_value("debug_mode"), c.debug);
            EXPECT_EQ(general::get_joystick_deadzone(), 12.0);

            // The readers are asked again before save_config(), which shows that a change is
            // published when it is set and does not wait for the file. The deadzone goes from the
            // stored 12 to 30.
            tab.set_option_value("joystick_deadzone", 30.0);
            tab.set_option_value("debug_mode", !c.debug);
            // An enum is set through its entry's value as a std::uint32_t, 0 for Off and 1 for On.
            // The row "background on" therefore sets 0, and the reader has to turn false.
            tab.set_option_value("background_input_mode", std::uint32_t{c.background ? 0u : 1u});
            EXPECT_EQ(general::get_joystick_deadzone(), 30.0);
            EXPECT_EQ(general::get_debug_mode_enabled(), !c.debug);
            EXPECT_EQ(general::get_background_input_mode_enabled(), !c.background);
            // The options page writes the file on each change.
            tab.save_config();
            // Both texts are the opposite of what the row stored, following the changes above. For
            // "background on" the file becomes
            // {"background_input_mode":"Off","debug_mode":true,"joystick_deadzone":30}.
            const std::string debug = c.debug ? "false" : "true";
            const std::string background = c.background ? "Off" : "On";
            EXPECT_EQ(jq_view(folder / "general.json"), R"({"background_input_mode":")" + background +
                                                            R"(","debug_mode":)" + debug +
                                                            R"(,"joystick_deadzone":30})");
        };
        JORVO_EXPECT_IN_FRESH_PROCESS(body());
    }
}

// What the input reads of the tab, as a whole record: absent options read
// as the input's neutral values, stored values arrive when the tab is
// declared and read, and each applied change at once.
TEST(GeneralTab, TheInputReadsTheOptionsItUses) {
    struct Case {
        const char* label;
        // In the order in which create_general() takes them, and used again below to set just
        // those options that the tab has.
        bool rumble, gyro, mouse;
        // The record expected once the tab is declared and the files are read; the next one is
        // expected after the changes, with no save in between.
        tolvakinput::InputSettings declared;
        tolvakinput::InputSettings changed;
    };
    // Members not named in a row keep the defaults of InputSettings, which are the neutral values.
    // In the first row that covers all the mouse, rumble and gyro members, so a value leaking in
    // from an undeclared option would show.
    const Case cases[] = {
        {"no input option but the deadzone",
         false,
         false,
         false,
         {.joystick_deadzone = 12.0},
         {.joystick_deadzone = 30.0}},
        {"every option",
         true,
         true,
         true,
         {.has_mouse_sensitivity_option = true,
          .has_rumble_strength_option = true,
          .mouse_sensitivity = 41.0,
          .mouse_sensitivity_x = 150.0,
          .mouse_sensitivity_y = 100.0,
          .joystick_deadzone = 12.0,
          .rumble_strength = 25.0,
          .gyro_sensitivity = 100.0},
         {.has_mouse_sensitivity_option = true,
          .has_rumble_strength_option = true,
          .mouse_sensitivity = 0.0,
          .mouse_sensitivity_x = 150.0,
          .mouse_sensitivity_y = 20.0,
          .joystick_deadzone = 30.0,
          .rumble_strength = 60.0,
          .gyro_sensitivity = 10.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto body = [&] {
            jorvo_test::TempFolder folder("general_tab");
            tolvak::register_config_path(folder.path());
            // Both rows get the same file. The first row does not declare mouse_sensitivity_x, so
            // the stored 150 must not reach its record; in the second row it replaces the default
            // of 100.
            jorvo_test::write_text(folder / "general.json", R"({"joystick_deadzone": 12, "mouse_sensitivity_x": 150})");
            // Needs a process in which no tab has been declared or read yet, or the record would
            // already hold published values.
            EXPECT_EQ(tolvakinput::input_settings(), tolvakinput::InputSettings{}) << "nothing before the tab";
            tolvak::config::Config& tab = create_general(c.rumble, c.gyro, c.mouse);
            config::finalize();
            EXPECT_EQ(tolvakinput::input_settings(), c.declared);
            tab.set_option_value("joystick_deadzone", 30.0);
            if (c.mouse) {
                // The horizontal multiplier is left alone on purpose: the stored 150 has to
                // survive the changes to its neighbours. Zero is the lowest value the option takes
                // and must arrive as it is, not be mistaken for an absent option.
                tab.set_option_value("mouse_sensitivity", 0.0);
                tab.set_option_value("mouse_sensitivity_y", 20.0);
            }
            if (c.rumble) {
                tab.set_option_value("rumble_strength", 60.0);
            }
            if (c.gyro) {
                tab.set_option_value("gyro_sensitivity", 10.0);
            }
            // The whole record is compared, so a change that overwrote a member it does not belong
            // to would fail here too.
            EXPECT_EQ(tolvakinput::input_settings(), c.changed);
        };
        JORVO_EXPECT_IN_FRESH_PROCESS(body());
    }
}

} // namespace
