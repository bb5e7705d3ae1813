// Host observation: a proc tree of the test's sampled twice over chosen
// seconds, the notable processes and the counters recorded from them; one
// sample of the real proc tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <errno.h>
#include <unistd.h>

#include "jorvo_test/temp_folder.hpp"
#include "profiler_test_support.hpp"
#include "xelu/profiler/observers.hpp"

namespace xelu_host_test {
namespace {

namespace fs = std::filesystem;
using XELU::HostResourceSamplerState;
using XELU::HostResourceSnapshot;

// One process of the made-up tree. Processor and engine times are running totals, so only the
// difference between the two samples matters; the resident pages are the same in both.
struct Process {
    std::string pid;
    std::string comm;          // between the parentheses
    std::uint64_t ticks[2];    // user time at the two samples (system time 0)
    std::uint64_t pages;       // resident
    std::uint64_t gpuNs[2][2]; // two engines, two samples (0: none shown)
};

// Must match the first entry of the table below, which is the process the sampler treats as its
// own.
constexpr std::uint32_t OwnPid = 100;
// Longer than the 32 characters that a reported name keeps, so the test sees the cut.
const std::string FortyCharacters = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";

// The samples are 10 seconds apart at 100 ticks a second on one processor, so 1000 ticks are 100 %
// and 10 ticks are 1 %. With pages of 4096 bytes, 256 pages are 1 MiB.
const std::vector<Process> processes = {
    {"100", "jorvo", {1000, 1250}, 25600, {}},                                     // own: 25 %, 100 MiB
    {"200", "Web Content", {0, 100}, 2560, {}},                                    // 10 %
    {"201", FortyCharacters, {0, 10}, 256, {}},                                    // 1 %
    {"4242", "foo", {5, 125}, 512, {}},                                            // 12 %, 2 MiB
    {"300", "idle", {7, 7}, 76800, {}},                                            // 300 MiB, no CPU
    {"301", "small", {0, 2}, 2560, {}},                                            // 0.2 %, 10 MiB
    {"400", "gpuhog", {0, 0}, 256, {{1000, 10'000'001'000}, {0, 10'000'000'000}}}, // two engines: 200 %
    {"500", "busy0", {0, 50}, 256, {}},                                            // 5 %
    {"501", "busy1", {0, 60}, 256, {}},
    {"502", "busy2", {0, 70}, 256, {}},
    {"503", "busy3", {0, 80}, 256, {}},
    {"504", "busy4", {0, 90}, 256, {}},
    {"505", "busy5", {0, 110}, 256, {}},
};

// The proc tree at sample `n` (0 or 1).
void writeTree(const fs::path& root, int n) {
    // The first line adds up to 1000 ticks, then to 2000; its fourth and fifth numbers are the
    // idle and I/O wait times. The cpu0 line is the same in both samples and has no part in the
    // expected figures.
    jorvo_test::write_text(root / "stat", n == 0 ? "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 2 3 4 5 6 7 8\n"
                                                 : "cpu  300 0 300 1300 100 0 0 0 0 0\ncpu0 1 2 3 4 5 6 7 8\n");
    // 2097152 kB are the 2048 MiB the test expects, so the figure comes from MemAvailable and not
    // from the much smaller MemFree.
    jorvo_test::write_text(root / "meminfo", "MemTotal:       16000000 kB\nMemFree:          100000 kB\n"
                                             "MemAvailable:    2097152 kB\nBuffers:            1000 kB\n");
    for (const Process& process : processes) {
        const fs::path folder = root / process.pid;
        fs::create_directories(folder / "fdinfo");
        // The name may hold a space, as in "Web Content", so the fields can be counted only from
        // the closing parenthesis. The user time is the 14th field of the line, followed by a
        // system time of 0.
        jorvo_test::write_text(folder / "stat", process.pid + " (" + process.comm +
                                                    ") S 1 1 1 0 -1 4194304 100 0 0 0 " +
                                                    std::to_string(process.ticks[n]) +
                                                    " 0 0 0 20 0 1 0 100 1000 25 18446744073709551615\n");
        // The second number is the resident pages. The stat line above gives 25 pages for each
        // process, so the expected sizes can come only from this file.
        jorvo_test::write_text(folder / "statm", "10000 " + std::to_string(process.pages) + " 100 1 0 100 0\n");
        if (process.gpuNs[n][0] != 0 || process.gpuNs[n][1] != 0 || process.pid == "400") {
            // The first index of gpuNs is the engine and the second the sample. Both engines gain
            // 10,000,000,000 ns between the samples, which is the whole 10 seconds each.
            jorvo_test::write_text(folder / "fdinfo" / "3",
                                   "pos:\t0\nflags:\t02100002\ndrm-driver:\ttest\ndrm-engine-render:\t" +
                                       std::to_string(process.gpuNs[0][n]) + " ns\ndrm-engine-copy:\t" +
                                       std::to_string(process.gpuNs[1][n]) + " ns\ndrm-memory-vram:\t100 KiB\n");
            jorvo_test::write_text(folder / "fdinfo" / "notes", "drm-engine-render:\t999999999999 ns\n");
        }
    }
    // Left out: the idle task's 0, a folder not named by a number, a stat
    // without parentheses.
    fs::create_directories(root / "0");
    jorvo_test::write_text(root / "0" / "stat", "0 (swapper) S 0 0 0 0 0 0 0 0 0 0 999 999 0\n");
    fs::create_directories(root / "self");
    fs::create_directories(root / "999");
    jorvo_test::write_text(root / "999" / "stat", "999 broken S 1 1 1 0 -1 0 0 0 0 0 5 5\n");
}

TEST(ProfilerHost, SamplesATreeTwiceAndRecordsTheNotableProcesses) {
    const jorvo_test::TempFolder folder("xelu_host");
    HostResourceSamplerState sampler;
    // The sampler's surroundings are all set by hand, so the expected percentages don't depend on
    // the machine that runs the test.
    sampler.procRoot = folder.path();
    sampler.ownPid = OwnPid;
    sampler.clockTicksPerSecond = 100;
    sampler.pageSize = 4096;
    sampler.cpuCount = 1;

    writeTree(folder.path(), 0);
    HostResourceSnapshot first;
    // The first call only gives the sampler its starting totals. Shares of time need a difference,
    // so they are 0 and no process is listed, but the available memory is a plain reading and is
    // already right.
    ASSERT_TRUE(XELU::sampleHostResources(sampler, 10.0, first));
    EXPECT_EQ(first.systemCpuPercent, 0.0) << "no previous reading";
    EXPECT_FALSE(first.ownValid);
    EXPECT_TRUE(first.notable.empty());
    EXPECT_EQ(first.externalCpuPercent, 0.0);
    EXPECT_EQ(first.availableMemoryMiB, 2048.0);

    writeTree(folder.path(), 1);
    HostResourceSnapshot second;
    // The same sampler has to be used again, because it holds the totals of the first sample. The
    // 10.0 is the time between the two, passed in and not measured.
    ASSERT_TRUE(XELU::sampleHostResources(sampler, 10.0, second));
    // (2000 - 1000) ticks, of which (1400 - 800) idle and I/O wait.
    EXPECT_DOUBLE_EQ(second.systemCpuPercent, 40.0);
    EXPECT_TRUE(second.ownValid);
    EXPECT_EQ(second.ownPid, OwnPid);
    EXPECT_EQ(second.ownName, "jorvo");
    EXPECT_DOUBLE_EQ(second.ownCpuPercent, 25.0);
    EXPECT_DOUBLE_EQ(second.ownResidentMiB, 100.0);
    // Each process but the own one counts, even the 0.2 % of "small", which is not notable: 69.2
    // in all. The terms follow the order of the process table.
    EXPECT_DOUBLE_EQ(second.externalCpuPercent, 10 + 1 + 12 + 0 + 0.2 + 0 + 5 + 6 + 7 + 8 + 9 + 11);
    // The two engines of "gpuhog" add up to 200 %, but the figure reported is 100.
    EXPECT_DOUBLE_EQ(second.externalGpuPercent, 100.0);

    struct Expected {
        double cpu, gpu, mib;
    };
    // Keys are the process number and the name, with spaces turned into underscores and the name
    // cut to 32 characters. "idle" is listed for its 300 MiB alone, and the own process is not
    // among them.
    const std::map<std::string, Expected> notable = {
        {"200.Web_Content", {10, 0, 10}}, {"201." + FortyCharacters.substr(0, 32), {1, 0, 1}},
        {"4242.foo", {12, 0, 2}},         {"300.idle", {0, 0, 300}},
        {"400.gpuhog", {0, 100, 1}},      {"500.busy0", {5, 0, 1}},
        {"501.busy1", {6, 0, 1}},         {"502.busy2", {7, 0, 1}},
        {"503.busy3", {8, 0, 1}},         {"504.busy4", {9, 0, 1}},
        {"505.busy5", {11, 0, 1}},
    };
    std::map<std::string, Expected> found;
    // Gathered by key, so the order in which the sampler lists the processes doesn't matter here.
    for (const XELU::HostProcessUsage& process : second.notable) {
        found[std::to_string(process.pid) + "." + process.name] = {process.cpuPercent, process.gpuPercent,
                                                                   process.residentMiB};
    }
    ASSERT_EQ(found.size(), notable.size()) << "the 0.2 % process of 10 MiB is not notable";
    for (const auto& [key, expected] : notable) {
        SCOPED_TRACE(key);
        // Stops before the lookups below, which would otherwise insert an empty entry for a
        // missing key.
        ASSERT_TRUE(found.contains(key));
        EXPECT_NEAR(found[key].cpu, expected.cpu, 1e-9);
        EXPECT_NEAR(found[key].gpu, expected.gpu, 1e-9);
        EXPECT_NEAR(found[key].mib, expected.mib, 1e-9);
    }

    // The counters of this sample, number 2: the own process, the system,
    // then the eight largest by CPU or GPU.
    xelu_profiler_test::RecordingSession session;
    XELU::recordHostSample(session.state(), second, 2);
    std::vector<std::pair<std::string, double>> expected = {
        {"Host.SelfCPUPercent", 25},      {"Host.SelfWorkingSetMiB", 100},
        {"Host.SystemCPUPercent", 40},    {"Host.ExternalCPUPercent", second.externalCpuPercent},
        {"Host.ExternalGPUPercent", 100}, {"Host.AvailableMemoryMiB", 2048},
    };
    // Ranked by the larger of the two shares: 100 by GPU, then 12, 11, 10, 9, 8, 7 and 6 by CPU.
    // "busy0" at 5, the long name at 1 and "idle" at 0 are notable but fall outside the eight.
    for (const char* key : {"400.gpuhog", "4242.foo", "505.busy5", "200.Web_Content", "504.busy4", "503.busy3",
                            "502.busy2", "501.busy1"}) {
        const Expected& values = notable.at(key);
        expected.emplace_back(std::string("Host.ProcessCPU.") + key, values.cpu);
        expected.emplace_back(std::string("Host.ProcessGPU.") + key, values.gpu);
        expected.emplace_back(std::string("Host.ProcessMemoryMiB.") + key, values.mib);
    }
    const std::vector<XELU::Event> events = session.take();
    // Six general counters and three for each of eight processes make 30. The loop below uses one
    // index for both lists, so a difference in length has to stop the test here.
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(std::string(events[i].name), expected[i].first);
        EXPECT_NEAR(events[i].value, expected[i].second, 1e-9);
        // The sample number passed to recordHostSample ties together all the counters of one
        // sample.
        EXPECT_EQ(events[i].correlation_id, 2u);
        EXPECT_EQ(events[i].kind, XELU::EventKind::Counter);
        EXPECT_EQ(events[i].category, XELU::PerformanceCategory::Counter);
    }

