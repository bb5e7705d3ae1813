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

namespace state {

// The OS layer's audio timing as a save state keeps it.
struct AudioState {
    std::uint32_t sample_rate = 48'000; // the game's rate in Hz
    float buffer_offset_frames = 0.5f;  // queued audio, in video frames, left out of the remaining bytes

    bool operator==(const AudioState&) const = default;
};

AudioState capture_audio();
// std::runtime_error "Invalid save-state audio timing" unless the rate lies
// in 8,000..192,000 and the offset is a number in 0..8.
void validate_audio(const AudioState& state);
void restore_audio(const AudioState& state);
// Waits until the audio DMA thread has retired every queued buffer (posted
// its AI message); std::runtime_error "Audio DMA did not retire at the
// save-state boundary" when one is still queued a second after the call.
void retire_audio_dma();

} // namespace state

} // namespace kavrun
