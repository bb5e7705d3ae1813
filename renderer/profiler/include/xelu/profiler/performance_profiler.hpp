#pragma once

// The renderer profiler's recording calls. Any thread may call any of them at
// any time, before the profiler starts and after it is off; they never block
// a caller and never report an error to it. The first call of the process
// starts the profiler from its XELU_PROFILE_ variables; while it is off,
// every call returns after reading its flags.
//
// Times are profiler times (nanoseconds of the steady clock since the
// recorder's origin) unless a parameter says otherwise. Recording means that
// the profiler is configured and capturing.
//
// A build with XELU_PROFILER_COMPILED_OUT (the CMake option
// JORVO_PROFILER_COMPILED_OUT, only for measuring what the calls cost) turns
// every call below into an empty inline body.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "xelu/profiler/event.hpp"

#if defined(XELU_PROFILER_COMPILED_OUT) && XELU_PROFILER_COMPILED_OUT
// A call's body (the declaration's semicolon follows it): empty, answering
// the macro's argument.
#define XELU_PROFILER_CALL(...)                                                                                        \
    { return __VA_ARGS__; }
#define XELU_PROFILER_INLINE inline
#else
#define XELU_PROFILER_CALL(...)
#define XELU_PROFILER_INLINE
#endif

namespace XELU {

enum class CaptureMode : std::uint8_t;
struct ProfilerState;

// The checksum an attachment's outcome event carries.
enum class PerformanceAttachmentChecksum : std::uint8_t {
    None = 0,
    Crc32 = 1,
    Adler32 = 2,
};

struct PerformanceProfiler {
    // ---- Queries ----
    // Configured and capturing.
    static bool enabled() XELU_PROFILER_CALL(false);
    static bool captureEnabled() XELU_PROFILER_CALL(false);
    // The same as captureEnabled(); the name is not looked at.
    static bool shouldRecordDuration(const char* name) XELU_PROFILER_CALL(false);
    // The mode the start-up chose (Off until it chose one).
    static CaptureMode mode() XELU_PROFILER_CALL(CaptureMode{});
    static bool lowOverheadEnabled() XELU_PROFILER_CALL(false);
    static bool gpuInstrumentationConfigured() XELU_PROFILER_CALL(false);
    // Whether GPU work is timed with queries now.
    static bool gpuInstrumentationEnabled() XELU_PROFILER_CALL(false);
    // GPU timings are taken every this many workloads (1: every one).
    static std::uint32_t gpuFrameSampleInterval() XELU_PROFILER_CALL(1u);
    // Whether the "XELU_PROFILE" interval lines are wanted.
    static bool intervalInstrumentationEnabled() XELU_PROFILER_CALL(false);
    // Whether a scope of this name reads the thread's CPU clock.
    static bool shouldMeasureThreadCpu(const char* name) XELU_PROFILER_CALL(false);
    // The profiler clock; 0 while not configured.
    static std::uint64_t nowNanoseconds() XELU_PROFILER_CALL(0u);
    // The calling thread's CPU time, ns; 0 when the clock fails.
    static std::uint64_t currentThreadCpuNanoseconds() XELU_PROFILER_CALL(0u);

    // ---- Process-wide counters, kept whatever the state ----
    static void noteGPUQueryCommand(std::uint64_t count) XELU_PROFILER_CALL();
    static void noteBackendFenceStatusQuery(std::uint64_t count) XELU_PROFILER_CALL();
    static void noteSecondaryGraphicsDevice(std::uint64_t count) XELU_PROFILER_CALL();
    static void noteFramePathAllocation(std::uint64_t count) XELU_PROFILER_CALL();
    // Counts nothing.
    static void noteDisplaySubmission() XELU_PROFILER_CALL();