    // The process folders remain, so the sample still succeeds; the figures that came from the two
    // removed files fall back to 0.
    fs::remove_all(folder.path() / "stat");
    fs::remove_all(folder.path() / "meminfo");
    HostResourceSnapshot missing;
    EXPECT_TRUE(XELU::sampleHostResources(sampler, 10.0, missing)) << "only an unreadable process list fails";
    EXPECT_EQ(missing.systemCpuPercent, 0.0);
    EXPECT_EQ(missing.availableMemoryMiB, 0.0);
    // With no folder at all the process list can't be read, and this does make the call fail.
    sampler.procRoot = folder.path() / "nothing";
    EXPECT_FALSE(XELU::sampleHostResources(sampler, 10.0, missing));
}

TEST(ProfilerHost, TheRealProcTreeHasThisProcessFromTheSecondSample) {
    HostResourceSamplerState sampler = HostResourceSamplerState::forThisSystem();
    EXPECT_EQ(sampler.ownPid, static_cast<std::uint32_t>(::getpid()));
    HostResourceSnapshot snapshot;
    // The 0.5 is only the stated interval; the test does not wait between the calls. Its load
    // checks are therefore no more than bounds, while the identity and memory of this process are
    // checked directly.
    ASSERT_TRUE(XELU::sampleHostResources(sampler, 0.5, snapshot));
    EXPECT_FALSE(snapshot.ownValid);
    EXPECT_GT(snapshot.availableMemoryMiB, 0.0);
    ASSERT_TRUE(XELU::sampleHostResources(sampler, 0.5, snapshot));
    // The snapshot is reused, so this shows the second call turning ownValid from false to true.
    EXPECT_TRUE(snapshot.ownValid);
    EXPECT_EQ(snapshot.ownPid, static_cast<std::uint32_t>(::getpid()));
    // The kernel's 15 characters of the program's file name.
    EXPECT_EQ(snapshot.ownName, std::string{program_invocation_short_name}.substr(0, 15));
    EXPECT_GT(snapshot.ownResidentMiB, 1.0);
    EXPECT_GE(snapshot.systemCpuPercent, 0.0);
    EXPECT_LE(snapshot.systemCpuPercent, 100.0);
}

} // namespace
} // namespace xelu_host_test
