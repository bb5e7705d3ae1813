// The controls tab and the player-assignment modal in a real window over
// the launcher, built and drawn through the UI runtime's hooks on lavapipe
// under a private X server, with the keyboard from xdotool reaching the UI
// through the input's event filter as in the program: a key is remapped
// with the keyboard, and "controls.json" holds it once the tab is left.
// The pictures are written as ui_controls_tab.png and ui_assign_players.png
// into the build tree and compared with their committed pictures.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "libtolvak/game.hpp"
#include "tolvakinput/binding.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakinput/ui_services.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/screens/ui_assign_players_modal.hpp"
#include "tolvakui/screens/ui_config.hpp"
#include "tolvakui/screens/ui_config_page_controls.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "jorvo/renderer_bridge/xelu_context.hpp"
#include "tolvakui/screens/settings.hpp"

// Last: it brings in X11's macros (None, Bool).
#include "modal_window_fixture.hpp"

namespace tolvakui::test {
namespace {

// The UI clock stands still but for the steps the test makes, each a whole
// number of focus-pulse periods.
std::atomic<std::int64_t> clock_ms{375};
std::chrono::nanoseconds stepped_clock() { return std::chrono::milliseconds(clock_ms.load()); }

// The controls tab on a screen of 1280 x 800.
class ControlsWindow : public ModalWindow {
protected:
    ControlsWindow() {
        window_width = 1280;
        window_height = 800;
    }
};

TEST_F(ControlsWindow, TheControlsTabRemapsAKeyAndTheAssignmentModalShowsItsCards) {
    static jorvo_test::TempFolder folder("controls_window");
    tolvak::register_config_path(folder.path());
    config::create_controls_tab(config::controls::tab_name);
    config::create_sound_tab(config::sound::tab_name);
    config::finalize();
    set_up_launcher_program();
    // The keyboard's profile has Escape for the menu and Space for A.
    bind_keys(
        {{tolvakinput::GameInput::TOGGLE_MENU, SDL_SCANCODE_ESCAPE}, {tolvakinput::GameInput::A, SDL_SCANCODE_SPACE}});
    tolvakinput::UiServices services;
    services.queue_event = queue_event;
    services.is_context_capturing_input = is_context_capturing_input;
    services.notify = [](tolvakinput::InputNotice notice) {
        if (notice == tolvakinput::InputNotice::PlayerAssignmentFinished) {
            AssignPlayersModal::close();
        }
    };
    tolvakinput::set_ui_services(services);
    through_input_filter = true;

    detail::set_clock(stepped_clock);
    set_ui_window(window);
    init_hook(presenter.renderInterface.get(), presenter.device.get());
    struct Deinit {
        ~Deinit() {
            tolvakinput::set_ui_services({});
            deinit_hook();
        }
    } deinit;
    config::open();
    ASSERT_TRUE(run_until([] { return true; }, "windowfocus --sync " + xid));
    ConfigPageControls* page = controls_page.load();
    ASSERT_NE(page, nullptr);

    // The keyboard's profile, then A's second slot focused and pressed with
    // Return, and Q recorded by the input's filter.
    ASSERT_TRUE(run_until([&] { return page->get_device_toggle()->is_checked(); },
                          "mousemove --window " + xid + " " + centre_of(page->get_device_toggle()) + " click 1"));
    // The knob slides to its end.
    clock_ms += 1500;
    ASSERT_TRUE(run_until([] { return true; }, "sleep 0.1"));
    const int keyboard = tolvakinput::profiles::get_sp_keyboard_profile_index();
    BindingButton* slot = nullptr;
    for (GameInputRow* row : page->get_rows()) {
        if (row->get_game_input() == tolvakinput::GameInput::A) {
            slot = row->get_binding_buttons()[1];
        }
    }
    ASSERT_NE(slot, nullptr);
    {
        ContextId context = config::get_config_context_id();
        context.open();
        slot->focus();
        context.close();
    }
    ASSERT_TRUE(run_until([] { return tolvakinput::binding::is_binding(); }, "key Return"));
    ASSERT_TRUE(run_until([&] { return !tolvakinput::binding::is_binding() && !slot->get_is_binding(); }, "key q"));
    EXPECT_EQ(tolvakinput::profiles::get_input_binding(keyboard, tolvakinput::GameInput::A, 1),
              tolvakinput::InputField::keyboard(SDL_SCANCODE_Q));
    // The mouse away from the page, so that no row is hovered.
    ASSERT_TRUE(run_until([] { return true; }, "mousemove --window " + xid + " 2 2 sleep 0.1"));
    const std::vector<uint8_t> tab = screenshot();
    WritePng(std::string(TOLVAKUI_TEST_OUTPUT) + "/ui_controls_tab.png", tab, window_width, window_height);
    expect_like_committed(tab, "ui_controls_tab.png");

    // Closing the modal leaves the tab: the file holds the new binding.
    const std::string file = (folder / "controls.json").string();
    config::close();
    ASSERT_TRUE(run_until([] { return !is_context_shown(config::get_config_context_id()); }, "sleep 0"));
    EXPECT_EQ(jorvo_test::command_output("jq -c '.profiles[] | select(.key == \"keyboard_sp\") | .mappings.A' " + file),
              "[{\"input_id\":44,\"input_type\":1},{\"input_id\":20,\"input_type\":1}]\n");

    // The assignment modal over the launcher: the keyboard joins as the
    // first of four players, the second slot turns.
    tolvakinput::players::set_single_player_mode(false);
    tolvakinput::players::set_player_count_range(2, 4);
    tolvakinput::playerassignment::start();
    AssignPlayersModal::open();
    ASSERT_TRUE(run_until([] { return tolvakinput::players::get_player_is_assigned(0, true); }, "key j"));
    // Past the press pulse, which runs on the real clock.
    ASSERT_TRUE(run_until([] { return true; }, "sleep 0.4"));
    const std::vector<uint8_t> modal = screenshot();
    WritePng(std::string(TOLVAKUI_TEST_OUTPUT) + "/ui_assign_players.png", modal, window_width, window_height);
    expect_like_committed(modal, "ui_assign_players.png");
    tolvakinput::playerassignment::stop();
    AssignPlayersModal::close();
}

} // namespace
} // namespace tolvakui::test
