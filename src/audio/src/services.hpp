// Services of other subsystems that the audio output calls.
#pragma once

#include <cstdint>

namespace XELU {
// The profiler's audio stream.
struct AudioProfile {
    using Phase = std::uint32_t;
    static void start(std::uint64_t stream, std::uint32_t rate, std::uint32_t channels);
    static void stop(std::uint64_t stream);
    static void phase(std::uint64_t stream, Phase phase);
    static void produced(std::uint64_t stream, std::uint64_t input_frames, std::uint64_t output_frames);
    static void callbackBegin(std::uint64_t stream, std::uint64_t callback, std::uint64_t requested_frames,
                              std::uint64_t available_frames);
    static void callbackEnd(std::uint64_t stream, std::uint64_t callback, std::uint64_t silent_frames);
};
} // namespace XELU

namespace tolvakui::config::sound {
// The sound tab's main volume in percent.
double get_main_volume();
} // namespace tolvakui::config::sound
