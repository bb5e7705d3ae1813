#pragma once

// The renderer profiler's recording calls. Every caller may call them
// whether or not profiling is active; they do nothing while it is off.

#include <cstdint>
#include <string>

#include "xelu/profiler/event.hpp"

namespace XELU {

struct PerformanceProfiler {
    static bool enabled();
    // True while a profiling capture is running.
    static bool captureEnabled();
    // Whether GPU work is timed with queries.
    static bool gpuInstrumentationEnabled();
    // GPU timings are taken every this many workloads (1: every one).
    static std::uint32_t gpuFrameSampleInterval();
    static void finish();
    static void setMetadata(const std::string& key, const std::string& value);
    static void recordCriticalInstant(PerformanceCategory category, const char* name, std::uint64_t a, std::uint64_t b,
                                      std::uint64_t c);
    // The profiler clock, in nanoseconds.
    static std::uint64_t nowNanoseconds();
    // One counter value; callers pass the frame number or 0, then two zeros.
    static void recordCounter(const char* name, double value, std::uint64_t a, std::uint64_t b, std::uint64_t c);
    // A span between two readings of the profiler clock.
    static void recordDuration(PerformanceCategory category, const char* name, std::uint64_t start, std::uint64_t end,
                               std::uint64_t a, std::uint64_t b, std::uint64_t c);
    // Identities of one render worker; listType is its vondo command-list type.
    static void registerRenderWorker(std::uint64_t identity, const std::string& name, std::uint64_t ordinal,
                                     std::uint64_t queueIdentity, std::uint32_t listType);
    static void recordInstant(PerformanceCategory category, const char* name, std::uint64_t a, std::uint64_t b,
                              std::uint64_t c);
    // Names the calling thread in the profiler's records.
    static void setThreadName(const char* name);
    // Counts one frame handed to the display.
    static void noteDisplaySubmission();
    // Whether the "XELU_PROFILE" interval lines are wanted.
    static bool intervalInstrumentationEnabled();
    // Closes a group of binary attachments, as completed or as failed.
    static void sealAttachmentGroup(std::uint64_t group, bool success);
};

// A timed span from construction to end(), or to destruction when end() was
// not called.
class PerformanceScope {
public:
    PerformanceScope(PerformanceCategory category, const char* name, std::uint64_t a = 0, std::uint64_t b = 0,
                     std::uint64_t c = 0);
    ~PerformanceScope();
    PerformanceScope(const PerformanceScope&) = delete;
    PerformanceScope& operator=(const PerformanceScope&) = delete;
    void end();

private:
    PerformanceCategory category;
    const char* name;
    std::uint64_t values[3];
    std::uint64_t start = 0;
    bool open = false;
};

// The profiler's audio stream.
struct AudioProfile {
    using Phase = std::uint32_t;
    static void start(std::uint64_t stream, std::uint32_t rate, std::uint32_t channels);
    static void stop(std::uint64_t stream);
    static void phase(std::uint64_t stream, Phase phase);
    static void produced(std::uint64_t stream, std::uint64_t input_frames, std::uint64_t output_frames);
    static void callbackBegin(std::uint64_t stream, std::uint64_t callback, std::uint64_t requested_frames,
                              std::uint64_t available_frames);
    static void callbackEnd(std::uint64_t stream, std::uint64_t callback, std::uint64_t silent_frames);
};

} // namespace XELU

extern "C" {
// The graphics-task timeline and the VI ticks.
void xelu_profile_vi_tick();
void xelu_profile_graphics_task_submitted(std::uint64_t sequence, std::uint32_t display_list);
void xelu_profile_graphics_task_started(std::uint64_t sequence, std::uint32_t display_list);
void xelu_profile_graphics_task_completed(std::uint64_t sequence, std::uint32_t display_list);
}
