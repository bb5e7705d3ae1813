/*
 * Game samples enter through queue_samples, are scaled and converted by the stream, and land in a
 * ring that device_callback empties without a lock. With no device open, advance_silent_clock
 * moves the read position by elapsed time instead. initialize builds the converter before it tries
 * the device, so a missing device costs only the sound, and then starts a worker that calls
 * recover_after_resume on a stall, a device event or a due retry. lifecycle_mutex serialises
 * start, stop and recovery, mutex guards the converter and playback state, and producer_mutex
 * admits one producer at a time. The save-state pause works on the same detail variables under the
 * first two.
 */
#include "jorvo/audio/audio_host.hpp"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host_state.hpp"
#include "kavrun/session.hpp"

namespace jorvo::audio_host {

namespace {

using steady = std::chrono::steady_clock;

steady::time_point steady_now() { return steady::now(); }
std::atomic<Clock> output_clock{&steady_now};

double full_volume() { return 100.0; }
std::atomic<MainVolume> main_volume{&full_volume};

constexpr std::uint32_t silent_rate = 48'000;
// Two seconds at silent_rate, the most that one step of the silent clock consumes however long ago
// the last step was.
constexpr std::uint64_t max_silent_frames = 96'000;

// While no device opens, the retries back off: the first after two seconds,
// each next one twice as late, at most a minute apart.
constexpr std::chrono::seconds first_retry{2};
constexpr std::chrono::seconds longest_retry{60};

SDL_AudioDeviceID open_default_device(const SDL_AudioSpec* desired, SDL_AudioSpec* obtained) {
    return SDL_OpenAudioDevice(nullptr, 0, desired, obtained, 0);
}
std::atomic<detail::DeviceOpener> device_opener{&open_default_device};

} // namespace

// What the output shares with its save-state pause (host_state.hpp).
namespace detail {

steady::time_point clock_now() { return output_clock.load()(); }

audio::OutputQueue output;
std::unique_ptr<audio::StateStream> stream;
// 0 means no device. The value decides who may move the ring's read position: device_callback
// while it is nonzero, the silent clock while it is 0.
std::atomic<SDL_AudioDeviceID> device{0};
std::uint32_t output_frequency = 0;
std::uint32_t input_frequency = 48'000;
// Counted in frames, while the ring positions count samples, so it is compared with occupancy() /
// 2.
std::uint64_t prebuffer_target_frames = 0;
// True once the open device has been unpaused. Closing the device clears it, so each newly opened
// one waits for its prebuffer again.
bool playback_started = false;
steady::time_point silent_clock;
// Raised by one at the end of each device callback; the worker compares it with
// observed_callback_progress to tell a stalled device from a running one.
std::atomic<std::uint64_t> callback_progress{0};
std::uint64_t observed_callback_progress = 0;
steady::time_point last_callback_progress;
std::atomic<bool> state_audio_paused{false};
std::mutex lifecycle_mutex;
// Guards the converter, the frequencies and the playback state. The device callback does not take
// it and relies on the atomic ring positions instead.
std::mutex mutex;

} // namespace detail

using namespace detail;

namespace {

std::uint16_t device_buffer_frames = 0;
// Stays true when opening a device fails, so that retries do not initialise the subsystem again
// and shutdown quits it once.
bool owns_audio_subsystem = false;
std::string hardware_error;
bool conversion_reported = false;
std::atomic<DeviceStatus> status{DeviceStatus::Inactive};

// The part of a frame left over from the last silent step, in billionths of a frame and therefore
// below 1,000,000,000. Dropping it would make the silent clock run slow.
std::uint64_t silent_frames = 0;

std::uint64_t callback_id = 0; // device callback only

const Profile silent_profile{
    [](std::uint64_t, std::uint32_t, std::uint32_t) {},
    [](std::uint64_t) {},
    [](std::uint64_t, Phase) {},
    [](std::uint64_t, std::uint64_t, std::uint64_t) {},
    [](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) {},
    [](std::uint64_t, std::uint64_t, std::uint64_t) {},
    [](const char*) {},
};
std::atomic<const Profile*> profile{&silent_profile};
// The pointer is not null, because set_profile puts silent_profile in place of nullptr; callers
// need no check.
const Profile& report() { return *profile.load(); }

std::atomic<std::uint64_t> profile_stream{0};
// Not reset by shutdown, so a later initialize gets a new number. In profile_stream, 0 stands for
// no stream.
std::uint64_t next_profile_stream = 0;
std::atomic<Phase> current_phase{0};

std::atomic<bool> reconfiguring_device{false};
// A request for the worker to reopen the device. It outlasts a save-state pause, since the worker
// takes it only after the pause has ended.
std::atomic<bool> device_event_pending{false};
std::atomic<bool> resume_reopen_pending{false};
// Under lifecycle_mutex.
steady::time_point next_resume_reopen;
steady::duration retry_step = first_retry;
// A copy of the open device's id for the event watch, which compares it without taking mutex; 0
// matches no open device.
std::atomic<SDL_AudioDeviceID> watched_device{0};
bool watching_events = false;
std::atomic<bool> stop_worker{false};
std::thread device_worker;

// Lock order: lifecycle_mutex before mutex; producer_mutex before mutex.
std::mutex producer_mutex;
// Held while stop_worker or a device event is set, so that the worker cannot test its wait
// condition just before the change and then sleep through the notification.
std::mutex wake_mutex;
std::condition_variable wake_device;
// The callback notifies this without holding mutex, so a wake-up can be missed; the waits on it
// are therefore limited to 10 ms.
std::condition_variable output_consumed;

// Reused across calls so that steady operation does not allocate.
std::vector<std::int16_t> input_block;
// Still being read while append_output_locked waits with mutex released; producer_mutex is what
// keeps another call from overwriting it then.
std::vector<std::int16_t> converted_block;

std::string current_driver() {
    const char* name = SDL_GetCurrentAudioDriver();
    return name != nullptr ? name : "unknown";
}

// Consumes the ring in real time while no device plays it (under `mutex`).
void advance_silent_clock() {
    const auto now = clock_now();
    const auto elapsed = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(now - silent_clock).count()));
    // Whole seconds are split off so that the nanosecond product stays small. After 10.01 ms,
    // 10,010,000 * 48,000 gives 480 whole frames and carries 480,000,000 billionths into the next
    // step.
    const std::uint64_t seconds = elapsed / 1'000'000'000u;
    const std::uint64_t c = (elapsed % 1'000'000'000u) * silent_rate + silent_frames;
    silent_frames = c % 1'000'000'000u;
    const std::uint64_t frames = std::min(seconds * silent_rate + c / 1'000'000'000u, max_silent_frames);
    // Frames become samples here: 480 frames take at most 960 samples, or whatever the ring still
    // holds if that is less.
    const std::uint64_t consumed = std::min(output.occupancy(), 2 * frames) & ~std::uint64_t{1};
    output.read_position.fetch_add(consumed);
    // Moves on even when the ring was empty, so idle time is not charged to samples queued later.
    silent_clock = now;
}

// During a save-state pause this is false even with no device, which keeps the ring still while it
// is saved.
bool silent() { return device.load() == 0 && !state_audio_paused.load(); }

// Fills the buffer from the ring and pads the rest with zeros. len is in bytes: 1,024 bytes are
// 512 samples or 256 frames, and with 300 samples available the last 212 are zero and 106 silent
// frames are reported. It runs on SDL's audio thread and must not wait for mutex, which a producer
// may hold.
void device_callback(void*, Uint8* buffer, int len) {
    callback_id += 1;
    const std::uint64_t stream_id = profile_stream.load();
    const std::uint64_t read = output.read_position.load();
    const std::uint64_t available = output.write_position.load() - read;
    report().callback_begin(stream_id, callback_id, static_cast<std::uint64_t>(len) / 4, available / 2);
    auto* out = reinterpret_cast<std::int16_t*>(buffer);
    const std::uint64_t wanted = static_cast<std::uint64_t>(len) / 2;
    const std::uint64_t n = std::min(available, wanted) & ~std::uint64_t{1};
    const std::uint64_t start = read % ring_samples;
    // A run that reaches the end of the ring is copied in two parts, the second from index 0.
    const std::uint64_t first = std::min(n, ring_samples - start);
    std::copy_n(output.samples.data() + start, first, out);
    std::copy_n(output.samples.data(), n - first, out + first);
    std::fill(out + n, out + wanted, std::int16_t{0});
    // Stored after the copy, because the producer may overwrite these samples as soon as it sees
    // the new position.
    output.read_position.store(read + n);
    callback_progress.fetch_add(1);
    output_consumed.notify_one();
    report().callback_end(stream_id, callback_id, (wanted - n) / 2);
}

// Unpauses the device once enough frames are buffered; does nothing without a device or when
// playback has started. The caller holds mutex.
void start_playback_if_buffered_locked(bool report) {
    const SDL_AudioDeviceID id = device.load();
    const std::uint64_t frames = output.occupancy() / 2;
    if (id != 0 && !playback_started && frames >= prebuffer_target_frames) {
        playback_started = true;
        SDL_PauseAudioDevice(id, 0);
        if (report) {
            std::fprintf(stderr, "JORVO_AUDIO playback=started prebuffer_frames=%zu\n",
                         static_cast<std::size_t>(frames));
        }
    }
}

// Appends whole frames to the ring, waiting in 10 ms steps while it is full.
void append_output_locked(std::unique_lock<std::mutex>& lock, const std::int16_t* samples, std::size_t count) {
    std::size_t done = 0;
    // Each wait releases mutex, so shutdown may destroy the stream in the meantime. The loop then
    // ends with samples left over, and callers have to test stream again before they use it.
    while (count != 0 && stream) {
        if (silent()) {
            advance_silent_clock();
        }
        const std::uint64_t write = output.write_position.load();
        const std::uint64_t room = output.read_position.load() + ring_samples - write;
        const std::uint64_t n = std::min<std::uint64_t>(room, count - done);
        if (room == 0) {
            output_consumed.wait_for(lock, std::chrono::milliseconds(10));
            continue;
        }
        if (n % 2 != 0 || n > room) {
            throw std::runtime_error("Audio output backlog exceeds two seconds at 48 kHz stereo");
        }
        const std::uint64_t start = write % ring_samples;
        const std::uint64_t first = std::min(n, ring_samples - start);
        std::copy_n(samples + done, first, output.samples.data() + start);
        std::copy_n(samples + done + first, n - first, output.samples.data());
        // Published after the samples are in place, since the callback reads up to this position
        // without a lock.
        output.write_position.store(write + n);
        done += n;
        if (done == count) {
            return;
        }
        // Reached when only part of the block fitted; the rest follows as the callback or the
        // silent clock makes room.
        output_consumed.wait_for(lock, std::chrono::milliseconds(10));
    }
}

// Replaces the converter by one for the new rate, under mutex, which it may release while the ring
// is full. Zero and values above 0x7FFFFFFF are refused by the signed test. For the current rate
// with a stream in place it keeps the stream, so no resampler state is lost.
bool set_frequency_locked(std::unique_lock<std::mutex>& lock, std::uint32_t hz) {
    if (static_cast<std::int32_t>(hz) < 1) {
        return false;
    }
    if (stream && hz == input_frequency) {
        conversion_reported = false;
        return true;
    }
    try {
        if (hz < 8000 || hz > 192000 || output_frequency < 8000 || output_frequency > 192000) {
            throw std::runtime_error("Unsupported save-state audio sample rate");
        }
        // Built before the old stream is drained: if this throws, the old converter and rate stay
        // in use.
        auto next = std::make_unique<audio::StateStream>(hz, output_frequency);
        if (stream) {
            std::vector<std::int16_t> drained;
            // The old converter still holds input it has not given out; its tail has to enter the
            // ring before anything at the new rate.
            stream->finish(drained);
            append_output_locked(lock, drained.data(), drained.size());
            // Zero input frames, because queue_samples reported them when they were queued.
            report().produced(profile_stream.load(), 0, drained.size() / 2);
            stream.reset();
        }
        stream = std::move(next);
        input_frequency = hz;
        conversion_reported = false;
        return true;
    } catch (const std::exception& e) {
        // Kept as SDL's error text, which set_frequency prints.
        SDL_SetError("%s", e.what());
        return false;
    }
}

// Opens the device and makes it the ring's reader. The caller holds lifecycle_mutex but not mutex,
// which is taken here. While it runs, watch_device ignores events, so that opening a device does
// not ask for another reopen.
bool initialize_driver() {
    reconfiguring_device.store(true);
    struct Clear {
        ~Clear() { reconfiguring_device.store(false); }
    } clear;
    if (!owns_audio_subsystem) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            hardware_error = SDL_GetError();
            return false;
        }
        owns_audio_subsystem = true;
    }
    SDL_AudioSpec desired{};
    desired.freq = 48'000;
    desired.format = AUDIO_S16LSB;
    desired.channels = 2;
    desired.samples = 256;
    desired.callback = device_callback;
    SDL_AudioSpec obtained{};
    const SDL_AudioDeviceID id = device_opener.load()(&desired, &obtained);
    if (id == 0) {
        hardware_error = SDL_GetError();
        return false;
    }
    {
        std::lock_guard lock{mutex};
        // The time without a device is settled before the id is stored; afterwards the callback
        // owns the read position.
        if (device.load() == 0 && stream && !state_audio_paused.load()) {
            advance_silent_clock();
        }
        device.store(id);
        output_frequency = static_cast<std::uint32_t>(obtained.freq);
        device_buffer_frames = obtained.samples;
        SDL_PauseAudioDevice(id, 1);
        watched_device.store(id);
        // The larger of a sixtieth of a second and two device buffers: at 48,000 Hz with 256-frame
        // buffers, max(800, 512) gives 800 frames.
        prebuffer_target_frames =
            std::max<std::uint64_t>((output_frequency + 59) / 60, 2u * std::uint64_t{device_buffer_frames});
        observed_callback_progress = callback_progress.load();
        last_callback_progress = clock_now();
        // Samples queued while the output was silent may already fill the prebuffer.
        start_playback_if_buffered_locked(false);
        conversion_reported = false;
    }
    std::fprintf(stderr, "JORVO_AUDIO driver=%s\n", current_driver().c_str());
    return true;
}

