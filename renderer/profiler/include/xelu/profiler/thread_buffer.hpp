#pragma once

// One producer thread's event storage in the detailed mode: retained events
// in chunks of 1024 claimed from the process-wide retained pool (kept until
// the end and written to the reports), and a single-producer,
// single-consumer stream ring that the journal writer drains (events that
// only reach the journal). A buffer belongs to one thread at a time; a
// thread that ends releases it and a later thread continues after its
// events.
//
// Producer side: only the owning thread (or the one audio callback writer
// holding its stream slot) appends. Readers: the journal writer reads the
// retained events below retainedCount (acquire) and the stream ring from
// streamReadCursor to streamWriteCursor (acquire), advancing the read
// cursor (release); the reports read everything once recording has stopped.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "xelu/profiler/event.hpp"

namespace XELU {

inline constexpr std::uint64_t RetainedChunkEvents = 1024;
// The name of the buffers of the audio callbacks (detailed mode), whose
// events are only streamed.
inline constexpr char AudioCallbackBufferName[] = "Audio.Callback";
// The smallest stream ring a buffer is given.
inline constexpr std::uint64_t MinimumStreamSlots = 64;

// The sampling state of one (name, category) of a thread's routine
// durations (used by the recording interface).
struct DurationSamplerSlot {
    char name[EventNameCapacity];
    std::uint64_t count;
    std::uint64_t selectedPosition;
    std::uint64_t randomState;
    PerformanceCategory category;
};

inline constexpr std::size_t DurationSamplerSlots = 128;
static_assert(sizeof(DurationSamplerSlot) * DurationSamplerSlots == 14336,
              "\"duration_sampler_maximum_bytes\" counts 14336 bytes a buffer");

class ThreadBuffer {
public:
    // A buffer of the detailed mode: a chunk table for `maximumEvents`
    // retained events and a stream ring of `streamCapacity` slots. Throws
    // std::bad_alloc when its storage cannot be had.
    ThreadBuffer(std::uint32_t id, std::uint64_t maximumEvents, std::uint64_t streamCapacity);

    // A buffer holding `events` as its retained events, in order, in chunks
    // of its own; no stream ring, never available to a thread. Its chunk
    // table has room for `capacity` events (at least the events given, at
    // least one chunk).
    ThreadBuffer(std::uint32_t id, std::string name, std::span<const Event> events, std::uint64_t capacity = 0);

    ~ThreadBuffer();
    ThreadBuffer(const ThreadBuffer&) = delete;
    ThreadBuffer& operator=(const ThreadBuffer&) = delete;

    // Retained event `index` (0 to retainedCount - 1, in recording order).
    const Event& retainedEvent(std::uint64_t index) const {
        return chunkTable[index / RetainedChunkEvents][index % RetainedChunkEvents];
    }

    std::string threadName() const {
        std::lock_guard lock(nameMutex);
        return name;
    }
    void setThreadName(std::string text) {
        std::lock_guard lock(nameMutex);
        name = std::move(text);
    }

    const std::uint32_t id; // 1-based place in the buffer list
    std::array<DurationSamplerSlot, DurationSamplerSlots> durationSampler{};
    std::atomic<bool> available{true}; // no thread owns the buffer

    mutable std::mutex nameMutex;
    std::string name = "Thread"; // guarded by nameMutex

    // Retained events: the table holds one chunk per 1024 events.
    std::unique_ptr<Event*[]> chunkTable;
    std::uint64_t chunkTableSize = 0;
    Event* currentChunk = nullptr; // claimed from the pool, not yet in the table
    std::vector<std::unique_ptr<Event[]>> ownChunks;
    std::atomic<std::uint64_t> retainedCount{0};
    std::uint64_t chunkRoom = 0; // free slots left in the current chunk
    bool retainedFull = false;   // later events go to the stream ring

    // The stream ring.
    Event* streamRing = nullptr;
    std::uint64_t streamCapacity = 0;
    std::atomic<std::uint64_t> streamReadCursor{0};  // advanced by the journal writer
    std::atomic<std::uint64_t> streamWriteCursor{0}; // advanced by the producer
    std::atomic<std::uint64_t> streamedCount{0};

    std::atomic<std::uint64_t> lastTimestamp{0};
    std::atomic<std::uint64_t> droppedCount{0};
};

} // namespace XELU
