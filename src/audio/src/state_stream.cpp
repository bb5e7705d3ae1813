#include "jorvo/audio/state_stream.hpp"

#include <algorithm>
#include <stdexcept>

namespace jorvo::audio {

namespace {

// SDL 2's resampler padding in samples for two rates: none when they are
// equal, 512 frames when it upsamples, and 512 frames of output scaled to the
// input when it downsamples.
std::uint64_t padding_for(std::uint32_t input_rate, std::uint32_t output_rate) {
    if (input_rate == output_rate) {
        return 0;
    }
    if (input_rate > output_rate) {
        const std::uint64_t scaled = 512u * std::uint64_t{input_rate};
        return 2 * ((scaled + output_rate - 1) / output_rate);
    }
    return 1024;
}

// Keeps the last `keep` samples of v.
void keep_last(std::vector<std::int16_t>& v, std::size_t keep) {
    if (v.size() > keep) {
        v.erase(v.begin(), v.end() - static_cast<std::ptrdiff_t>(keep));
    }
}

void read_available(SDL_AudioStream* converter, std::vector<std::int16_t>& out) {
    const int available = SDL_AudioStreamAvailable(converter);
    if (available < 0 || available % 4 != 0) {
        throw std::runtime_error("Invalid converted audio extent");
    }
    out.resize(static_cast<std::size_t>(available) / 2);
    if (available > 0 && SDL_AudioStreamGet(converter, out.data(), available) != available) {
        throw std::runtime_error(SDL_GetError());
    }
}

} // namespace

StateStream::StateStream(std::uint32_t input_rate, std::uint32_t output_rate)
        : input_rate_(input_rate), output_rate_(output_rate), padding_(padding_for(input_rate, output_rate)) {
    converter_ = SDL_NewAudioStream(AUDIO_S16LSB, 2, static_cast<int>(input_rate), AUDIO_S16LSB, 2,
                                    static_cast<int>(output_rate));
    if (converter_ == nullptr) {
        throw std::runtime_error(SDL_GetError());
    }
    history_.reserve(2 * padding_);
    staging_.reserve(padding_);
}

StateStream::~StateStream() { SDL_FreeAudioStream(converter_); }

void StateStream::put(std::span<const std::int16_t> samples) {
    const std::size_t n = samples.size();
    if (n == 0) {
        return;
    }
    if (n % 2 != 0 || n > 0x3FFFFFFF) {
        throw std::runtime_error("Invalid stereo audio input extent");
    }
    if (SDL_AudioStreamPut(converter_, samples.data(), static_cast<int>(n * 2)) != 0) {
        throw std::runtime_error(SDL_GetError());
    }
    if (padding_ == 0) {
        return;
    }
    // SDL's rule: input goes to the staging buffer while it does not fill
    // it; a filled staging buffer is processed as a whole; input that
    // arrives while it is empty and is at least one buffer long is processed
    // directly.
    const std::size_t p = padding_;
    std::size_t used = 0;
    while (!staging_.empty() || n - used < p) {
        const std::size_t k = std::min(n - used, p - staging_.size());
        staging_.insert(staging_.end(), samples.begin() + static_cast<std::ptrdiff_t>(used),
                        samples.begin() + static_cast<std::ptrdiff_t>(used + k));
        used += k;
        if (staging_.size() == p) {
            keep_last(history_, p);
            history_.insert(history_.end(), staging_.begin(), staging_.end());
            staging_.clear();
        }
        if (used == n) {
            return;
        }
    }
    const std::size_t m = std::min(n - used, 2 * p);
    keep_last(history_, 2 * p - m);
    history_.insert(history_.end(), samples.end() - static_cast<std::ptrdiff_t>(m), samples.end());
}

void StateStream::take(std::vector<std::int16_t>& out) { read_available(converter_, out); }

void StateStream::finish(std::vector<std::int16_t>& out) {
    read_available(converter_, out);
    const std::uint64_t pending = staging_.size() + (history_.empty() ? 0 : padding_);
    if (pending != 0) {
        // Frames the pending input gives at the output rate.
        const std::uint64_t frames = (std::uint64_t{output_rate_} * (pending / 2) + input_rate_ - 1) / input_rate_;
        const std::vector<std::int16_t> silence(2 * padding_, 0);
        if (SDL_AudioStreamPut(converter_, silence.data(), static_cast<int>(silence.size() * 2)) != 0) {
            throw std::runtime_error(SDL_GetError());
        }
        std::vector<std::int16_t> rest;
        read_available(converter_, rest);
        if (rest.size() < 2 * frames) {
            throw std::runtime_error("SDL resampler failed to drain pending input");
        }
        out.insert(out.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(2 * frames));
    }
    SDL_AudioStreamClear(converter_);
    history_.clear();
    staging_.clear();
}

} // namespace jorvo::audio