// Passes device events to the worker instead of reopening here, since SDL may call a watch on
// whichever thread adds the event. An added device matters only while none is open. A removed one
// is matched by id; for an added one SDL gives an index in that field, not an id.
int watch_device(void*, SDL_Event* event) {
    if (reconfiguring_device.load()) {
        return 1;
    }
    if ((event->type == SDL_AUDIODEVICEADDED || event->type == SDL_AUDIODEVICEREMOVED) &&
        event->adevice.iscapture == 0) {
        const bool matters = event->type == SDL_AUDIODEVICEADDED ? status.load() == DeviceStatus::Unavailable
                                                                 : event->adevice.which == watched_device.load();
        if (matters) {
            {
                std::lock_guard lock{wake_mutex};
                device_event_pending.store(true);
            }
            wake_device.notify_one();
        }
    }
    return 1;
}

void device_worker_func() {
    while (true) {
        {
            std::unique_lock lock{wake_mutex};
            wake_device.wait_for(lock, std::chrono::milliseconds(100),
                                 [] { return stop_worker.load() || device_event_pending.load(); });
            if (stop_worker.load()) {
                return;
            }
        }
        // The event flag is left set here and would end the wait above at once, so the sleep keeps
        // the loop from spinning until the pause ends.
        if (state_audio_paused.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        bool reopen;
        bool stalled = false;
        {
            std::lock_guard lifecycle{lifecycle_mutex};
            reopen = device_event_pending.exchange(false);
            if (!reopen) {
                reopen = resume_reopen_pending.load() && clock_now() >= next_resume_reopen;
            }
            std::lock_guard lock{mutex};
            // Progress before time: a pass that sees no new callback has
            // read the clock after it looked.
            const std::uint64_t progress = callback_progress.load();
            const auto now = clock_now();
            const SDL_AudioDeviceID id = device.load();
            // A device that has not started playing makes no callbacks and is not taken for
            // stalled. A started one is, when SDL reports it stopped or no callback has come for
            // half a second.
            if (id != 0 && playback_started && progress == observed_callback_progress) {
                stalled = SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED ||
                          now - last_callback_progress > std::chrono::nanoseconds(499'999'999);
            } else {
                observed_callback_progress = progress;
                last_callback_progress = now;
            }
        }
        // Called after both locks are released, because recover_after_resume takes them itself and
        // std::mutex is not recursive.
        if (stalled || reopen) {
            recover_after_resume();
        }
    }
}

} // namespace

