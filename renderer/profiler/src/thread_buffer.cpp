/*
 * Sets up and releases the storage of one thread's events. One constructor prepares an empty
 * buffer, with a table of null chunk pointers and a zeroed stream ring. The other copies finished
 * events into chunks it owns and publishes their count last. There, event i sits in chunk i /
 * RetainedChunkEvents at slot i % RetainedChunkEvents.
 */
#include "xelu/profiler/thread_buffer.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace XELU {
namespace {

// Rounds up and gives at least one chunk: 0 events need 1, RetainedChunkEvents need 1, one more
// needs 2.
std::uint64_t chunksFor(std::uint64_t events) {
    return std::max<std::uint64_t>((events + RetainedChunkEvents - 1) / RetainedChunkEvents, 1);
}

} // namespace

ThreadBuffer::ThreadBuffer(std::uint32_t id, std::uint64_t maximumEvents, std::uint64_t streamCapacity)
        : id(id), chunkTable(new Event*[chunksFor(maximumEvents)]()), chunkTableSize(chunksFor(maximumEvents)),
          streamCapacity(streamCapacity) {
    // Zero memory the kernel maps as the ring fills.
    streamRing = static_cast<Event*>(std::calloc(streamCapacity, sizeof(Event)));
    // calloc may return null for a size of zero, which is no failure.
    if (streamRing == nullptr && streamCapacity != 0) {
        throw std::bad_alloc();
    }
}

ThreadBuffer::ThreadBuffer(std::uint32_t id, std::string name, std::span<const Event> events, std::uint64_t capacity)
        : id(id), available(false), name(std::move(name)) {
    // Sized for the larger of the two, so events beyond the stated capacity still have table
    // entries.
    chunkTableSize = chunksFor(std::max<std::uint64_t>(capacity, events.size()));
    chunkTable.reset(new Event*[chunkTableSize]());
    std::uint64_t stored = 0;
    for (const Event& event : events) {
        if (stored % RetainedChunkEvents == 0) {
            ownChunks.emplace_back(new Event[RetainedChunkEvents]);
            chunkTable[stored / RetainedChunkEvents] = ownChunks.back().get();
        }
        chunkTable[stored / RetainedChunkEvents][stored % RetainedChunkEvents] = event;
        ++stored;
    }
    retainedCount.store(stored, std::memory_order_release);
    retainedFull = true;
    if (stored != 0) {
        lastTimestamp.store(events.back().timestamp_ns, std::memory_order_relaxed);
    }
}

ThreadBuffer::~ThreadBuffer() { std::free(streamRing); }

} // namespace XELU
