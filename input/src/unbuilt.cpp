// Stand-in for the live input state until the SDL input state is built:
// it reports nothing held and never claims input it did not see.
#include <atomic>
#include <cstdio>

#include "tolvakinput/live_input.hpp"

namespace tolvakinput {
namespace {

class UnbuiltLiveInput final : public LiveInput {
public:
    bool game_input_disabled() override {
        note();
        return false;
    }
    bool get_input_digital(int, std::span<const InputField>) override {
        note();
        return false;
    }
    float get_input_analog(int, std::span<const InputField>) override {
        note();
        return 0.0f;
    }
    void apply_joystick_deadzone(float, float, float* out_x, float* out_y, float) override {
        note();
        *out_x = 0.0f;
        *out_y = 0.0f;
    }
    bool is_single_player_mode() override {
        note();
        return false;
    }
    std::uint32_t get_number_of_assigned_players() override {
        note();
        return 0;
    }

private:
    void note() {
        if (!reported_.exchange(true)) {
            std::fputs("tolvakinput::live_input: not built yet\n", stderr);
        }
    }
    std::atomic<bool> reported_{false};
};

UnbuiltLiveInput unbuilt_live_input;
std::atomic<LiveInput*> current_live_input{nullptr};

}  // namespace

void set_live_input(LiveInput* source) {
    current_live_input.store(source, std::memory_order_release);
}

LiveInput& live_input() {
    LiveInput* source = current_live_input.load(std::memory_order_acquire);
    return source != nullptr ? *source : unbuilt_live_input;
}

}  // namespace tolvakinput