// Returns false only when the converter fails, with the status still Inactive. When no device
// opens it still returns true, and the worker's first retry is due two seconds after started_at.
bool initialize() {
    std::lock_guard lifecycle{lifecycle_mutex};
    if (status.load() != DeviceStatus::Inactive) {
        return true;
    }
    steady::time_point started_at;
    {
        std::unique_lock lock{mutex};
        // Has to be set before the converter is built, because shutdown leaves 0 here and
        // set_frequency_locked refuses that.
        output_frequency = 48'000;
        silent_frames = 0;
        silent_clock = clock_now();
        started_at = silent_clock;
        if (!set_frequency_locked(lock, input_frequency)) {
            return false;
        }
        profile_stream.store(++next_profile_stream);
        report().start(profile_stream.load(), output_frequency, 2);
        report().phase(profile_stream.load(), current_phase.load());
    }
    if (initialize_driver()) {
        status.store(DeviceStatus::Device);
        report().output_device(current_driver().c_str());
    } else {
        status.store(DeviceStatus::Unavailable);
        resume_reopen_pending.store(true);
        retry_step = first_retry;
        next_resume_reopen = started_at + retry_step;
        report().output_device("unavailable_silent_clock");
        std::fprintf(stderr, "Hardware audio unavailable (%s); retrying with silent output\n", hardware_error.c_str());
    }
    SDL_AddEventWatch(watch_device, nullptr);
    watching_events = true;
    stop_worker.store(false);
    device_worker = std::thread{device_worker_func};
    return true;
}

