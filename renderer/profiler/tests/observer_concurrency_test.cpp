// Every observer running beside the eight-thread recording load, for
// ThreadSanitizer: the journal and live checkpoint, the host observer, the
// control folder with commands arriving, attachments queued from four
// threads and groups from a fifth; then finishing's stop sequence while the
// producers still record.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "jorvo_test/temp_folder.hpp"
#include "profiler_test_support.hpp"
#include "xelu/profiler/observers.hpp"
#include "xelu/profiler/performance_profiler.hpp"

namespace xelu_profiler_test::observer_load {
namespace {

namespace fs = std::filesystem;
using XELU::PerformanceAttachmentChecksum;
using XELU::PerformanceCategory;
using XELU::PerformanceProfiler;
using XELU::PerformanceScope;

TEST(ProfilerObserverLoad, StopsEveryObserverWhileProducersRecord) {
    // Declared before the session, so the control folder is removed only after the session has
    // been destroyed.
    const jorvo_test::TempFolder control("xelu_observer_load");
    RecordingSession session(smallDetailed({{"XELU_PROFILE_MAX_THREADS", "16"},
                                            {"XELU_PROFILE_STREAM_CAPACITY", "1024"},
                                            {"XELU_PROFILE_STREAM_BYTES", "3014656"},
                                            {"XELU_PROFILE_JOURNAL_INTERVAL_MS", "25"},
                                            {"XELU_PROFILE_HOST_OBSERVATION", "1"},
                                            {"XELU_PROFILE_POST_MS", "10"},
                                            {"XELU_PROFILE_CONTROL", (control / "c").string()}}));
    XELU::ProfilerState& state = session.state();
    XELU::ProfilerDetail::startObservers(state);
    std::atomic<bool> stop{false};
    // Fourteen threads in all: eight recorders, four attachment writers, one for groups and one
    // for commands.
    std::vector<std::thread> threads;
    for (int slot = 0; slot < 8; ++slot) {
        // The slot is copied because the loop variable moves on; the rest is taken by reference
        // and stays alive until the threads are joined at the end.
        threads.emplace_back([&, slot] {
            const std::string name = "Load." + std::to_string(slot);
            PerformanceProfiler::setThreadName(name.c_str());
            for (std::uint64_t i = 0; !stop.load(); ++i) {
                { PerformanceScope scope(PerformanceCategory::Cpu, name.c_str(), i, slot, 0); }
                PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Frame, "Present.Submitted", i, 0, 0);
                PerformanceProfiler::recordCounter("Work.DrawCalls", double(i), i * 16, 0, 0);
                // Metadata is set once in 64 rounds, under a key of the thread's own, so its value
                // keeps changing while the observers read it.
                if (i % 64 == 0) {
                    PerformanceProfiler::setMetadata(name, std::to_string(i));
                    std::this_thread::yield();
                }
            }
        });
    }
    for (int writer = 0; writer < 4; ++writer) {
        threads.emplace_back([&, writer] {
            for (std::uint64_t n = 0; !stop.load(); ++n) {
                // Writer and counter together make the name unique, so two attachments don't share
                // a file.
                const std::string name = ".w" + std::to_string(writer) + "-" + std::to_string(n);
                // The result is ignored: a refused attachment is acceptable under this load, and
                // the loop simply goes on with the next number.
                PerformanceProfiler::writeOwnedAttachment(name, std::vector<std::uint8_t>(64, 1),
                                                          PerformanceAttachmentChecksum::Adler32, "Load.Attachment", n,
                                                          0, 0, "");
                std::this_thread::yield();
            }
        });
    }
    threads.emplace_back([&] {
        for (std::uint64_t n = 0; !stop.load(); ++n) {
            const std::uint64_t group = PerformanceProfiler::beginAttachmentGroup(n, 0);
            // Zero means that no group was opened; there is then nothing to fill or seal in this
            // round.
            if (group != 0) {
                for (int i = 0; i < 2; ++i) {
                    PerformanceProfiler::writeAttachment(".g" + std::to_string(group) + "-" + std::to_string(i), "g", 1,
                                                         "Load.Grouped", i, 0, 0, group);
                }
                // Passes false for n = 0, 3, 6 and so on and true otherwise, so both ways of
                // sealing run under load. Both members are written before it.
                PerformanceProfiler::sealAttachmentGroup(group, n % 3 != 0);
            }
            std::this_thread::yield();
        }
    });
    // Commands, each dropped whole once the previous one was claimed.
    threads.emplace_back([&] {
        const char* words[] = {"status", "mark", "capture-geometry 3", "snapshot", "stop-geometry", "start"};
        const fs::path folder = state.controlFolder;
        // Counting from 1, the first command is "1 mark", the fifth "5 start" and the sixth "6
        // status"; then the words repeat under rising numbers.
        for (std::uint64_t n = 1; !stop.load();) {
            std::error_code error;
            if (!fs::exists(folder / "command.txt", error)) {
                // Written under another name and then renamed, so the reader finds either no
                // command or a complete one, not a half-written one.
                jorvo_test::write_text(folder / "next.txt", std::to_string(n) + " " + words[n % 6]);
                fs::rename(folder / "next.txt", folder / "command.txt", error);
                ++n;
            }
            std::this_thread::yield();
        }
    });

    // Until the journal, the control folder and the attachments have been
    // at work.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Leaves the loop once all three have happened or the time is up; after a timeout the checks
    // below decide.
    while ((state.journalFlushCount.load() < 2 || state.attachments.completed.load() < 3 ||
            !fs::exists(state.controlFolder / "status.json")) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    // Called while the stop flag is still false, so the observers are shut down with all the
    // producers running, which is the case this test is for.
    ASSERT_TRUE(XELU::ProfilerDetail::stopForFinish(state));
    EXPECT_FALSE(state.controlThread.joinable());
    EXPECT_FALSE(state.hostThread.joinable());
    EXPECT_FALSE(state.attachments.thread.joinable());
    EXPECT_FALSE(state.checkpointThread.joinable());
    EXPECT_FALSE(state.journalRunning.load());
    EXPECT_GE(state.journalFlushCount.load(), 2u);
    // The group thread is still trying to open groups here, so zero also means that none is opened
    // after the stop.
    EXPECT_EQ(state.attachments.activeGroup.load(), 0u);
    // The command thread is still sending as well, yet the last status written must be the one for
    // finishing.
    EXPECT_NE(jorvo_test::read_text(state.controlFolder / "status.json").find("\"result\":\"finalizing\""),
              std::string::npos);
    // Only now are the producers let go; setting this before the stop would remove the concurrency
    // under test.
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    // A second call reports false, so a caller can tell that the stop sequence has already run.
    EXPECT_FALSE(XELU::ProfilerDetail::stopForFinish(state)) << "once";
}

} // namespace
} // namespace xelu_profiler_test::observer_load
