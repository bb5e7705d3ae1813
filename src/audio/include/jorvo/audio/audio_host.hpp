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

// The user's main volume in percent, read for each queued buffer and clamped
// to 0..100: the program installs the sound settings' reader; nullptr, or none
// set, plays at 100. What it throws stops the output as a failed conversion
// does.
using MainVolume = double (*)();
void set_main_volume(MainVolume volume);

// A small integer from the game-input glue, forwarded to the profiler.
using Phase = std::uint32_t;

// What the output reports to a profiler: its stream's start and stop (one
// stream per initialize, numbered from 1), the phase, the frames produced,
// each device callback, and the output device's name. The program installs
// the profiler's calls; nullptr, or none set, reports to no one. Every
// member is set. Set it only while the output is inactive; `profile` must
// outlive the output.
struct Profile {
    void (*start)(std::uint64_t stream, std::uint32_t rate, std::uint32_t channels);
    void (*stop)(std::uint64_t stream);
    void (*phase)(std::uint64_t stream, Phase phase);
    void (*produced)(std::uint64_t stream, std::uint64_t input_frames, std::uint64_t output_frames);
    void (*callback_begin)(std::uint64_t stream, std::uint64_t callback, std::uint64_t requested_frames,
                           std::uint64_t available_frames);
    void (*callback_end)(std::uint64_t stream, std::uint64_t callback, std::uint64_t silent_frames);
    void (*output_device)(const char* name);
};
void set_profile(const Profile* profile);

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
