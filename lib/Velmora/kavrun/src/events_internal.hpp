// What the event threads, the video interface and the audio interface share
// inside the OS layer.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace kavrun::detail {

// A blocking first-in first-out queue with one consumer. Actions from several
// producers run in the order they were queued.
template <typename T>
class BlockingQueue {
public:
    void push(T value) {
        {
            std::lock_guard lock{mutex_};
            items_.push_back(std::move(value));
        }
        posted_.notify_one();
    }
    T pop() {
        std::unique_lock lock{mutex_};
        posted_.wait(lock, [this] { return !items_.empty(); });
        return take_locked();
    }
    template <typename Duration>
    std::optional<T> pop_for(Duration timeout) {
        std::unique_lock lock{mutex_};
        if (!posted_.wait_for(lock, timeout, [this] { return !items_.empty(); })) {
            return std::nullopt;
        }
        return take_locked();
    }
    std::optional<T> try_pop() {
        std::lock_guard lock{mutex_};
        if (items_.empty()) {
            return std::nullopt;
        }
        return take_locked();
    }
    bool empty() {
        std::lock_guard lock{mutex_};
        return items_.empty();
    }

private:
    T take_locked() {
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<T> items_;
};

// The 14 VI registers in hardware order: status, origin, width, v_intr,
// v_current, burst, v_sync, h_sync, leap, h_start, v_start, v_burst, x_scale,
// y_scale.
using ViRegisters = std::array<std::uint32_t, 14>;

// Guards the SP, SI, AI and DP registrations. Taken before the VI mutex.
std::mutex& events_mutex();
// The SP, DP, AI and SI registrations as eight words, a queue and a message
// each, in that order; under events_mutex().
std::array<std::uint32_t, 8> event_messages_locked();
void set_event_messages_locked(const std::array<std::uint32_t, 8>& words);
// The RDRAM base the event threads were started with.
std::uint8_t* events_rdram();
// True on the Gfx thread while it runs a renderer state operation.
bool inside_state_operation();

// Gfx thread actions queued by the VI thread. false when it could not be queued.
bool queue_screen_update(const ViRegisters& regs);
bool queue_launcher_frame(std::uint32_t framebuffer, const ViRegisters& regs);
// Cleared by the Gfx thread once a launcher frame was handled.
bool claim_launcher_frame();
void release_launcher_frame();

// The VI thread, started by init_events once the renderer exists.
void start_vi_thread();
void join_vi_thread();
// Copies the registers the renderer presents with (Gfx thread only).
void set_renderer_regs(const ViRegisters& regs);

// The host's VI callback, null when none was registered.
void (*vi_callback())();

// Appends a display-list event in registration order.
void register_displaylist_event(std::uint32_t mq, std::uint32_t msg, std::uint32_t dl, std::uint32_t kind);

} // namespace kavrun::detail