// Stops the worker first and joins it without holding a lock, because its current pass may need
// lifecycle_mutex and mutex to finish. The game's rate in input_frequency is kept for the next
// initialize.
void shutdown() {
    {
        std::lock_guard lock{wake_mutex};
        stop_worker.store(true);
    }
    wake_device.notify_all();
    if (device_worker.joinable()) {
        device_worker.join();
    }
    std::lock_guard lifecycle{lifecycle_mutex};
    std::lock_guard lock{mutex};
    if (watching_events) {
        SDL_DelEventWatch(watch_device, nullptr);
    }
    watching_events = false;
    resume_reopen_pending.store(false);
    device_event_pending.store(false);
    watched_device.store(0);
    if (const SDL_AudioDeviceID id = device.exchange(0)) {
        SDL_CloseAudioDevice(id);
    }
    playback_started = false;
    conversion_reported = false;
    if (profile_stream.load() != 0) {
        report().stop(profile_stream.load());
    }
    profile_stream.store(0);
    stream.reset();
    output.read_position.store(0);
    output.write_position.store(0);
    output_frequency = 0;
    // Wakes a producer waiting for room; it finds no stream and gives up the rest of its block.
    output_consumed.notify_all();
    if (owns_audio_subsystem) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    owns_audio_subsystem = false;
    status.store(DeviceStatus::Inactive);
}

