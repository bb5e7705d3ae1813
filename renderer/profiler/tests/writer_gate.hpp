// A test's hold on the profiler's attachment writer. Requests that find the
// writer's lock busy are refused, so a test that needs several accepted in a
// row holds the writer at a first file while it makes them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "jorvo/files/atomic_file.hpp"

namespace xelu_profiler_test {

// Holds the attachment writer inside the creation of its next file until
// released (the files library's step observer runs on the writer thread).
// While it is held the writer does not take its lock.
class WriterGate {
public:
    WriterGate() {
        instance.store(this);
        jorvo::files::detail::set_step_observer(&WriterGate::step);
    }
    ~WriterGate() {
        release();
        jorvo::files::detail::set_step_observer(nullptr);
        instance.store(nullptr);
        // A writer still inside `step` leaves before the gate goes.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inside == 0; });
    }
    WriterGate(const WriterGate&) = delete;
    WriterGate& operator=(const WriterGate&) = delete;

    // Waits until the writer is held; false when it never came.
    bool waitHeld() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return held; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }

private:
    static void step(jorvo::files::detail::WriteStep step, std::size_t) {
        WriterGate* gate = instance.load();
        if (step != jorvo::files::detail::WriteStep::created || gate == nullptr) {
            return;
        }
        std::unique_lock lock(gate->mutex);
        ++gate->inside;
        gate->held = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->open; });
        --gate->inside;
        gate->changed.notify_all();
    }

    static inline std::atomic<WriterGate*> instance{nullptr};
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool open = false;
    int inside = 0;
};

} // namespace xelu_profiler_test
