// The converter of the audio output: interleaved stereo, signed 16-bit
// little-endian samples from the game's rate to the device rate on an SDL 2
// audio stream, with a mirror of the input that decides the stream's hidden
// state. SDL's resampler keeps a staging buffer of input it has not
// processed and holds back its last input as padding; history and staging
// are exactly those samples, so that a save state can keep them and rebuild
// the same stream by putting them into a fresh one.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <span>
#include <vector>

namespace jorvo::audio {

class StateStream {
public:
    // Throws std::runtime_error with SDL's text when SDL cannot make the stream.
    StateStream(std::uint32_t input_rate, std::uint32_t output_rate);
    ~StateStream();
    StateStream(const StateStream&) = delete;
    StateStream& operator=(const StateStream&) = delete;

    // Converts the samples (whole stereo frames); std::runtime_error
    // "Invalid stereo audio input extent" for an odd or oversized count, or
    // SDL's text. A failed put leaves the mirror as it was.
    void put(std::span<const std::int16_t> samples);
    // Replaces out with every converted sample the stream offers now;
    // std::runtime_error "Invalid converted audio extent" for a byte count
    // that is negative or not whole frames, or SDL's text.
    void take(std::vector<std::int16_t>& out);
    // Replaces out with everything the stream can still give, the output of
    // its staging and padding included, and resets the stream;
    // std::runtime_error "SDL resampler failed to drain pending input" when
    // the stream gives less than the pending input must.
    void finish(std::vector<std::int16_t>& out);

    SDL_AudioStream* converter() const { return converter_; }
    std::uint32_t input_rate() const { return input_rate_; }
    std::uint32_t output_rate() const { return output_rate_; }
    // The last samples through the resampler (at most twice the padding).
    const std::vector<std::int16_t>& history() const { return history_; }
    // The samples in the stream's staging buffer (fewer than the padding).
    const std::vector<std::int16_t>& staging() const { return staging_; }
    // Samples of resampler padding; 0 when the rates are equal.
    std::uint64_t padding() const { return padding_; }

private:
    SDL_AudioStream* converter_ = nullptr;
    std::uint32_t input_rate_;
    std::uint32_t output_rate_;
    std::vector<std::int16_t> history_;
    std::vector<std::int16_t> staging_;
    std::uint64_t padding_;
};

} // namespace jorvo::audio
