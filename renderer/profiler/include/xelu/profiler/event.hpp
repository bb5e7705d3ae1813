#pragma once

// The profiler's event record: one finished duration, instant or counter
// sample, a fixed-size value copied into rings and buffers. Times are
// profiler times: nanoseconds of the steady clock since the recorder's
// steady origin.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace XELU {

enum class PerformanceCategory : std::uint8_t {
    Frame = 0,
    Cpu = 1,
    Gpu = 2,
    Wait = 3,
    Pacing = 4,
    Upload = 5,
    Compile = 6,
    Io = 7,
    Counter = 8,
};

enum class EventKind : std::uint8_t {
    Duration = 0,
    Instant = 1,
    Counter = 2,
};

// Bytes of an event's name field: at most 79 bytes of text and the NUL.
inline constexpr std::size_t EventNameCapacity = 80;

struct Event {
    char name[EventNameCapacity];         // NUL-terminated UTF-8; empty marks an invalid event
    std::uint64_t timestamp_ns;           // start of a duration, moment of an instant or counter
    std::uint64_t duration_ns;            // end - start (GPU durations: GPU end - GPU start)
    std::uint64_t thread_cpu_duration_ns; // producer's CPU time over the scope, 0 when not measured
    std::uint64_t correlation_id;         // frame, workload, task, stream ...
    std::uint64_t argument0;
    std::uint64_t argument1;
    std::uint64_t gpu_start_ns; // GPU clock, GPU durations only
    std::uint64_t gpu_end_ns;
    double value; // counter value; finite
    // Set by the recorder: who produced the event, and its place in that
    // producer's appends ("producer_thread_sequence_v1").
    std::uint32_t producer_thread_index; // 1-based, never reused
    std::uint64_t os_thread_id;          // the kernel's thread id
    std::uint64_t producer_sequence;     // 1 for the producer's first accepted append
    PerformanceCategory category;
    EventKind kind;
    bool gpu_clock;           // the times come from the GPU clock
    bool thread_cpu_measured; // thread_cpu_duration_ns is valid
    bool thread_scope;        // the scope ended on the thread that began it
};

static_assert(sizeof(Event) == 184, "rings, buffers and the stream budgets count 184 bytes an event");
static_assert(std::is_trivially_copyable_v<Event>);

// "frame", "cpu", ... "counter"; any other value "unknown".
const char* categoryName(PerformanceCategory category);

// Well-formed UTF-8: no overlong forms, surrogates, values above U+10FFFF
// or truncated sequences; NUL bytes only when allowed.
bool validUTF8(std::string_view text, bool nulAllowed);

// A name of 1 to 79 bytes of valid UTF-8 without NUL is copied with its
// terminating NUL; any other name (null included) leaves the event's name
// empty, which marks it invalid.
void copyEventName(Event& event, const char* name);

} // namespace XELU
