// One controller read of a player: runs for every player on every read.
#include <benchmark/benchmark.h>

#include "fake_live_input.hpp"
#include "tolvakinput/profiles.hpp"

namespace {

void BM_GetN64Input(benchmark::State& state) {
    using namespace tolvakinput;
    testing::FakeLiveInput live;
    live.hold(testing::button(0));
    live.hold(testing::axis(1), 0.7f);
    profiles::initialize_input_bindings();
    profiles::reset_profile_bindings(profiles::get_sp_keyboard_profile_index(), InputDevice::Keyboard);
    profiles::reset_profile_bindings(profiles::get_sp_controller_profile_index(), InputDevice::Controller);
    std::uint16_t buttons = 0;
    float x = 0.0f;
    float y = 0.0f;
    for (auto _ : state) {
        live.deadzone_inputs.clear();
        profiles::get_n64_input(0, &buttons, &x, &y, 0.1f);
        benchmark::DoNotOptimize(buttons);
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_GetN64Input);

} // namespace
