/*
 * Keeps running statistics of observed values for each pair of name and category, without taking a
 * lock. observe hashes the pair, finds or claims a slot in the fixed table slots_ by probing a
 * bounded run of neighbours, then updates the calling thread's shard of that slot. merged folds
 * the shards of one slot into a single total. Observations that cannot be counted only raise
 * rejected_.
 */
#include "xelu/profiler/aggregates.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace XELU::RecorderStorage {
namespace {

constexpr std::uint64_t FnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t FnvPrime = 0x100000001b3ull;
constexpr std::uint64_t Largest = std::numeric_limits<std::uint64_t>::max();

std::atomic<std::uint32_t> nextShard{0};

// The calling thread's shard, taken on its first observation.
std::size_t shardIndex() {
    // Shards are dealt round robin, so threads beyond AggregateShardCount share one with an
    // earlier thread. The shard updates in observe therefore have to be atomic.
    thread_local const std::size_t index = nextShard.fetch_add(1, std::memory_order_relaxed) % AggregateShardCount;
    return index;
}

std::uint64_t keyOf(std::string_view name, PerformanceCategory category) {
    std::uint64_t hash = FnvOffsetBasis;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= FnvPrime;
    }
    const std::uint64_t key = hash ^ static_cast<std::uint64_t>(category);
    // Key 0 marks a free slot in the table, so a hash that comes out as 0 is stored as 1.
    return key != 0 ? key : 1;
}

bool matches(const AggregateSlotHeader& header, std::uint64_t key, std::string_view name,
             PerformanceCategory category) {
    // The acquire load of ready pairs with the release store in observe: the name and category are
    // plain memory and are read only once their writer has published them.
    return header.key.load(std::memory_order_relaxed) == key && header.ready.load(std::memory_order_acquire) != 0 &&
           header.category == static_cast<std::uint8_t>(category) &&
           ::strnlen(header.name, EventNameCapacity) == name.size() &&
           std::memcmp(header.name, name.data(), name.size()) == 0;
}

std::size_t bucketOf(std::uint64_t value) {
    // Buckets are powers of two: 0 and 1 go to bucket 0, 2 and 3 to bucket 1, 4 to 7 to bucket 2;
    // 1000 has a bit width of 10 and goes to bucket 9.
    return value <= 1 ? 0 : static_cast<std::size_t>(std::bit_width(value) - 1);
}

} // namespace

Aggregates::Aggregates() : slots_{}, rejected_{0} {
    // The minimum starts at the largest value so that the first observation lowers it and an
    // unused shard does not affect merged.
    for (AggregateSlot& slot : slots_) {
        for (AggregateShard& shard : slot.shards) {
            shard.minimum.store(Largest, std::memory_order_relaxed);
        }
    }
}

void Aggregates::observe(std::string_view name, PerformanceCategory category, std::uint64_t value) {
    const std::size_t shard = shardIndex();
    if (name.empty() || name.size() >= EventNameCapacity) {
        rejected_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const std::uint64_t key = keyOf(name, category);
    AggregateSlot* found = nullptr;
    for (std::size_t probe = 0; probe < AggregateProbeLimit && found == nullptr; ++probe) {
        AggregateSlot& slot = slots_[(key + probe) % AggregateSlotCount];
        AggregateSlotHeader& header = slot.header;
        std::uint64_t expected = 0;
        // The plain load spares occupied slots the exchange. The one thread whose exchange
        // succeeds fills in the header.
        if (header.key.load(std::memory_order_relaxed) == 0 &&
            header.key.compare_exchange_strong(expected, key, std::memory_order_acq_rel)) {
            std::memcpy(header.name, name.data(), name.size());
            header.name[name.size()] = '\0';
            header.category = static_cast<std::uint8_t>(category);
            header.ready.store(1, std::memory_order_release);
        }
        if (matches(header, key, name, category)) {
            found = &slot;
        }
    }
    if (found == nullptr) {
        rejected_.fetch_add(1, std::memory_order_relaxed);
        return;
    }

    AggregateShard& block = found->shards[shard];
    std::uint64_t sum = block.sum.load(std::memory_order_relaxed);
    do {
        // The sum is settled first: a value that would wrap it is rejected before the count,
        // extremes or histogram change. With a sum of Largest - 5, a value of 5 still fits and 6
        // is refused.
        if (sum > Largest - value) {
            rejected_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    } while (!block.sum.compare_exchange_weak(sum, sum + value, std::memory_order_relaxed));
    block.count.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t lowest = block.minimum.load(std::memory_order_relaxed);
    while (value < lowest && !block.minimum.compare_exchange_weak(lowest, value, std::memory_order_relaxed)) {
    }
    std::uint64_t highest = block.maximum.load(std::memory_order_relaxed);
    while (value > highest && !block.maximum.compare_exchange_weak(highest, value, std::memory_order_relaxed)) {
    }
    block.histogram[bucketOf(value)].fetch_add(1, std::memory_order_relaxed);
}

// The loads are relaxed and separate, so a merge during recording may see a sum whose count has
// not arrived yet. A slot without observations reports Largest as its minimum.
AggregateTotals Aggregates::merged(const AggregateSlot& slot) {
    AggregateTotals totals;
    totals.minimum = Largest;
    for (const AggregateShard& shard : slot.shards) {
        totals.count += shard.count.load(std::memory_order_relaxed);
        totals.sum += shard.sum.load(std::memory_order_relaxed);
        totals.minimum = std::min(totals.minimum, shard.minimum.load(std::memory_order_relaxed));
        totals.maximum = std::max(totals.maximum, shard.maximum.load(std::memory_order_relaxed));
        for (std::size_t bucket = 0; bucket < AggregateHistogramBuckets; ++bucket) {
            totals.histogram[bucket] += shard.histogram[bucket].load(std::memory_order_relaxed);
        }
    }
    return totals;
}

} // namespace XELU::RecorderStorage