// Scales, converts and appends one block, and may block the caller until the ring has room. An odd
// last sample is dropped. A standard exception on the way, a throwing volume reader included, ends
// the session through kavrun::quit.
void queue_samples(std::int16_t* samples, std::size_t count) {
    if (samples == nullptr || (count & ~std::size_t{1}) == 0) {
        return;
    }
    if (count > 0x3FFFFFFF) {
        std::fprintf(stderr, "Audio buffer is too large: %zu samples\n", count);
        return;
    }
    std::lock_guard producer{producer_mutex};
    std::unique_lock lock{mutex};
    if (!stream) {
        return;
    }
    if (silent()) {
        advance_silent_clock();
    }
    try {
        // The fraction is cut off: 75.9 plays as 75. At volume 50 a sample of 20,000 becomes 50 *
        // 20,000 / 200 = 5,000.
        const int volume = static_cast<int>(std::clamp(main_volume.load()(), 0.0, 100.0));
        // Each guest word holds one frame with the right channel in its first
        // host halfword: swapping the pair gives left, then right. Full
        // volume is half amplitude.
        const std::size_t even = count & ~std::size_t{1};
        input_block.resize(even);
        for (std::size_t i = 0; i < even; i += 2) {
            input_block[i] = static_cast<std::int16_t>(volume * samples[i + 1] / 200);
            input_block[i + 1] = static_cast<std::int16_t>(volume * samples[i] / 200);
        }
        stream->put(std::span<const std::int16_t>(input_block.data(), even));
        stream->take(converted_block);
        const SDL_AudioDeviceID id = device.load();
        // A block this large can fill the ring before the prebuffer check below is reached; with
        // the device still paused nothing would make room and the append would wait on.
        if (id != 0 && !playback_started && converted_block.size() >= ring_samples) {
            playback_started = true;
            SDL_PauseAudioDevice(id, 0);
        }
        append_output_locked(lock, converted_block.data(), converted_block.size());
        if (!stream) {
            return;
        }
        report().produced(profile_stream.load(), count / 2, converted_block.size() / 2);
        if (!conversion_reported) {
            conversion_reported = true;
            std::fprintf(stderr, "JORVO_AUDIO input_frequency=%u output_frequency=%u converter=sdl_audio_stream\n",
                         input_frequency, output_frequency);
        }
        start_playback_if_buffered_locked(true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Audio output failed: %s\n", e.what());
        kavrun::quit();
    }
}

// Converts the unread output to frames at the game's rate and holds back a sixtieth of a second.
// At 32,000 Hz in and 48,000 Hz out, 4,800 queued frames become 3,200, less 534, so 2,666 are
// reported. A backlog no longer than that margin reads as 0.
std::size_t frames_remaining() {
    std::lock_guard lock{mutex};
    if (!stream) {
        return 0;
    }
    if (silent()) {
        advance_silent_clock();
    }
    const std::uint64_t q = output.occupancy() / 2;
    std::uint64_t f = q;
    if (input_frequency != 0 && output_frequency != 0) {
        f = input_frequency * (q / output_frequency) + input_frequency * (q % output_frequency) / output_frequency;
    }
    const std::uint64_t frame = (input_frequency + 59) / 60;
    return f > frame ? static_cast<std::size_t>(f - frame) : 0;
}

// Waits for a queue_samples call in progress, so that a block is not split between two rates. Zero
// and the current rate change nothing; a rate that cannot be set ends the session.
void set_frequency(std::uint32_t hz) {
    if (hz == 0) {
        return;
    }
    std::lock_guard producer{producer_mutex};
    std::unique_lock lock{mutex};
    if (stream && silent()) {
        advance_silent_clock();
    }
    if (hz != input_frequency && !set_frequency_locked(lock, hz)) {
        std::fprintf(stderr, "Failed to set audio frequency: %s\n", SDL_GetError());
        kavrun::quit();
    }
}

// The exchange is repeated under mutex so that two callers with the same new phase report it once.
// Without a stream the phase is only stored, and initialize reports it.
void set_phase(Phase phase) {
    if (phase == current_phase.load()) {
        return;
    }
    std::lock_guard lock{mutex};
    if (current_phase.exchange(phase) != phase && profile_stream.load() != 0) {
        report().phase(profile_stream.load(), phase);
    }
}

DeviceStatus device_status() { return status.load(); }

// Does not wait for the worker: the status returned may be the one from before the check.
DeviceStatus service_device_changes(bool check) {
    if (check) {
        {
            std::lock_guard lock{wake_mutex};
            device_event_pending.store(true);
        }
        wake_device.notify_one();
    }
    return status.load();
}

void set_clock(Clock next) { output_clock.store(next != nullptr ? next : &steady_now); }

void set_main_volume(MainVolume next) { main_volume.store(next != nullptr ? next : &full_volume); }

void set_profile(const Profile* next) { profile.store(next != nullptr ? next : &silent_profile); }

// Called by the worker as well as from outside; lifecycle_mutex lets one attempt finish before the
// next. The ring and the converter are kept, so queued sound goes on with the new device, or is
// consumed by the silent clock if none opens.
bool recover_after_resume() {
    std::lock_guard lifecycle{lifecycle_mutex};
    // The pause sets its flag before it has lifecycle_mutex, so this call can get in between. The
    // request is kept for the worker to carry out afterwards.
    if (state_audio_paused.load()) {
        device_event_pending.store(true);
        return false;
    }
    if (status.load() == DeviceStatus::Inactive) {
        return false;
    }
    SDL_AudioDeviceID old;
    // The next retry is timed from when this attempt began, not from when
    // opening the device gave up: an attempt that takes long does not push
    // the schedule back.
    steady::time_point attempted_at;
    {
        std::lock_guard lock{mutex};
        old = device.load();
        if (old != 0) {
            SDL_PauseAudioDevice(old, 1);
        } else if (stream && !state_audio_paused.load()) {
            advance_silent_clock();
        }
        device.store(0);
        watched_device.store(0);
        playback_started = false;
        silent_frames = 0;
        silent_clock = clock_now();
        attempted_at = silent_clock;
    }
    // Outside `mutex`, so that a device callback still running can finish.
    if (old != 0) {
        SDL_CloseAudioDevice(old);
    }
    if (initialize_driver()) {
        resume_reopen_pending.store(false);
        device_event_pending.store(false);
        retry_step = first_retry;
        status.store(DeviceStatus::Device);
        report().output_device(current_driver().c_str());
        std::fprintf(stderr, "JORVO_RESUME audio=reopened output_frequency=%u\n", output_frequency);
        return true;
    }
    // The failure is told once, when the device is lost; the retries that
    // fail after it back off quietly.
    const bool lost = status.exchange(DeviceStatus::Unavailable) != DeviceStatus::Unavailable;
    // Retries that keep failing come 2, 4, 8, 16, 32 and then 60 seconds apart; losing a working
    // device starts again at 2.
    retry_step = lost ? first_retry : std::min<steady::duration>(2 * retry_step, longest_retry);
    resume_reopen_pending.store(true);
    next_resume_reopen = attempted_at + retry_step;
    if (lost) {
        report().output_device("unavailable_silent_clock");
        std::fprintf(stderr, "JORVO_RESUME audio=reopen_failed error=%s\n", hardware_error.c_str());
    }
    return false;
}

void detail::set_device_opener(DeviceOpener opener) {
    device_opener.store(opener != nullptr ? opener : &open_default_device);
}

} // namespace jorvo::audio_host
