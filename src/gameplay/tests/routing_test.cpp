// The game's own Options rows routed to the host settings: the routing hook
// over an RDRAM fixture (the seven authored rows, rows it leaves to the game
// and managers it must not read), the cancel hook, and the main thread's
// side opening the settings on the tab in the UI runtime without a renderer
// (read from the UI tree dump). The registry lives for the program, so the
// test runs in a fresh process of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "jorvo/gameplay/cheats.hpp"
#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/gameplay/native_options.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo_test/fresh_process.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_tolvak.h"
#include "libtolvak/game.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "options_support.hpp"
#include "runtime_support.hpp"
#include "tolvakui/screens/ui_config.hpp"
#include "tolvakui/screens/settings.hpp"

namespace jorvo::test {
namespace {

class Session : public tolvakui::test::UiRuntime {
public:
    void TestBody() override {}
    void start() { SetUp(); }
    void stop() { TearDown(); }
    using UiRuntime::frame;

    // From the UI tree dump: whether the settings modal is shown, and the
    // label of its checked tab ("" for none).
    bool settings_shown() {
        const std::vector<std::string> modal = dump_lines_with({"type=TabbedModal"});
        return modal.size() == 1 && modal[0].find(" hidden") == std::string::npos;
    }
    std::string checked_tab() {
        const std::vector<std::string> lines = dump_lines_with({});
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find("type=Tab ") == std::string::npos || lines[i].find("checked") == std::string::npos) {
                continue;
            }
            for (std::size_t j = i + 1; j < lines.size(); ++j) {
                const std::size_t text = lines[j].find("#text text=\"");
                if (text != std::string::npos) {
                    const std::size_t start = text + 12;
                    return lines[j].substr(start, lines[j].rfind('"') - start);
                }
            }
        }
        return "";
    }
};

// The program's tabs: General, QOL, Cheats, Graphics and Controls.
void declare_tabs() {
    namespace config = tolvakui::config;
    config::create_config_tab(config::general::tab_name, config::general::id, false, {})
        ->add_bool_option("invert", "Invert", "", false);
    qol::register_settings(*config::create_config_tab("QOL", qol::config_id, false, {}));
    cheats::register_settings(*config::create_config_tab("Cheats", cheats::config_id, false, {}));
    config::create_config_tab(config::graphics::tab_name, config::graphics::id, true, {})
        ->add_number_option("scale", "Scale", "", 1, 8, 0.5, 1, false, 2);
    config::create_tab(config::controls::tab_name, config::controls::id, {}, {}, {});
}

struct RouteRow {
    const char* label;
    std::uint32_t manager; // the manager pointer's value
    std::uint32_t definition;
    std::uint32_t entry;
    const char* route; // "" when the row stays the game's
};

constexpr std::uint32_t manager_at = 0x80312000;

const RouteRow route_rows[] = {
    {"pause_cheats", manager_at, 0x800BD8C4, 0x800B5B7C, "cheats"},
    {"frontend_controls", manager_at, 0x800BDB30, 0x800B62A4, "controls"},
    {"frontend_controller_pak", manager_at, 0x800BDB30, 0x800B62CC, "controls"},
    {"frontend_graphics", manager_at, 0x800BDB30, 0x800B62F4, "graphics"},
    {"level_controls", manager_at, 0x800BD8D8, 0x8011ACE0, "controls"},
    {"level_controller_pak", manager_at, 0x800BD8D8, 0x8011AD08, "controls"},
    {"level_graphics", manager_at, 0x800BD8D8, 0x8011AD30, "graphics"},
    {"frontend_audio", manager_at, 0x800BDB30, 0x800B631C, ""},
    {"cheats_row_of_another_menu", manager_at, 0x800BDB30, 0x800B5B7C, ""},
    {"another_definition", manager_at, 0x800BD8C8, 0x800B5B7C, ""},
    {"manager_in_kseg1_at_the_end", 0xA07FFFCC, 0x800BDB30, 0x800B62F4, "graphics"},
    {"manager_past_rdram", 0x807FFFD0, 0x800BDB30, 0x800B62F4, ""},
    {"manager_below_kseg0", 0x7FFFFFFC, 0x800BDB30, 0x800B62F4, ""},
    {"no_manager", 0, 0x800BDB30, 0x800B62F4, ""},
};

std::uint8_t tab_of(const std::string& route) {
    return route == "controls" ? 1 : route == "graphics" ? 2 : route == "cheats" ? 3 : 0;
}

TEST(NativeOptions, AuthoredRowsOpenTheirHostTabOnceAndEveryOtherRowStaysTheGames) {
    const auto body = [&] {
        jorvo_test::TempFolder folder("native_options");
        tolvak::register_config_path(folder.path());
        declare_tabs();
        tolvakui::config::finalize();
        Session session;
        session.start();

        for (const RouteRow& row : route_rows) {
            SCOPED_TRACE(row.label);
            Rdram rdram;
            tolvak::write_u32(rdram.data(), address::menu_manager, row.manager);
            // The manager's record, wherever the pointer reaches RDRAM.
            const std::uint32_t record = 0x80000000u | (row.manager & 0x1FFFFFFFu);
            if (row.manager != 0 && (record & 0x1FFFFFFFu) + 0x1C <= tolvak::rdram_size) {
                tolvak::write_u32(rdram.data(), record + 0x10, row.definition);
                tolvak::write_u32(rdram.data(), record + 0x18, row.entry);
            }
            const std::vector<std::uint8_t> memory = rdram.bytes;
            const std::string route = row.route;
            ErrorLines log;
            EXPECT_EQ(jorvo_route_native_options(rdram.data(), nullptr), route.empty() ? 0u : 1u);
            EXPECT_TRUE(rdram.bytes == memory) << "the hook writes no guest memory";
            char line[128];
            std::snprintf(line, sizeof line, "JORVO_NATIVE_OPTIONS route=%s definition=0x%08X entry=0x%08X", row.route,
                          row.definition, row.entry);
            EXPECT_EQ(log.lines("JORVO_NATIVE_OPTIONS"),
                      route.empty() ? std::vector<std::string>{} : std::vector<std::string>{line});
            // The cancel is taken once, by the callback's second hook.
            EXPECT_EQ(jorvo_cancel_native_options_transition(), route.empty() ? 0u : 1u);
            EXPECT_EQ(jorvo_cancel_native_options_transition(), 0u);

            native_options::service_ui_request();
            session.frame();
            EXPECT_EQ(log.lines("JORVO_NATIVE_OPTIONS"),
                      route.empty() ? std::vector<std::string>{}
                                    : std::vector<std::string>{"JORVO_NATIVE_OPTIONS opened=" + route});
            EXPECT_EQ(native_options::take_serviced_tab(), tab_of(route));
            EXPECT_EQ(native_options::take_serviced_tab(), 0u);
            EXPECT_EQ(session.settings_shown(), !route.empty());
            if (!route.empty()) {
                const char* title = route == "controls" ? "Controls" : route == "graphics" ? "Graphics" : "Cheats";
                EXPECT_EQ(session.checked_tab(), title);
                tolvakui::config::close();
                session.frame();
                ASSERT_FALSE(session.settings_shown());
            }
        }
        EXPECT_EQ(jorvo_route_native_options(nullptr, nullptr), 0u);
        session.stop();
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

} // namespace
} // namespace jorvo::test
