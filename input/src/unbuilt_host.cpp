// Input services whose live device handling is not built yet. Each does the
// least its callers need, says so once on standard error, and claims no
// input it did not see. Weak, so that the real ones replace them.
#include <atomic>
#include <cstdio>

#include "tolvakinput/host_services.hpp"

namespace {
void not_built(const char* name, std::atomic<bool>& said) {
    if (!said.exchange(true)) {
        std::fprintf(stderr, "%s: not built yet\n", name);
    }
}
#define NOT_BUILT(name)                        \
    do {                                       \
        static std::atomic<bool> said_{false}; \
        not_built(name, said_);                \
    } while (false)
} // namespace

namespace tolvakinput {
__attribute__((weak)) void poll_inputs() { NOT_BUILT("tolvakinput::poll_inputs"); }
__attribute__((weak)) void set_rumble(int, bool) { NOT_BUILT("tolvakinput::set_rumble"); }
__attribute__((weak)) void update_rumble() { NOT_BUILT("tolvakinput::update_rumble"); }
__attribute__((weak)) bool handle_events() {
    NOT_BUILT("tolvakinput::handle_events");
    return false;
}
__attribute__((weak)) int get_last_active_controller_id() {
    NOT_BUILT("tolvakinput::get_last_active_controller_id");
    return -1;
}
__attribute__((weak)) void request_lighting_menu_toggle(const char*) {
    NOT_BUILT("tolvakinput::request_lighting_menu_toggle");
}
__attribute__((weak)) void request_modern_lighting_toggle(const char*) {
    NOT_BUILT("tolvakinput::request_modern_lighting_toggle");
}
__attribute__((weak)) void request_resume_recovery(const char*) { NOT_BUILT("tolvakinput::request_resume_recovery"); }
namespace players {
__attribute__((weak)) void set_single_player_mode(bool) { NOT_BUILT("tolvakinput::players::set_single_player_mode"); }
} // namespace players
} // namespace tolvakinput

__attribute__((weak)) bool get_input(int, std::uint16_t* buttons, float* x, float* y) {
    NOT_BUILT("get_input");
    *buttons = 0;
    *x = 0.0f;
    *y = 0.0f;
    return false;
}
__attribute__((weak)) kavrun::input::ConnectedDeviceInfo connected_device(int) {
    NOT_BUILT("connected_device");
    return {0, 0};
}
__attribute__((weak)) bool quit_confirmation_active(const std::uint8_t*) {
    NOT_BUILT("quit_confirmation_active");
    return false;
}
