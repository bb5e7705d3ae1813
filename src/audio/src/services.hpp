// Services of other subsystems that the audio output calls.
#pragma once

#include <cstdint>

namespace tolvakui::config::sound {
// The sound tab's main volume in percent.
double get_main_volume();
} // namespace tolvakui::config::sound
