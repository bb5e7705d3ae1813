// What the audio output's tests share: the case's process, waiting for a
// condition, the output's clock and the main volume they set.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "jorvo/audio/audio_host.hpp"

namespace jorvo::audio_test {

using std::chrono::milliseconds;

// The main volume as the case sets it (audio_test_support.cpp installs its
// reader in the output when the program starts).
extern std::atomic<double> test_volume;

// Runs body in a child process of its own (SDL's audio subsystem is
// process-wide) and reports its failures as the case's.
inline void in_child(const std::function<void()>& body) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        alarm(60);
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the case's process failed, status " << status;
}

inline bool wait_until(const std::function<bool()>& done, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

// The output's clock in these cases. It counts its reads, so that a case can
// wait for the device worker's passes: the worker wakes every 100 ms and reads
// the clock once a pass, or up to five times when the pass retries or reopens
// the device.
class FakeClock {
public:
    static std::chrono::steady_clock::time_point now() {
        std::lock_guard lock{mutex_};
        reads_ += 1;
        read_.notify_all();
        return start + offset_;
    }
    // Installs the clock in the output, standing at its start.
    static void install() { jorvo::audio_host::set_clock(&FakeClock::now); }
    // Moves the clock to `offset` past its start; returns the reads so far.
    static std::uint64_t set(milliseconds offset) {
        std::lock_guard lock{mutex_};
        offset_ = offset;
        return reads_;
    }
    // Waits until the clock has been read `count` times after the first
    // `since` reads (by default: after this call).
    static bool wait_for_reads(std::uint64_t count, std::optional<std::uint64_t> since = std::nullopt) {
        std::unique_lock lock{mutex_};
        const std::uint64_t target = since.value_or(reads_) + count;
        return read_.wait_for(lock, std::chrono::seconds(20), [&] { return reads_ >= target; });
    }
    // Waits until the worker has run a whole pass that began after this call:
    // the pass under way and the next one read the clock at most ten times,
    // the one after them at least once.
    static bool wait_for_a_whole_pass() { return wait_for_reads(11); }

    static constexpr std::chrono::steady_clock::time_point start{std::chrono::hours(1)};

private:
    static inline std::mutex mutex_;
    static inline std::condition_variable read_;
    static inline std::uint64_t reads_ = 0;
    static inline milliseconds offset_{0};
};

} // namespace jorvo::audio_test
