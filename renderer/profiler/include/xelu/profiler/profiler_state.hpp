#pragma once

// The recorder's process-wide state: the configuration the start-up read
// from the environment (profiler_startup.hpp), the storage of the chosen
// mode, the counters and the metadata. Everything the profiler does goes
// through state(); tests build states of their own and start them with
// ProfilerDetail::startUp.
//
// The state is grouped by concern, each group kept by the part of the
// profiler that owns it; later parts add their records as members of their
// own group. After a successful start-up the configuration is fixed: only
// the flags marked atomic change while recording.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xelu/profiler/aggregates.hpp"
#include "xelu/profiler/attachment_writer.hpp"
#include "xelu/profiler/content_digest.hpp"
#include "xelu/profiler/event.hpp"
#include "xelu/profiler/recorder_ring.hpp"
#include "xelu/profiler/recording_state.hpp"
#include "xelu/profiler/submission_integrity.hpp"
#include "xelu/profiler/thread_buffer.hpp"

namespace XELU {

enum class CaptureMode : std::uint8_t {
    Off = 0,
    Passive = 1,
    Gpu = 2,
    Detailed = 3,
};

// "passive", "gpu", "detailed" ("off" for Off).
const char* captureModeName(CaptureMode mode);

// Entries of the thread name table, indexed by producer thread index - 1.
inline constexpr std::size_t ThreadNameEntries = 512;

struct ThreadNameEntry {
    char name[EventNameCapacity];
    std::atomic<bool> written; // set (release) once, after the name
};

struct alignas(64) ProfilerState {
    // Reads the steady origin and the process id; every other field holds
    // its default.
    ProfilerState();
    ~ProfilerState();
    ProfilerState(const ProfilerState&) = delete;
    ProfilerState& operator=(const ProfilerState&) = delete;

    // ---- Configuration, fixed by the start-up ----
    CaptureMode mode = CaptureMode::Off;
    std::atomic<bool> configured{false}; // recording possible; cleared by finish
    std::atomic<bool> capturing{true};   // events are taken (XELU_PROFILE_ARMED holds them back)
    std::filesystem::path outputPath;    // empty: profiler off
    std::filesystem::path controlFolder;
    std::filesystem::path summaryPath;
    std::filesystem::path journalPath;
    std::filesystem::path livePath;
    std::uint64_t postTriggerDelay = 500'000'000;   // ns
    std::uint64_t triggerThreshold = 0;             // ns, 0 = off
    std::atomic<std::uint64_t> snapshotDeadline{0}; // ns
    std::uint64_t liveCheckpointIntervalMs = 5000;
    std::uint64_t journalIntervalMs = 250;
    double frameBudgetMs = 16.667;
    std::uint64_t maximumEvents = 1'000'000; // retained capacity (detailed) or ring capacity
    std::uint64_t journalDiskBudget = 268'435'456;
    std::uint64_t snapshotByteBudget = 268'435'456;
    std::uint64_t maximumIncidentSnapshots = 16;
    std::uint64_t streamBytes = 134'217'728; // for all stream rings
    std::uint64_t streamCapacity = 32'768;   // most slots of one stream ring
    std::uint64_t maximumThreads = 128;
    std::uint64_t warmupFrames = 120;
    std::uint64_t cooldownFrames = 30;
    std::uint64_t minimumDuration = 250'000; // ns
    std::uint64_t slowDuration = 25'000'500; // ns
    std::uint64_t durationSampleInterval = 16;
    std::uint64_t counterSampleInterval = 16;
    std::uint64_t lowOverheadMinimumDuration = 500'000; // ns
    bool lowOverhead = false;
    bool gpuInstrumentation = false;
    std::uint64_t gpuFrameSampleInterval = 1;
    bool keepDrawEvents = false;
    std::uint64_t eventCapacity = 262'144; // ring slots
    std::uint64_t steadyOrigin;            // raw steady clock at creation, ns
    std::uint64_t processId;

    // Recording metadata, printed by every report; ordered by key.
    std::mutex metadataMutex;
    std::map<std::string, std::string> metadata;

    // Digest of the startup document ("written": it was published).
    ProfilerDetail::ContentDigest startupDigest;

    // ---- Storage of the chosen mode ----
    std::unique_ptr<RecorderStorage::Ring> detailedRing; // detailed mode
    std::unique_ptr<RecorderStorage::Ring> passiveRing;  // passive and gpu modes
    // Retained pool (detailed mode): slots, a multiple of 1024, claimed in
    // chunks of 1024 by the thread buffers.
    Event* retainedPool = nullptr;
    std::uint64_t retainedPoolSlots = 0;
    std::atomic<std::uint64_t> retainedClaimCursor{0};
    // Thread buffers (detailed mode), all made by the start-up; the list
    // never changes while recording.
    std::mutex threadBuffersMutex;
    std::vector<std::unique_ptr<ThreadBuffer>> threadBuffers;
    std::uint64_t streamBytesUsed = 0;                 // "allocated_stream_bytes"
    std::atomic<std::uint64_t> streamHighWaterMark{0}; // largest stream backlog, events

