// The host's audio output: the game's 16-bit stereo buffers, at the game's
// rate and the user's volume, converted to 48 kHz and played from a
// two-second ring through an SDL audio device, or consumed in real time by a
// silent clock while no device can be opened. A device worker reopens a lost
// or stalled device.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace jorvo::audio_host {

enum class DeviceStatus : std::uint32_t {
    Inactive = 0,    // not initialised, or shut down
    Device = 1,      // a hardware device is open
    Unavailable = 2, // silent clock; a reopen is pending
};

// The clock that times the silent output, the device's callbacks and the
// retries: std::chrono::steady_clock::now unless set. Set it only while the
// output is inactive (before initialize or after shutdown).
using Clock = std::chrono::steady_clock::time_point (*)();
void set_clock(Clock clock);

// A small integer from the game-input glue, forwarded to the profiler.
using Phase = std::uint32_t;

// true when the output runs, with a device or the silent clock; false when
// the converter cannot be built. Repeated calls return true.
bool initialize();
void shutdown();

// The OS layer's audio callbacks. count is in 16-bit samples; the frames
// remaining are at the game's rate.
void queue_samples(std::int16_t* samples, std::size_t count);
std::size_t frames_remaining();
void set_frequency(std::uint32_t hz);

void set_phase(Phase phase);

DeviceStatus device_status();
// With check, asks the device worker to look at the device now.
DeviceStatus service_device_changes(bool check);
// Closes and reopens the device; true when one is open afterwards.
bool recover_after_resume();

} // namespace jorvo::audio_host
