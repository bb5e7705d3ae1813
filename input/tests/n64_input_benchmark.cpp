// One controller read of a player: runs for every player on every read.
#include <benchmark/benchmark.h>

#include "tolvakinput/input_state.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakinput_test/live_input.hpp"

namespace {

// Only the calls inside the loop are timed; the session, the virtual controller and the profiles
// are all set up before it.
void BM_GetN64Input(benchmark::State& state) {
    using namespace tolvakinput;
    tolvakinput::testing::FakeSession::install();
    // Declared before the controller, so it is destroyed after it: the joystick closes while SDL
    // still runs.
    tolvakinput::testing::SdlSession sdl;
    tolvakinput::testing::VirtualController pad;
    handle_events();
    players::set_single_player_mode(true);
    pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
    // 22938 / 32768 is about 0.7, well past the 0.1 deadzone passed below, so the stick part is
    // not cut to zero.
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 22938);
    SDL_JoystickUpdate();
    poll_inputs();
    profiles::initialize_input_bindings();
    profiles::reset_profile_bindings(profiles::get_sp_keyboard_profile_index(), InputDevice::Keyboard);
    profiles::reset_profile_bindings(profiles::get_sp_controller_profile_index(), InputDevice::Controller);
    std::uint16_t buttons = 0;
    float x = 0.0f;
    float y = 0.0f;
    for (auto _ : state) {
        profiles::get_n64_input(0, &buttons, &x, &y, 0.1f);
        benchmark::DoNotOptimize(buttons);
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_GetN64Input);

} // namespace
