// The build's progress prompt and its cancellation. The build thread owns a
// Progress; the prompt itself is driven only by actions queued to the UI
// thread, so the build never touches or waits for the UI.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace jorvo::local_aot {

// Ends a build at one of its test points when the user pressed Cancel or the
// program is shutting down.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("Native code setup cancelled") {}
};

class Progress {
public:
    using Clock = std::chrono::steady_clock;

    // Queues the action that opens the prompt. Elapsed time and refresh
    // spacing are read from now (the steady clock unless given).
    Progress();
    explicit Progress(std::function<Clock::time_point()> now);
    // Marks the build finished and queues the action that closes the prompt.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Throws Cancelled when Cancel was pressed or a program stop is requested.
    void check() const;
    // Refreshes the prompt text when forced or when the last refresh is more
    // than a second old; with check set, tests for cancellation first.
    void pulse(bool force, bool check);
    // Records the stage and its counts, refreshes the prompt at once and
    // writes the stage line to standard error.
    void report(const std::string& stage, std::uint32_t completed, std::uint32_t total, bool check);

private:
    std::function<Clock::time_point()> now_;
    // Shared with every queued UI action, which may outlive this object.
    std::shared_ptr<std::atomic<bool>> cancelled_;
    std::shared_ptr<std::atomic<bool>> finished_;
    std::shared_ptr<std::atomic<bool>> shown_;
    Clock::time_point created_;
    Clock::time_point last_refresh_{};
    std::string stage_;
    std::uint32_t completed_ = 0;
    std::uint32_t total_ = 0;
};

} // namespace jorvo::local_aot
