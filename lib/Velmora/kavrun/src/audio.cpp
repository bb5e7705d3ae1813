/*
 * Passes guest sound buffers to the host's audio callbacks and times their end for the guest.
 * queue_audio_buffer hands over the samples and queues a record of their length; the AI thread
 * sleeps for that playing time, then posts the AI message. The mutex guards `pending` and
 * `stopped`, and `pending` counts the records not yet retired, which retire_audio_dma waits to see
 * reach zero. init_audio has to run before buffers are timed, and shutdown_audio ends the thread.
 */
#include "kavrun/audio.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "events_internal.hpp"
#include "kavrun/events.hpp"
#include "kavrun/threads.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace kavrun {

namespace {

audio_callbacks_t audio_callbacks{};

// Read when a buffer is queued, and each record carries its own rate, so a change leaves buffers
// already queued with their old timing.
std::atomic<std::uint32_t> sample_rate{48000};
std::atomic<float> buffer_offset_frames{0.5f};

// One queued buffer; a sample_rate of 0 asks the thread to end.
struct AudioDma {
    std::uint32_t frames;
    std::uint32_t sample_rate;
};

struct {
    std::thread thread;
    detail::BlockingQueue<AudioDma> queue;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable retired;
    std::int64_t pending = 0;
    bool stopped = true;
} audio_dma;

using steady = std::chrono::steady_clock;

void audio_dma_thread() {
    set_native_thread_name("AI Thread");
    set_native_thread_priority(ThreadPriority::VeryHigh);
    auto deadline = steady::now();
    while (true) {
        const AudioDma dma = audio_dma.queue.pop();
        if (dma.sample_rate == 0) {
            return;
        }
        std::unique_lock lock{audio_dma.mutex};
        if (audio_dma.stopped) {
            return;
        }
        // Rounded up so that a message never precedes the end of its buffer: 735 frames at 44100
        // Hz give 16,666,667 ns.
        const std::uint64_t ns =
            (static_cast<std::uint64_t>(dma.frames) * 1'000'000'000u + dma.sample_rate - 1) / dma.sample_rate;
        const auto duration = std::chrono::nanoseconds(ns);
        const auto now = steady::now();
        // Buffers queued back to back extend the previous deadline, so late wake-ups do not add
        // up. After a gap the clock restarts: with the deadline at 100 ms, a 10 ms buffer taken at
        // 105 ends at 110, but one taken at 150 ends at 160.
        if (deadline + duration < now) {
            deadline = now + duration;
        } else {
            deadline += duration;
        }
        while (steady::now() < deadline) {
            if (audio_dma.stopped) {
                return;
            }
            // Waiting releases the mutex, so buffers can be queued and shutdown_audio can set
            // `stopped` meanwhile. The loop absorbs spurious wake-ups.
            audio_dma.wake.wait_until(lock, deadline);
            if (audio_dma.stopped) {
                return;
            }
        }
        // Takes the events mutex while audio_dma.mutex is held; taking the two in the opposite
        // order elsewhere could deadlock.
        send_ai_message();
        audio_dma.pending -= 1;
        audio_dma.retired.notify_all();
    }
}

} // namespace

void set_audio_callbacks(const audio_callbacks_t& callbacks) { audio_callbacks = callbacks; }

void init_audio() {
    std::lock_guard lock{audio_dma.mutex};
    if (audio_dma.thread.joinable()) {
        throw std::logic_error("Audio DMA service is already running");
    }
    if (audio_callbacks.set_frequency != nullptr) {
        audio_callbacks.set_frequency(48000);
    }
    sample_rate.store(48000);
    audio_dma.stopped = false;
    try {
        audio_dma.thread = std::thread{audio_dma_thread};
    } catch (...) {
        audio_dma.stopped = true;
        throw;
    }
}

void set_audio_frequency(std::uint32_t hz) {
    if (audio_callbacks.set_frequency != nullptr) {
        audio_callbacks.set_frequency(hz);
    }
    sample_rate.store(hz);
}

void queue_audio_buffer(std::uint8_t* rdram, PTR address, std::uint32_t byte_count) {
    if (byte_count < 2) {
        return;
    }
    if (audio_callbacks.queue_samples != nullptr) {
        audio_callbacks.queue_samples(tolvak::guest_ptr<std::int16_t>(rdram, static_cast<std::uint32_t>(address)),
                                      byte_count / 2);
    }
    const std::uint32_t rate = sample_rate.load();
    // A zero rate would read as the end marker in the AI thread.
    if (rate == 0) {
        return;
    }
    std::lock_guard lock{audio_dma.mutex};
    if (audio_dma.stopped) {
        return;
    }
    // Push and count happen under one lock. The thread takes the same lock after its pop, so it
    // cannot decrement `pending` before this increment.
    audio_dma.queue.push(AudioDma{byte_count / 4, rate});
    audio_dma.pending += 1;
}

std::uint32_t get_remaining_audio_bytes() {
    std::uint64_t remaining = 100;
    if (audio_callbacks.get_frames_remaining != nullptr) {
        remaining = static_cast<std::uint64_t>(audio_callbacks.get_frames_remaining()) * 4;
    }
    // With the defaults the offset is 0.5 * 2 * (48000 / 60) = 800 bytes, so 1000 remaining frames
    // report 4000 - 800 = 3200. An offset at or above the remainder gives 0 instead of wrapping.
    const auto offset =
        static_cast<std::uint64_t>(buffer_offset_frames.load() * 2.0f * static_cast<float>(sample_rate.load() / 60));
    return offset < remaining ? static_cast<std::uint32_t>(remaining - offset) : 0;
}

void shutdown_audio() {
    {
        std::lock_guard lock{audio_dma.mutex};
        if (!audio_dma.thread.joinable()) {
            return;
        }
        audio_dma.stopped = true;
        // Wakes a thread blocked in pop, while the notify below wakes one waiting out a buffer.
        // The join comes after the lock is released because the thread needs the mutex to see
        // `stopped`.
        audio_dma.queue.push(AudioDma{0, 0});
    }
    audio_dma.wake.notify_all();
    audio_dma.thread.join();
    // Leftover records, perhaps the end marker itself, would otherwise reach the thread of a later
    // init_audio.
    while (audio_dma.queue.try_pop()) {
    }
    std::lock_guard lock{audio_dma.mutex};
    audio_dma.pending = 0;
    audio_dma.retired.notify_all();
}

namespace state {

AudioState capture_audio() { return AudioState{sample_rate.load(), buffer_offset_frames.load()}; }

void validate_audio(const AudioState& state) {
    const float offset = state.buffer_offset_frames;
    if (state.sample_rate < 8'000 || state.sample_rate > 192'000 || !std::isfinite(offset) || offset < 0.0f ||
        offset > 8.0f) {
        throw std::runtime_error("Invalid save-state audio timing");
    }
}

void restore_audio(const AudioState& state) {
    sample_rate.exchange(state.sample_rate);
    buffer_offset_frames.store(state.buffer_offset_frames);
}

void retire_audio_dma() {
    const auto deadline = steady::now() + std::chrono::seconds(1);
    std::unique_lock lock{audio_dma.mutex};
    if (!audio_dma.retired.wait_until(lock, deadline, [] { return audio_dma.pending == 0; })) {
        throw std::runtime_error("Audio DMA did not retire at the save-state boundary");
    }
}

} // namespace state

} // namespace kavrun
