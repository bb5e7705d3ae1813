// Stand-in for the live input state until the SDL input state is built:
// it reports nothing held and never claims input it did not see.
#include <SDL.h>

#include "jorvo/unbuilt.hpp"
#include "kavrun/session.hpp"
#include "tolvakinput/host_services.hpp"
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

} // namespace

void set_live_input(LiveInput* source) { current_live_input.store(source, std::memory_order_release); }

LiveInput& live_input() {
    LiveInput* source = current_live_input.load(std::memory_order_acquire);
    return source != nullptr ? *source : unbuilt_live_input;
}

} // namespace tolvakinput

// Live device handling, not built yet: each service does the least its
// callers need and claims no input it did not see.
namespace tolvakinput {
void poll_inputs() { jorvo::not_built_yet("tolvakinput::poll_inputs"); }
void set_rumble(int, bool) { jorvo::not_built_yet("tolvakinput::set_rumble"); }
void update_rumble() { jorvo::not_built_yet("tolvakinput::update_rumble"); }
// The pump hands nothing to the UI or the game; a window close (SDL's quit
// event) ends the session, as no quit prompt exists yet to ask first.
bool handle_events() {
    jorvo::not_built_yet("tolvakinput::handle_events");
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (event.type == SDL_QUIT) {
            kavrun::quit();
        }
    }
    return false;
}
int get_last_active_controller_id() {
    jorvo::not_built_yet("tolvakinput::get_last_active_controller_id");
    return -1;
}
void request_lighting_menu_toggle(const char*) { jorvo::not_built_yet("tolvakinput::request_lighting_menu_toggle"); }
void request_modern_lighting_toggle(const char*) {
    jorvo::not_built_yet("tolvakinput::request_modern_lighting_toggle");
}
void request_resume_recovery(const char*) { jorvo::not_built_yet("tolvakinput::request_resume_recovery"); }
namespace players {
void set_single_player_mode(bool) { jorvo::not_built_yet("tolvakinput::players::set_single_player_mode"); }
} // namespace players
} // namespace tolvakinput

bool get_input(int, std::uint16_t* buttons, float* x, float* y) {
    jorvo::not_built_yet("get_input");
    *buttons = 0;
    *x = 0.0f;
    *y = 0.0f;
    return false;
}
kavrun::input::ConnectedDeviceInfo connected_device(int) {
    jorvo::not_built_yet("connected_device");
    return {0, 0};
}
bool quit_confirmation_active(const std::uint8_t*) {
    jorvo::not_built_yet("quit_confirmation_active");
    return false;
}
