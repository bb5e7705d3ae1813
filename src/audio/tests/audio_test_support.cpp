#include "audio_test_support.hpp"

namespace jorvo::audio_test {
std::atomic<double> test_volume{100.0};
} // namespace jorvo::audio_test

namespace tolvakui::config::sound {
double get_main_volume() { return jorvo::audio_test::test_volume.load(); }
} // namespace tolvakui::config::sound
