// The audio output's status notice is not built yet: it shows nothing and
// says so once.
#include "jorvo/audio_status.hpp"
#include "jorvo/unbuilt.hpp"

namespace jorvo::audio_status {
void update(bool) { jorvo::not_built_yet("jorvo::audio_status::update"); }
} // namespace jorvo::audio_status

// The game-input glue is not built yet: the game sees no controller.
#include "jorvo/input_glue.hpp"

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
