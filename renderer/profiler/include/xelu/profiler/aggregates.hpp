#pragma once

// The whole-run table of durations: for every (name, category) the count,
// sum, extremes and a histogram over the power of two of every duration the
// recorder accepted, whatever its filters kept. Lock-free: slots are claimed
// by compare-and-swap on their key, each thread adds to one of eight shard
// blocks of a slot (a block a cache line apart from the next), and a reader
// merges the blocks. Never allocates or blocks after its creation.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xelu/profiler/event.hpp"

namespace XELU::RecorderStorage {

inline constexpr std::size_t AggregateSlotCount = 1024;
inline constexpr std::size_t AggregateShardCount = 8;
inline constexpr std::size_t AggregateProbeLimit = 32;
inline constexpr std::size_t AggregateHistogramBuckets = 64;

struct alignas(64) AggregateSlotHeader {
    std::atomic<std::uint64_t> key;  // 0: free
    std::atomic<std::uint8_t> ready; // set (release) once the name and category are written
    char name[EventNameCapacity];
    std::uint8_t category;
};

struct alignas(64) AggregateShard {
    std::atomic<std::uint64_t> count;
    std::atomic<std::uint64_t> sum;
    std::atomic<std::uint64_t> maximum;
    std::atomic<std::uint64_t> minimum; // the largest value until the first sample
    // Bucket b counts the values v with floor(log2 v) = b; 0 and 1 go to 0.
    std::array<std::atomic<std::uint64_t>, AggregateHistogramBuckets> histogram;
};

struct AggregateSlot {
    AggregateSlotHeader header;
    std::array<AggregateShard, AggregateShardCount> shards;
};

static_assert(sizeof(AggregateSlot) == 4736, "a slot is a header and eight shard blocks, each on its own lines");

// One slot's shards merged.
struct AggregateTotals {
    std::uint64_t count = 0;
    std::uint64_t sum = 0;
    std::uint64_t minimum = 0; // the largest value when count is 0
    std::uint64_t maximum = 0;
    std::array<std::uint64_t, AggregateHistogramBuckets> histogram{};
};

class Aggregates {
public:
    // Every slot free, every minimum at the largest value.
    Aggregates();
    Aggregates(const Aggregates&) = delete;
    Aggregates& operator=(const Aggregates&) = delete;

    // Adds one duration to the statistics of (name, category), in the
    // calling thread's shard. An empty name, one of 80 bytes or more, no
    // free or matching slot within 32 probes, or a sum that would overflow
    // is only counted in rejected().
    void observe(std::string_view name, PerformanceCategory category, std::uint64_t value);

    // The slots; a slot is in use once its header's ready flag is set.
    const std::array<AggregateSlot, AggregateSlotCount>& slots() const { return slots_; }
    std::uint64_t rejected() const { return rejected_.load(std::memory_order_relaxed); }

    static AggregateTotals merged(const AggregateSlot& slot);

private:
    std::array<AggregateSlot, AggregateSlotCount> slots_;
    alignas(64) std::atomic<std::uint64_t> rejected_;
};

static_assert(sizeof(Aggregates) == 4'849'728, "the summary reports the table's size as its storage");

} // namespace XELU::RecorderStorage
