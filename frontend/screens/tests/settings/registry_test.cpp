// The settings registry: declared tabs and their configurations, the one
// reading of every settings file, lookups and their refusals, and what
// leaving a configuration's tab does. The registry lives for the program,
// so every test runs in a fresh process of its own.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo_test/fresh_process.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/thrown.hpp"
#include "libtolvak/game.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakui/screens/ui_config.hpp"
#include "tolvakui/runtime/prompt.hpp"
#include "jq_view.hpp"
#include "program_tabs.hpp"
#include "ui_config_internal.hpp"

namespace {

namespace config = tolvakui::config;
using tolvak::config::Config;
using tolvakui::TabCloseContext;
using tolvakui::test::declare_program_tabs;
using tolvakui::test::jq_view;

void finalize_once() {
    jorvo_test::TempFolder folder("settings_registry");
    tolvak::register_config_path(folder.path());
    // A file already there is read, not replaced.
    jorvo_test::write_text(folder / "cheats.json", R"({"name": "Stored"})");
    declare_program_tabs();
    EXPECT_LT(tolvakinput::profiles::get_sp_keyboard_profile_index(), 0);

    config::finalize();

    struct Expected {
        const char* file;
        const char* document;
    };
    const Expected files[] = {
        {"general.json", R"({"deadzone":25,"invert":false})"},
        {"gameplay.json", R"({"grapple":"Hold"})"},
        {"cheats.json", R"({"name":"Stored"})"},
        {"graphics.json", R"({"scale":2})"},
        {"sound.json", R"({"main_volume":100})"},
    };
    for (const Expected& expected : files) {
        EXPECT_EQ(jq_view(folder / expected.file), expected.document) << expected.file;
    }
    EXPECT_EQ(std::get<std::string>(config::get_config("cheats").get_option_value("name")), "Stored");
    // The controls file was read too: without one the built-in profiles
    // get their defaults.
    EXPECT_GE(tolvakinput::profiles::get_sp_keyboard_profile_index(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "controls.json"));

    // A second finalize is refused and reads nothing.
    jorvo_test::write_text(folder / "cheats.json", R"({"name": "Changed"})");
    EXPECT_EQ(jorvo_test::runtime_error_of(config::finalize), "Configurations have already been loaded.");
    EXPECT_EQ(std::get<std::string>(config::get_config("cheats").get_option_value("name")), "Stored");
}

TEST(SettingsRegistry, FinalizeReadsEachFileOnceAndWritesTheDefaultsOfAFreshFolder) {
    JORVO_EXPECT_IN_FRESH_PROCESS(finalize_once());
}

void refused_lookups() {
    declare_program_tabs();
    struct Case {
        const char* label;
        std::function<void()> action;
        std::string message; // "" when nothing is thrown
    };
    const Case cases[] = {
        {"get_config mods", [] { config::get_config("mods"); }, "Could not find config with ID 'mods'."},
        {"get_config controls (a tab without configuration)", [] { config::get_config("controls"); },
         "Could not find config with ID 'controls'."},
        {"get_config unknown", [] { config::get_config("Gameplay"); }, "Could not find config with ID 'Gameplay'."},
        {"get_config sound", [] { config::get_config("sound"); }, ""},
        {"set_tab mods before the modal", [] { config::set_tab("mods"); },
         "No tab with ID 'mods' has been added to the config modal."},
        {"set_tab general before the modal", [] { config::set_tab("general"); },
         "No tab with ID 'general' has been added to the config modal."},
        {"set_tab_visible mods", [] { config::set_tab_visible("mods", true); },
         "No tab with ID 'mods' has been added to the config modal."},
        {"set_tab_visible sound", [] { config::set_tab_visible("sound", false); }, ""},
        {"set_tab_visible controls", [] { config::set_tab_visible("controls", true); }, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jorvo_test::runtime_error_of(c.action), c.message) << c.label;
    }

    std::vector<std::string> order;
    for (const tolvakui::PendingTab& tab : config::detail::pending_tabs()) {
        order.push_back(tab.title + (tab.hidden ? " (hidden)" : ""));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"General", "QOL", "Cheats", "Graphics", "Controls", "Sound (hidden)"}));
}

