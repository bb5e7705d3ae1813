#include "audio_test_support.hpp"

namespace jorvo::audio_test {
std::atomic<double> test_volume{100.0};

namespace {
double main_volume() { return test_volume.load(); }
// The output reads the case's volume from the program's start on.
[[maybe_unused]] const bool volume_installed = (jorvo::audio_host::set_main_volume(&main_volume), true);
} // namespace
} // namespace jorvo::audio_test
