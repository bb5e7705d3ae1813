#pragma once

// The whole-recording stages of the summary ("whole_session_scopes"): the
// recorder's table of every accepted duration, each slot's eight shards
// added up and slots of one (name, category) merged, by saturating
// addition (a sum past the largest 64-bit value stays there and marks the
// entry).

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "xelu/profiler/event.hpp"

namespace XELU {

inline constexpr std::size_t WholeSessionHistogramBuckets = 64;

struct WholeSessionStage {
    std::string name;
    PerformanceCategory category = PerformanceCategory::Frame;
    std::uint64_t count = 0;
    std::uint64_t totalNs = 0;
    std::uint64_t minimumNs = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t maximumNs = 0;
    bool overflow = false;
    std::array<std::uint64_t, WholeSessionHistogramBuckets> histogram{}; // bucket b: floor(log2 ns) = b

    void add(std::uint64_t& into, std::uint64_t value) {
        if (into > std::numeric_limits<std::uint64_t>::max() - value) {
            into = std::numeric_limits<std::uint64_t>::max();
            overflow = true;
        } else {
            into += value;
        }
    }
    void merge(const WholeSessionStage& other) {
        add(count, other.count);
        add(totalNs, other.totalNs);
        for (std::size_t b = 0; b < WholeSessionHistogramBuckets; ++b) {
            add(histogram[b], other.histogram[b]);
        }
        minimumNs = std::min(minimumNs, other.minimumNs);
        maximumNs = std::max(maximumNs, other.maximumNs);
        overflow = overflow || other.overflow;
    }
};

// The stages of a table in (name, category) order. `Table` is the
// recorder's table: slots() with each slot's header (ready flag, name,
// category) and its shards (count, sum, minimum, maximum, histogram), all
// atomic. A slot not ready, or whose shards counted nothing, is left out.
template <typename Table>
std::vector<WholeSessionStage> mergeWholeSessionTable(const Table& table) {
    std::map<std::pair<std::string, std::uint8_t>, WholeSessionStage> stages;
    for (const auto& slot : table.slots()) {
        if (slot.header.ready.load(std::memory_order_acquire) == 0) {
            continue;
        }
        WholeSessionStage sum;
        for (const auto& shard : slot.shards) {
            sum.add(sum.count, shard.count.load(std::memory_order_relaxed));
            sum.add(sum.totalNs, shard.sum.load(std::memory_order_relaxed));
            for (std::size_t b = 0; b < WholeSessionHistogramBuckets; ++b) {
                sum.add(sum.histogram[b], shard.histogram[b].load(std::memory_order_relaxed));
            }
            sum.minimumNs = std::min(sum.minimumNs, shard.minimum.load(std::memory_order_relaxed));
            sum.maximumNs = std::max(sum.maximumNs, shard.maximum.load(std::memory_order_relaxed));
        }
        if (sum.count == 0) {
            continue;
        }
        const std::uint8_t category = static_cast<std::uint8_t>(slot.header.category);
        std::string name(slot.header.name, ::strnlen(slot.header.name, sizeof slot.header.name));
        auto [entry, created] = stages.try_emplace({name, category});
        if (created) {
            entry->second.name = std::move(name);
            entry->second.category = static_cast<PerformanceCategory>(category);
        }
        entry->second.merge(sum);
    }
    std::vector<WholeSessionStage> listed;
    listed.reserve(stages.size());
    for (auto& [key, stage] : stages) {
        listed.push_back(std::move(stage));
    }
    return listed;
}

// The value of "whole_session_scopes": {"basis":...,"rejected_updates":N,
// "storage_bytes":4849728,"shards_per_stage":8,"stages":[...]}, each stage
// {"name","category","count","total_ns","min_ns","max_ns",
// "arithmetic_overflow","log2_ns_histogram":[64 counts]}.
void writeWholeSessionScopes(std::ostream& out, std::uint64_t rejectedUpdates,
                             const std::vector<WholeSessionStage>& stages);

} // namespace XELU
