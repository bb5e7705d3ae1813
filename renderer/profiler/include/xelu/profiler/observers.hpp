#pragma once

// The profiler's observers: the threads that run beside the recording while
// profiling is on. The checkpoint observer streams the detailed mode's
// events into the journal and keeps a live checkpoint file; the host
// observer samples the machine's load once a second; the control observer
// serves the control folder and writes the incident snapshots. state()
// starts them (startObservers); finishing stops them in a fixed order
// (stopForFinish).
//
// Each observer's work is a class whose steps the thread repeats, so that
// tests drive the steps themselves.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "xelu/profiler/content_digest.hpp"
#include "xelu/profiler/profiler_state.hpp"
#include "xelu/profiler/report_helpers.hpp"

namespace jorvo::files {
class AppendFile;
}

namespace XELU {

// ---- Incident snapshots ----

// Writes the rolling window of events (the passive ring, else the detailed
// ring) as "<output>.snapshot-<generation>.json.journal.jsonl" and
// ".summary.json", within the count and byte limits; true when both files
// were written completely. An existing file, an exhausted budget or any
// file-system error answers false; nothing is thrown.
bool writeIncidentSnapshot(ProfilerState& state, std::uint64_t generation);

// ---- Journal and live checkpoint ----

class CheckpointObserver {
public:
    explicit CheckpointObserver(ProfilerState& state);
    ~CheckpointObserver();
    CheckpointObserver(const CheckpointObserver&) = delete;
    CheckpointObserver& operator=(const CheckpointObserver&) = delete;

    // Creates the journal and writes its header. When it cannot be created:
    // the "journal_open_failed" line, `journalRunning` cleared, false.
    bool open();
    // One pass: new metadata, every buffer's new events, the flush, a live
    // checkpoint when due. `last`: the pass after the stop. Answers whether
    // another pass follows.
    bool pass(bool last);
    // Closes the journal and leaves its digest in the state.
    void close();
    // Writes the live checkpoint now.
    void writeLiveCheckpoint();

    // The thread's body: open, passes every journal interval, close.
    static void run(ProfilerState& state);

private:
    ProfilerState& state_;
    std::unique_ptr<jorvo::files::AppendFile> file_;
    std::unique_ptr<ProfilerDetail::HashingOutput> hashing_;
    std::unique_ptr<RecordLimitedOutput> limited_;
    std::unique_ptr<std::ostream> out_;
    std::map<std::string, std::string> writtenMetadata_;
    std::unordered_map<const ThreadBuffer*, std::uint64_t> retainedWritten_;
    std::uint64_t nextLive_ = 0; // steady ns
};

// ---- Host resources ----

struct HostProcessUsage {
    std::uint32_t pid = 0;
    std::string name; // at most 32 of [A-Za-z0-9_-]
    double cpuPercent = 0;
    double gpuPercent = 0;
    double residentMiB = 0;
};

struct HostResourceSnapshot {
    std::uint32_t ownPid = 0;
    std::string ownName;
    double ownCpuPercent = 0;
    double ownResidentMiB = 0;
    bool ownValid = false;
    double systemCpuPercent = 0;
    double externalCpuPercent = 0;
    double externalGpuPercent = 0;
    double availableMemoryMiB = 0;
    std::vector<HostProcessUsage> notable;
};

// The sampler's memory from one sample to the next.
struct HostResourceSamplerState {
    std::filesystem::path procRoot = "/proc";
    std::uint32_t ownPid = 0; // this process
    std::unordered_map<std::uint32_t, std::uint64_t> previousTicks;
    std::unordered_map<std::uint32_t, std::uint64_t> previousGpuNs;
    std::uint64_t previousTotalTicks = 0;
    std::uint64_t previousIdleTicks = 0;
    std::int64_t clockTicksPerSecond = 100;
    std::int64_t pageSize = 4096;
    std::uint32_t cpuCount = 1;

    // The system's tick rate, page size and hardware threads; this process.
    static HostResourceSamplerState forThisSystem();
};

// Fills `snapshot` (cleared first) from the proc tree; false when the
// process list cannot be read.
bool sampleHostResources(HostResourceSamplerState& sampler, double seconds, HostResourceSnapshot& snapshot);

// Records one successful sample's counters with sample number `sample`:
// the own process, the system, then the first eight notable processes by
// the larger of their CPU and GPU load (the snapshot's list is sorted so).
void recordHostSample(ProfilerState& state, HostResourceSnapshot& snapshot, std::uint64_t sample);

// ---- The control folder ----

class ControlObserver {
public:
    explicit ControlObserver(ProfilerState& state);

    // One cycle: claims and executes a command, writes a due snapshot and
    // publishes "status.json". Never throws.
    void cycle();
    // The status written when the observer ends.
    void writeFinalStatus();

    std::uint64_t lastRequest() const noexcept { return lastRequest_; }
    const std::string& result() const noexcept { return result_; }

    // The thread's body: a cycle every 100 ms until `controlRunning` is
    // clear, then the final status.
    static void run(ProfilerState& state);

private:
    void execute();
    void requestSnapshot();
    std::string statusLine();

    ProfilerState& state_;
    std::filesystem::path folder_;
    std::uint64_t lastRequest_ = 0;
    std::string result_ = "ready";
};

namespace ProfilerDetail {

// Starts the observers of a configured state once: the checkpoint observer
// (detailed mode) with the host observer when asked for, the control
// observer when a control folder is configured.
void startObservers(ProfilerState& state);

// The once-only test of finishing: false when no output is configured or
// finishing began already.
bool beginFinish(ProfilerState& state);

// The first steps of finishing: stops the control and host observers, the
// attachment writer (an open group sealed as failed), then recording
// (waiting for the calls in flight), then the checkpoint observer; with an
// unhealthy journal a last incident snapshot is written and named in the
// metadata.
void stopEverything(ProfilerState& state);

// beginFinish, then stopEverything; false when finishing had begun.
bool stopForFinish(ProfilerState& state);

// Joins whatever observer threads of the state still run (a state destroyed
// without finishing).
void joinObservers(ProfilerState& state);

} // namespace ProfilerDetail

} // namespace XELU