TEST(SettingsRegistry, LookupsRefuseWhatWasNotDeclared) { JORVO_EXPECT_IN_FRESH_PROCESS(refused_lookups()); }

void stable_configurations() {
    Config* first = config::create_config_tab("First", "tab", false, {});
    first->add_bool_option("flag", "Flag", "", true);
    std::vector<Config*> later;
    for (int i = 0; i < 100; ++i) {
        later.push_back(config::create_config_tab("Tab", "tab" + std::to_string(i), false, {}));
    }
    Config* repeated = config::create_config_tab("Second", "tab", true, {});
    EXPECT_EQ(&config::get_config("tab"), first);
    EXPECT_NE(repeated, first);
    EXPECT_EQ(first->name, "First");
    EXPECT_TRUE(std::get<bool>(first->get_option_value("flag")));
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(&config::get_config("tab" + std::to_string(i)), later[i]);
    }
}

TEST(SettingsRegistry, ConfigurationsKeepTheirAddressAndARepeatedIdFindsTheFirst) {
    JORVO_EXPECT_IN_FRESH_PROCESS(stable_configurations());
}

// The tab callbacks as the modal runs them: leaving a tab without
// confirmation writes its file, also when nothing changed; a tab that
// waits for confirmation may be left while it holds no unapplied edit and
// is kept (the user is asked) while it does. Without a modal, only the
// switch to another tab: the answer to a closing modal's prompt closes the
// modal (the settings modal's own tests).
void leave_tabs() {
    jorvo_test::TempFolder folder("settings_leave");
    tolvak::register_config_path(folder.path());
    declare_program_tabs();
    config::finalize();
    const auto tab = [](const std::string& id) -> const tolvakui::PendingTab& {
        for (const tolvakui::PendingTab& pending : config::detail::pending_tabs()) {
            if (pending.id == id) {
                return pending;
            }
        }
        throw std::runtime_error("no tab " + id);
    };

    {
        const TabCloseContext reason = TabCloseContext::TabChange;
        const std::string label = "switching tabs";
        std::filesystem::remove(folder / "gameplay.json");
        EXPECT_TRUE(tab("gameplay").veto_callback(reason)) << label;
        tab("gameplay").close_callback(reason);
        EXPECT_EQ(jq_view(folder / "gameplay.json"), R"({"grapple":"Hold"})") << label;

        config::get_config("gameplay").set_option_value("grapple", std::uint32_t{2});
        EXPECT_TRUE(tab("gameplay").veto_callback(reason)) << label;
        tab("gameplay").close_callback(reason);
        EXPECT_EQ(jq_view(folder / "gameplay.json"), R"({"grapple":"Toggle"})") << label;
        config::get_config("gameplay").set_option_value("grapple", std::uint32_t{1});

        Config& graphics = config::get_config("graphics");
        EXPECT_TRUE(tab("graphics").veto_callback(reason)) << label;
        graphics.set_option_value("scale", 4.0);
        EXPECT_FALSE(tab("graphics").veto_callback(reason)) << label;
        EXPECT_TRUE(graphics.is_dirty()) << label;
        // Its file waits for the answer.
        tab("graphics").close_callback(reason);
        EXPECT_EQ(jq_view(folder / "graphics.json"), R"({"scale":2})") << label;
        // "Discard" reverts the edit.
        tolvakui::close_prompt();
        EXPECT_FALSE(graphics.is_dirty()) << label;
    }
}

TEST(SettingsRegistry, LeavingAConfigurationTab) { JORVO_EXPECT_IN_FRESH_PROCESS(leave_tabs()); }

} // namespace