    // Appends in progress: finishing clears `configured`, then waits for 0.
    std::atomic<std::uint64_t> inFlight{0};
    std::atomic<std::uint32_t> nextProducerIndex{1};
    std::array<ThreadNameEntry, ThreadNameEntries> threadNames{};

    std::atomic<std::uint64_t> rejectedEvents{0};
    std::atomic<std::uint64_t> droppedEvents{0};

    std::mutex submissionIntegrityMutex;
    SubmissionIntegrity submissionIntegrity; // guarded by submissionIntegrityMutex

    // ---- Recording interface ----
    std::atomic<std::uint64_t> interruptedScopes{0};
    std::atomic<std::uint64_t> routineDurationEligible{0};
    std::atomic<std::uint64_t> routineDurationSelected{0};
    std::atomic<std::uint64_t> routineSamplingCapacityFallback{0};
    // Observer invariants.
    std::atomic<std::uint64_t> gpuQueryCommands{0};
    std::atomic<std::uint64_t> backendFenceStatusQueries{0};
    std::atomic<std::uint64_t> secondaryGraphicsDevices{0};
    std::atomic<std::uint64_t> framePathAllocations{0};
    // Durations starting before it are counted as interrupted scopes (ns;
    // the control observer moves it when a capture starts).
    std::atomic<std::uint64_t> captureWindowStart{0};
    // Every accepted duration, before the filters; made by the start-up.
    std::unique_ptr<RecorderStorage::Aggregates> aggregates;
    std::array<RenderWorkerRecord, RenderWorkerRecords> renderWorkers{};
    std::atomic<std::uint32_t> renderWorkerCount{0}; // registrations, also those beyond the table
    std::atomic<std::uint64_t> renderWorkerMetadataDropped{0};
    std::array<AudioStreamSlot, AudioStreamSlots> audioStreams{};
    RuntimeEventState runtimeEvents;

    // ---- Observers and attachments ----
    // Set once the observers were started (the stream rings are then
    // drained by the journal writer only while it runs).
    std::atomic<bool> observersStarted{false};
    std::atomic<bool> finishing{false}; // the once-only flag of finish

    // The journal and live checkpoint (detailed mode).
    std::mutex checkpointMutex; // guards the start and the join of the thread
    std::thread checkpointThread;
    std::atomic<bool> journalRunning{false}; // cleared by finish to ask for the last pass
    std::atomic<bool> journalHealthy{false};
    std::atomic<std::uint64_t> journalEventsWritten{0};
    std::atomic<std::uint64_t> journalFlushCount{0};
    std::atomic<std::uint64_t> liveGeneration{0};
    // Left by the observer when it ends (read after the join).
    std::string journalDigest;
    std::uint64_t journalDigestBytes = 0;
    bool journalHealthyAtEnd = false;

    // Host resources (detailed mode, XELU_PROFILE_HOST_OBSERVATION).
    bool hostObservationRequested = false;
    std::mutex hostMutex;
    std::thread hostThread;
    std::atomic<bool> hostRunning{false};
    std::atomic<bool> hostSamplerStarted{false}; // stays set after the stop

    // The control folder.
    std::thread controlThread;
    std::atomic<bool> controlRunning{false};
    std::atomic<bool> controlStarted{false};

    // Wakes an observer's pause early when its running flag is cleared.
    std::mutex observerWakeMutex;
    std::condition_variable observerWake;

    // Incident snapshots: the generation requested last, the bytes the
    // snapshot journals used.
    std::atomic<std::uint64_t> snapshotGeneration{0};
    std::atomic<std::uint64_t> snapshotBytesUsed{0};

    AttachmentWriter attachments;

    // Tells this state apart from any other the process made (thread-local
    // records of producers refer to their state by it).
    const std::uint64_t serial;
};

namespace ProfilerDetail {

// The state state() answers; null until its first call.
inline std::atomic<ProfilerState*> processState{nullptr};

// The first call of state(): makes the process's state and starts it from
// the environment (once), then answers the state in place.
ProfilerState& startProcessState();

// For tests: makes `replacement` the state every recording call uses (null:
// the one started from the environment); answers the one it replaces.
ProfilerState* replaceProcessState(ProfilerState* replacement);

} // namespace ProfilerDetail

// The process's state, started from the environment on first use. When the
// start-up configures it, PerformanceProfiler::finish is registered with
// atexit and at_quick_exit. Never destroyed.
inline ProfilerState& state() {
    ProfilerState* const current = ProfilerDetail::processState.load(std::memory_order_acquire);
    return current != nullptr ? *current : ProfilerDetail::startProcessState();
}

} // namespace XELU
