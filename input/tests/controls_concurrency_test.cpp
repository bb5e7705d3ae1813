/*
 * Runs repeated saves and loads of the controls file on one thread while another reads player 0's
 * pad. A virtual pad holds its A button throughout, so the expected word is the same for every
 * read. A different word would mean that a read saw the tables while they were being replaced.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tolvakinput/input_state.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput_test/live_input.hpp"
#include "reference_tools.hpp"
#include "tolvakinput/controls_file.hpp"

namespace tolvakinput {
namespace {

using namespace profiles;

// Loads and saves run on the thread that asks for them while the game's
// threads keep reading controllers.
TEST(ControlsFileConcurrency, LoadsAndSavesWhileControllersAreRead) {
    testing::FakeSession::install();
    testing::SdlSession sdl;
    testing::VirtualController pad;
    handle_events();
    players::set_single_player_mode(true);
    pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
    // The held button has to reach SDL's state before poll_inputs runs.
    SDL_JoystickUpdate();
    poll_inputs();
    testing::TempFolder folder;
    const auto path = folder / "controls.json";
    testing::write_text(path, R"({"version": 3, "controllers": [], "profiles": [
        {"key": "controller_sp", "name": "Pad", "device": "Controller"},
        {"key": "concurrency_pad", "name": "Other", "device": "Controller", "custom": true}]})");
    ASSERT_TRUE(load_controls_config(path));
    set_input_profile_for_player(0, get_sp_controller_profile_index(), InputDevice::Controller);

    std::atomic<bool> done{false};
    std::thread files([&] {
        for (int i = 0; i < 8; ++i) {
            EXPECT_TRUE(save_controls_config(path));
            EXPECT_TRUE(load_controls_config(path));
        }
        done = true;
    });
    int reads = 0;
    // The second condition forces at least one read even if the file thread finishes first.
    while (!done || reads == 0) {
        std::uint16_t buttons = 0;
        float x = 0.0f;
        float y = 0.0f;
        get_n64_input(0, &buttons, &x, &y, 0.0f);
        // The file gives the built-in pad no mappings, so A keeps its default button through each
        // reload.
        EXPECT_EQ(buttons, 0x8000);
        ++reads;
    }
    files.join();
}

} // namespace
} // namespace tolvakinput
