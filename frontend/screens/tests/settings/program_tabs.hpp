// The program's tabs in the order of their buttons, with a few options of
// each kind; graphics waits for confirmation.
#pragma once

#include "libtolvak/config.hpp"
#include "tolvakui/screens/ui_config.hpp"

namespace tolvakui::test {

inline void declare_program_tabs() {
    using tolvak::config::Config;
    // Tabs are listed in the order of these calls, which refused_lookups compares name by name, so
    // moving a call changes its expected result.
    Config& general = *config::create_config_tab(config::general::tab_name, config::general::id, false, {});
    general.add_bool_option("invert", "Invert", "", false);
    general.add_number_option("deadzone", "Deadzone", "", 0, 100, 1, 0, true, 25);
    Config& gameplay = *config::create_config_tab("QOL", "gameplay", false, {});
    // The last argument picks the default: 1 is "Hold", which finalize writes to gameplay.json in
    // a fresh folder.
    gameplay.add_enum_option("grapple", "Grapple", "", {{0u, "Off"}, {1u, "Hold"}, {2u, "Toggle"}}, 1);
    Config& cheats = *config::create_config_tab("Cheats", "cheats", false, {});
    cheats.add_string_option("name", "Name", "", "agent");
    // This tab alone passes true for confirmation, so leave_tabs can see its veto callback refuse
    // while an edit is unapplied.
    Config& graphics = *config::create_config_tab(config::graphics::tab_name, config::graphics::id, true, {});
    graphics.add_number_option("scale", "Scale", "", 1, 8, 0.5, 1, false, 2);
    // Made with create_tab, this tab has no Config, so get_config("controls") throws although
    // set_tab_visible accepts the id.
    config::create_tab(config::controls::tab_name, config::controls::id, {}, {}, {});
    Config& sound = *config::create_config_tab(config::sound::tab_name, config::sound::id, false, {});
    sound.add_percent_number_option("main_volume", "Main Volume", "", 100);
}

} // namespace tolvakui::test
