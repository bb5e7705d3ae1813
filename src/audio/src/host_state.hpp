// What the audio output shares with its save-state pause: the converter,
// the ring between the producer and the device callback, the device and
// the values that start and watch its playback, and the host's two locks.
// Lock order: lifecycle_mutex before mutex.
#pragma once

#include <SDL.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "jorvo/audio/state_stream.hpp"

namespace jorvo::audio {

inline constexpr std::uint64_t ring_samples = 192'000; // two seconds of 48 kHz stereo

// The ring between the producer and the device callback: single producer
// (under `mutex`), single consumer (the device callback without a lock, or
// the silent clock under `mutex`). The positions count samples from the
// start and wrap at ring_samples when used; occupancy is always whole
// frames.
struct OutputQueue {
    std::array<std::int16_t, ring_samples> samples{};
    alignas(64) std::atomic<std::uint64_t> read_position{0};
    alignas(64) std::atomic<std::uint64_t> write_position{0};

    std::uint64_t occupancy() const { return write_position.load() - read_position.load(); }
};

} // namespace jorvo::audio

namespace jorvo::audio_host::detail {

using audio::ring_samples;

// The output's clock (set_clock).
std::chrono::steady_clock::time_point clock_now();

// Under `mutex`, apart from what says otherwise.
extern audio::OutputQueue output;
extern std::unique_ptr<audio::StateStream> stream; // the game's rate to the device's
extern std::atomic<SDL_AudioDeviceID> device;      // 0: the silent clock paces the output
extern std::uint32_t output_frequency;
extern std::uint32_t input_frequency;
extern std::uint64_t prebuffer_target_frames; // playback starts once this many frames are queued
extern bool playback_started;
extern std::chrono::steady_clock::time_point silent_clock;
// The device worker's watch of the callback.
extern std::atomic<std::uint64_t> callback_progress;
extern std::uint64_t observed_callback_progress;
extern std::chrono::steady_clock::time_point last_callback_progress;
// A save-state pause holds the output; the silent clock does not advance.
extern std::atomic<bool> state_audio_paused;

// Taken by the start, the shut-down, the resume recovery and the device
// worker; then `mutex` for the converter, the ring and the device state.
extern std::mutex lifecycle_mutex;
extern std::mutex mutex;

// How the output opens its device: SDL's default playback device, unless a
// test put its own opener here (nullptr puts SDL's back). Set it only while
// the output is inactive.
using DeviceOpener = SDL_AudioDeviceID (*)(const SDL_AudioSpec* desired, SDL_AudioSpec* obtained);
void set_device_opener(DeviceOpener opener);

} // namespace jorvo::audio_host::detail
