// The settings tabs across threads, as the program runs them: F11 from the
// SDL event filter, refresh-rate reports from the renderer context, the
// input's and audio's getters, and the options page writing on the UI
// thread under the UI lock. ThreadSanitizer watches (label tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jorvo_test/temp_folder.hpp"
#include "libtolvak/game.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/screens/ui_config_tab_general.hpp"
#include "tolvakui/screens/ui_config_tab_graphics.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/screens/settings.hpp"

namespace {

namespace config = tolvakui::config;

TEST(SettingsTabsThreads, OtherThreadsChangeAndReadWhileTheOptionsPageWrites) {
    jorvo_test::TempFolder folder("settings_tabs_threads");
    tolvak::register_config_path(folder.path());
    config::GeneralTabOptions options;
    options.has_rumble_strength = true;
    options.has_gyro_sensitivity = true;
    options.has_mouse_sensitivity = true;
    tolvak::config::Config& general = *config::create_general_tab(options, config::general::tab_name);
    tolvak::config::Config& graphics = *config::create_graphics_tab(config::graphics::tab_name, {}, {}, false);
    config::create_sound_tab(config::sound::tab_name);
    config::finalize();

    constexpr int rounds = 40;
    std::atomic<bool> writing{true};
    std::vector<std::thread> threads;
    // The SDL event filter: F11, an even number of times.
    threads.emplace_back([] {
        for (int i = 0; i < rounds; ++i) {
            config::graphics::toggle_fullscreen();
        }
    });
    // The renderer context: rate changes, and the device's MSAA once.
    threads.emplace_back([] {
        config::graphics::update_msaa_supported(true, 1);
        for (int i = 0; i < rounds; ++i) {
            config::graphics::update_refresh_rate(100 + static_cast<std::uint32_t>(i));
        }
    });
    // The input's and the audio output's readers.
    std::atomic<int> out_of_range{0};
    for (int reader = 0; reader < 3; ++reader) {
        threads.emplace_back([&] {
            while (writing.load()) {
                const double deadzone = config::general::get_joystick_deadzone();
                const double mouse = config::general::get_mouse_sensitivity_x();
                const double volume = config::sound::get_main_volume();
                (void)config::general::get_background_input_mode_enabled();
                (void)config::general::get_debug_mode_enabled();
                if (deadzone < 5 || deadzone > 5 + rounds || mouse < 100 || mouse > 100 + rounds || volume != 100) {
                    out_of_range.fetch_add(1);
                }
            }
        });
    }
    // The options page on the UI thread: edits under the UI lock, and the
    // page's pass over the pending updates.
    std::thread ui([&] {
        for (int i = 1; i <= rounds; ++i) {
            const tolvakui::UiLock lock;
            general.set_option_value("joystick_deadzone", 5.0 + i);
            general.set_option_value("mouse_sensitivity_x", 100.0 + i);
            graphics.set_option_value("hr_option", static_cast<std::uint32_t>(i % 3));
            graphics.set_option_value("ar_option", static_cast<std::uint32_t>(i % 2));
            graphics.pending_updates.clear();
        }
    });
    ui.join();
    threads[0].join();
    threads[1].join();
    writing.store(false);
    for (std::size_t i = 2; i < threads.size(); ++i) {
        threads[i].join();
    }

    EXPECT_EQ(out_of_range.load(), 0);
    EXPECT_EQ(config::general::get_joystick_deadzone(), 5.0 + rounds);
    EXPECT_EQ(config::general::get_mouse_sensitivity_x(), 100.0 + rounds);
    EXPECT_EQ(std::get<std::uint32_t>(graphics.get_option_value("wm_option")), 0u) << "back to windowed";
    EXPECT_EQ(graphics.get_option(std::string("rr_option")).description, config::get_framerate_text(100 + rounds - 1));
    EXPECT_EQ(graphics.get_option(std::string("rr_manual_value")).description,
              config::get_framerate_text(100 + rounds - 1));
    const std::size_t msaa = graphics.get_config_schema().options_by_id.at("msaa_option");
    EXPECT_TRUE(graphics.get_enum_option_disabled(msaa, 2));
    EXPECT_FALSE(graphics.get_enum_option_disabled(msaa, 1));
}

} // namespace