    // ---- Recording ----
    // A span between two readings of the profiler clock.
    static void recordDuration(PerformanceCategory category, const char* name, std::uint64_t start, std::uint64_t end,
                               std::uint64_t correlation, std::uint64_t argument0, std::uint64_t argument1)
        XELU_PROFILER_CALL();
    // The same with the thread's CPU time over the span; every duration
    // passes here, and its filters decide what is kept.
    static void recordAcceptedDuration(PerformanceCategory category, const char* name, std::uint64_t start,
                                       std::uint64_t end, std::uint64_t correlation, std::uint64_t argument0,
                                       std::uint64_t argument1, std::uint64_t threadCpu, bool threadCpuMeasured,
                                       bool threadScope) XELU_PROFILER_CALL();
    // A span of the GPU clock, placed to end at hostEnd (profiler time).
    static void recordGPUDuration(const char* name, std::uint64_t gpuStart, std::uint64_t gpuEnd, std::uint64_t hostEnd,
                                  std::uint64_t correlation, std::uint64_t argument0, std::uint64_t argument1)
        XELU_PROFILER_CALL();
    // An instant; with low overhead on, only the instants that need it.
    static void recordInstant(PerformanceCategory category, const char* name, std::uint64_t correlation,
                              std::uint64_t argument0, std::uint64_t argument1) XELU_PROFILER_CALL();
    static void recordCriticalInstant(PerformanceCategory category, const char* name, std::uint64_t correlation,
                                      std::uint64_t argument0, std::uint64_t argument1) XELU_PROFILER_CALL();
    // One counter value; a nonzero correlation is kept only when it is a
    // multiple of the counter sample interval.
    static void recordCounter(const char* name, double value, std::uint64_t correlation, std::uint64_t argument0,
                              std::uint64_t argument1) XELU_PROFILER_CALL();
    static void setMetadata(std::string_view key, std::string_view value) XELU_PROFILER_CALL();
    // Names the calling thread in the profiler's records (its first name).
    static void setThreadName(const char* name) XELU_PROFILER_CALL();
    // One render worker's identities; commandListType is its vondo
    // command-list type.
    static void registerRenderWorker(std::uint64_t workerId, std::string_view name, std::uint64_t logicalQueueId,
                                     std::uint64_t nativeQueueId, std::uint32_t commandListType) XELU_PROFILER_CALL();

    // ---- The runtime's graphics tasks, graphics actions and VI ----
    static void recordRuntimeGraphicsTaskSubmitted(std::uint64_t task, std::uint32_t type) XELU_PROFILER_CALL();
    static void recordRuntimeGraphicsTaskStarted(std::uint64_t task, std::uint32_t type) XELU_PROFILER_CALL();
    static void recordRuntimeGraphicsTaskCompleted(std::uint64_t task, std::uint32_t type) XELU_PROFILER_CALL();
    // Times of another clock: the spans are placed to end now.
    static void recordRuntimeGraphicsActionDequeued(bool screenUpdate, std::uint64_t enqueued, std::uint64_t dequeued,
                                                    std::uint64_t action) XELU_PROFILER_CALL();
    static void recordRuntimeGraphicsActionCompleted(bool screenUpdate, std::uint64_t started, std::uint64_t completed,
                                                     std::uint64_t action) XELU_PROFILER_CALL();
    static void recordRuntimeVI(std::uint64_t deadline, std::uint64_t argument, bool latenessMeasured)
        XELU_PROFILER_CALL();

    // ---- Attachments: binary files beside the output ----
    // Each write queues one file named the output path followed by `name`
    // (1 to 160 bytes of letters, digits, '.', '_' and '-', beginning with
    // '.', no ".."); true when queued, false when refused. The outcome is
    // recorded as the instant `eventName` (correlation value0, arguments
    // value1 and value2, or the checksum in place of value2), or
    // "Attachment.WriteFailed" and then `failureEventName` (if not empty)
    // with value2 3. A nonzero group files it in that open group.
    // Copies `size` bytes from `data` on the caller's thread.
    static bool writeAttachment(std::string_view name, const void* data, std::uint64_t size, std::string_view eventName,
                                std::uint64_t value0, std::uint64_t value1, std::uint64_t value2,
                                std::uint64_t group = 0) XELU_PROFILER_CALL(false);
    // Takes the bytes over.
    static bool writeOwnedAttachment(std::string_view name, std::vector<std::uint8_t> bytes,
                                     PerformanceAttachmentChecksum checksum, std::string_view eventName,
                                     std::uint64_t value0, std::uint64_t value1, std::uint64_t value2,
                                     std::string_view failureEventName, std::uint64_t group = 0)
        XELU_PROFILER_CALL(false);
    // Keeps a reference to read-only bytes and writes the first `size`;
    // `retained` is the memory the caller counts for them (at least size).
    static bool writeSharedAttachment(std::string_view name, std::shared_ptr<const std::uint8_t> bytes,
                                      std::uint64_t size, std::uint64_t retained,
                                      PerformanceAttachmentChecksum checksum, std::string_view eventName,
                                      std::uint64_t value0, std::uint64_t value1, std::uint64_t value2,
                                      std::string_view failureEventName, std::uint64_t group = 0)
        XELU_PROFILER_CALL(false);
    // Opens a group of at most ten attachments; its id, or 0 when none is
    // admitted.
    static std::uint64_t beginAttachmentGroup(std::uint64_t firstKey, std::uint64_t secondKey) XELU_PROFILER_CALL(0u);
    // Closes a group, as completed or as failed; it ends once its files are
    // written.
    static void sealAttachmentGroup(std::uint64_t group, bool success) XELU_PROFILER_CALL();
    // Seals an open group as failed and waits until every attachment is
    // written and no group is active.
    static void drainAttachments() XELU_PROFILER_CALL();
    // An instant of category counter for the open group `group` (also while
    // not capturing); any other group only counts a rejected attachment.
    static void recordAttachmentInstant(std::uint64_t group, const char* name, std::uint64_t correlation,
                                        std::uint64_t argument0, std::uint64_t argument1) XELU_PROFILER_CALL();

