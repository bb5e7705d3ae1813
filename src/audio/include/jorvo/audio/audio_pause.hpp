// The audio in a save state: the OS layer's audio timing, the output's
// converter and unread samples, and the RSP data memory, held still for the
// life of the pause. Section 6 payload: schema 1, the game's rate, the
// buffer offset (the bits of the float), the converter's input and output
// rates, its history, its staging and the unread output as PCM blocks (a
// u32 sample count, then the samples as 16-bit little-endian values), then
// the 4,096 bytes of data memory as the host holds them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace jorvo::state {

class AudioPause {
public:
    // Takes the audio transaction and stops the output: the producer and
    // the frequency changes wait, the device plays nothing.
    // std::runtime_error "Audio save-state transaction already active" or
    // "Audio output is unavailable for saving state"; a refusal leaves
    // nothing paused.
    AudioPause();
    // Lets the output play again.
    ~AudioPause();
    AudioPause(const AudioPause&) = delete;
    AudioPause& operator=(const AudioPause&) = delete;

    // The section-6 payload; std::runtime_error when the resampler is not
    // SDL's default or the owners disagree.
    std::vector<std::uint8_t> capture() const;
    // Checks a payload and stages what commit installs; changes nothing
    // live. std::runtime_error on the first fault.
    void prepare(std::span<const std::uint8_t> section);
    // Installs the staged state. Ends the program when nothing is staged or
    // on a second call.
    void commit();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace jorvo::state
