// Audio interface: buffers from the game to the host's output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavrun/ultra.hpp"

namespace kavrun {

struct audio_callbacks_t {
    void (*queue_samples)(std::int16_t* samples, std::size_t count) = nullptr;
    std::size_t (*get_frames_remaining)() = nullptr;
    void (*set_frequency)(std::uint32_t hz) = nullptr;
};

void set_audio_callbacks(const audio_callbacks_t& callbacks);
void init_audio();
void shutdown_audio();
void set_audio_frequency(std::uint32_t hz);
void queue_audio_buffer(std::uint8_t* rdram, PTR address, std::uint32_t byte_count);
std::uint32_t get_remaining_audio_bytes();

} // namespace kavrun