    // ---- Observation ----
    // No external display is observed: starts the profiler's observers if
    // they are not running and answers whether the profiler is configured.
    static bool startDisplayObservation(void* nativeWindow, std::uint32_t displayIndex) XELU_PROFILER_CALL(false);

    // ---- The end ----
    // Stops profiling and writes its reports; once per process.
    static void finish() XELU_PROFILER_CALL();
};

// A timed span from construction to end(), or to destruction when end() was
// not called; nothing when the profiler was not recording at construction.
// The name is not copied: it must outlive the scope.
class PerformanceScope {
public:
    PerformanceScope(PerformanceCategory category, const char* name, std::uint64_t correlation = 0,
                     std::uint64_t argument0 = 0, std::uint64_t argument1 = 0) XELU_PROFILER_CALL();
    ~PerformanceScope() {
        if (active) {
            end();
        }
    }
    PerformanceScope(const PerformanceScope&) = delete;
    PerformanceScope& operator=(const PerformanceScope&) = delete;
    void end() XELU_PROFILER_CALL();

private:
    [[gnu::noinline]] void begin(ProfilerState& state);

    PerformanceCategory category{};
    const char* name = nullptr;
    std::uint64_t start = 0;
    std::uint64_t threadCpuStart = 0;
    std::uint64_t correlation = 0;
    std::uint64_t argument0 = 0;
    std::uint64_t argument1 = 0;
    std::uint32_t producerThreadIndex = 0; // at begin
    bool measureThreadCpu = false;
    bool threadCpuValid = false;
    bool active = false;
};

// The audio output's streams ("xelu-audio-v2"): their formats and phases,
// the frames produced, and every device callback.
struct AudioProfile {
    // The caller's phase number, 0 to 6.
    using Phase = std::uint32_t;
    static void start(std::uint64_t stream, std::uint32_t sampleRate, std::uint32_t channels) XELU_PROFILER_CALL();
    static void stop(std::uint64_t stream) XELU_PROFILER_CALL();
    static void phase(std::uint64_t stream, Phase phase) XELU_PROFILER_CALL();
    static void produced(std::uint64_t stream, std::uint64_t count0, std::uint64_t count1) XELU_PROFILER_CALL();
    static void callbackBegin(std::uint64_t stream, std::uint64_t callback, std::uint64_t requestedFrames,
                              std::uint64_t queuedFrames) XELU_PROFILER_CALL();
    static void callbackEnd(std::uint64_t stream, std::uint64_t callback, std::uint64_t silenceFrames)
        XELU_PROFILER_CALL();
};

} // namespace XELU

extern "C" {
// The runtime's graphics tasks (handed to the renderer, begun, closed) and
// its VI ticks; they only forward to the runtime operations above.
XELU_PROFILER_INLINE void xelu_profile_vi_tick() XELU_PROFILER_CALL();
XELU_PROFILER_INLINE void xelu_profile_graphics_task_submitted(std::uint64_t sequence, std::uint32_t display_list)
    XELU_PROFILER_CALL();
XELU_PROFILER_INLINE void xelu_profile_graphics_task_started(std::uint64_t sequence, std::uint32_t display_list)
    XELU_PROFILER_CALL();
XELU_PROFILER_INLINE void xelu_profile_graphics_task_completed(std::uint64_t sequence, std::uint32_t display_list)
    XELU_PROFILER_CALL();
}
