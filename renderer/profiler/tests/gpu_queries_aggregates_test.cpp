// The check of timestamp query results against a pool of the test's, and
// the whole-run table of durations, whose merged figures are compared with
// the test's own arithmetic.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "profiler_test_support.hpp"
#include "xelu/profiler/aggregates.hpp"
#include "xelu/profiler/gpu_queries.hpp"

namespace xelu_profiler_test::gpu_queries_aggregates {
namespace {

using XELU::Event;
using XELU::PerformanceCategory;
using XELU::ProfilerGpuQueries;
using XELU::RecorderStorage::Aggregates;
using XELU::RecorderStorage::AggregateSlot;
using XELU::RecorderStorage::AggregateTotals;
using xelu_profiler_test::RecordingSession;

// What validRead reads of a query pool.
struct FakePool {
    // First index of the last fetch's range. Indices are those of the whole pool, so with a fetch
    // of 4 from index 2 the first fetched value is results[2], and the entries before it are
    // filler.
    std::uint32_t readableFirstQuery = 0;
    // Length of the last fetch; 0 stands for a fetch that failed, which makes each read
    // unavailable even though results still holds values.
    std::uint32_t readableQueryCount = 0;
    std::vector<std::uint64_t> results;
    bool noResults = false;
    // A null pointer is a separate failure from an empty range: the case "no results" has a
    // matching range and filled values, and is refused for the null alone.
    const std::uint64_t* getResults() const { return noResults ? nullptr : results.data(); }
};

using Seen = std::tuple<std::string, std::uint64_t, std::uint64_t, std::uint64_t>;

// Reduces events to comparable tuples of name, correlation id and the two arguments. The category
// is checked here, so the expected tables need not repeat it, and the name is copied into a string
// that outlives the event.
std::vector<Seen> seen(const std::vector<Event>& events) {
    std::vector<Seen> out;
    for (const Event& e : events) {
        EXPECT_EQ(e.category, PerformanceCategory::Gpu) << e.name;
        out.emplace_back(e.name, e.correlation_id, e.argument0, e.argument1);
    }
    return out;
}

// Runs validRead over a table of pools and ranges, comparing both its answer and the exact events
// it records. A usable read records nothing, an unavailable one records a single event and a
// decreasing one records three.
TEST(GpuQueries, AReadIsUsedOnlyInsideTheLastFetchAndInOrder) {
    struct Case {
        const char* label;
        FakePool pool;
        std::uint32_t first, count;
        // True compares each neighbouring pair of the range; false compares only the pairs (0,1),
        // (2,3) and so on, counted from first. The values 10, 20, 15, 30 fail the first way at 20
        // to 15, but pass the second, where 10 to 20 and 15 to 30 both rise.
        bool wholeRange;
        bool valid;
        // Events in the order recorded. The owner event packs the two pool indices into one
        // argument, the earlier in the upper 32 bits: (3 << 32) | 4 for a decrease from index 3 to
        // 4. The last event carries the same indices as separate arguments.
        std::vector<Seen> expected; // with failure number F
    };
    constexpr std::uint64_t F = 0; // stands for the failure's number
    const std::vector<Case> cases = {
        {"one query", {0, 3, {5, 1, 0}}, 1, 1, true, true, {}},
        {"an equal pair", {0, 2, {7, 7}}, 0, 2, true, true, {}},
        {"a rising range", {0, 3, {1, 2, 3}}, 0, 3, true, true, {}},
        {"a decreasing pair",
         {0, 2, {9, 4}},
         0,
         2,
         true,
         false,
         {{"GPU.QueryOrderFailureOwner", F, 77, 1},
          {"GPU.QueryOrderFailureValues", F, 9, 4},
          {"Recorder.GPUQueryTimestampOrderInvalid", 77, 0, 1}}},
        {"a decrease inside the range, at pool indices",
         {2, 4, {0, 0, 10, 20, 15, 30}},
         2,
         4,
         true,
         false,
         {{"GPU.QueryOrderFailureOwner", F, 77, (std::uint64_t{3} << 32) | 4},
          {"GPU.QueryOrderFailureValues", F, 20, 15},
          {"Recorder.GPUQueryTimestampOrderInvalid", 77, 3, 4}}},
        {"pairs only: the same range compared pairwise", {2, 4, {0, 0, 10, 20, 15, 30}}, 2, 4, false, true, {}},
        {"pairs only: a decreasing second pair",
         {0, 4, {10, 20, 30, 25}},
         0,
         4,
         false,
         false,
         {{"GPU.QueryOrderFailureOwner", F, 77, (std::uint64_t{2} << 32) | 3},
          {"GPU.QueryOrderFailureValues", F, 30, 25},
          {"Recorder.GPUQueryTimestampOrderInvalid", 77, 2, 3}}},
        {"a range before the fetch",
         {1, 2, {0, 1, 2}},
         0,
         2,
         true,
         false,
         {{"Recorder.GPUQueryReadUnavailable", 77, 0, 2}}},
        {"a range past the fetch",
         {0, 2, {0, 1, 2}},
         1,
         2,
         true,
         false,
         {{"Recorder.GPUQueryReadUnavailable", 77, 1, 2}}},
        {"a failed fetch", {0, 0, {1, 2}}, 0, 2, true, false, {{"Recorder.GPUQueryReadUnavailable", 77, 0, 2}}},
        {"no results", {0, 2, {1, 2}, true}, 0, 2, true, false, {{"Recorder.GPUQueryReadUnavailable", 77, 0, 2}}},
        {"count 0", {0, 2, {1, 2}}, 0, 0, true, false, {{"Recorder.GPUQueryReadUnavailable", 77, 0, 0}}},
    };
    RecordingSession session;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ProfilerGpuQueries::validRead(&c.pool, c.first, c.count, 77, c.wholeRange), c.valid);
        // Taking the events after each call keeps the cases apart: the size check below would fail
        // if an earlier case's events were still in the session.
        std::vector<Seen> got = seen(session.take());
        ASSERT_EQ(got.size(), c.expected.size());
        std::uint64_t failure = 0;
        for (std::size_t i = 0; i < got.size(); i++) {
            Seen expected = c.expected[i];
            if (std::get<0>(expected).starts_with("GPU.QueryOrderFailure")) {
                // Both events of a failure carry one number.
                failure = failure != 0 ? failure : std::get<1>(got[i]);
                // Failure numbers go on counting through the run, so the table can't hold them.
                // The number is learned from the owner event and then required of the values
                // event; the third event keeps its expected owner, 77.
                std::get<1>(expected) = failure;
            }
            EXPECT_EQ(got[i], expected);
        }
    }
    // The pointer is typed because a bare nullptr would not tell the call which kind of pool it is
    // given. A null pool is reported like a range outside the fetch, with the owner 5 and the
    // range asked for.
    const FakePool* none = nullptr;
    EXPECT_FALSE(ProfilerGpuQueries::validRead(none, 0, 2, 5, true));
    EXPECT_EQ(seen(session.take()), (std::vector<Seen>{{"Recorder.GPUQueryReadUnavailable", 5, 0, 2}}));

    // Each failure takes the next number.
    const FakePool decreasing{0, 2, {9, 4}};
    ProfilerGpuQueries::validRead(&decreasing, 0, 2, 1, true);
    ProfilerGpuQueries::validRead(&decreasing, 0, 2, 1, true);
    const std::vector<Seen> two = seen(session.take());
    // Three events for each of the two calls, so two[0] and two[3] are their owner events. The
    // same pool, range and owner are used twice to show that the number belongs to the failure,
    // not to what failed.
    ASSERT_EQ(two.size(), 6u);
    EXPECT_EQ(std::get<1>(two[3]), std::get<1>(two[0]) + 1);
}

// ---- The whole-run table ----

// FNV-1a 64 of the bytes, as published.
std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // The bytes are read as unsigned: a negative char would be widened with its sign and change
    // the upper bits of the hash. The multiplication is meant to wrap modulo 2 to the 64th.
    for (const unsigned char c : text) {
        hash = (hash ^ c) * 0x100000001b3ull;
    }
    return hash;
}

std::uint64_t keyOf(const std::string& name, PerformanceCategory category) {
    // Mixing the category into the hash gives one name a different key in each category. Key 0
    // marks a free slot, so a result of 0 is replaced by 1.
    const std::uint64_t key = fnv1a(name) ^ static_cast<std::uint64_t>(category);
    return key != 0 ? key : 1;
}

// The ready slots by (name, category), merged.
std::map<std::pair<std::string, int>, std::vector<AggregateTotals>> contents(const Aggregates& table) {
    std::map<std::pair<std::string, int>, std::vector<AggregateTotals>> found;
    for (const AggregateSlot& slot : table.slots()) {
        // A slot counts only once it is ready; its name and category are not read before that.
        // Each pair maps to a vector, so a pair that took two slots shows up as two entries
        // instead of one hiding the other.
        if (slot.header.ready.load() != 0) {
            found[{slot.header.name, slot.header.category}].push_back(Aggregates::merged(slot));
        }
    }
    return found;
}

using Contents = std::map<std::pair<std::string, int>, std::vector<AggregateTotals>>;

// The first entry of (name, category).
AggregateTotals entry(const Contents& found, const std::string& name, int category) {
    const auto it = found.find({name, category});
    // A missing pair gives default totals instead of throwing, so an expectation on it fails by
    // its values and the test goes on. The at(0) can't fail for a pair that is found, since
    // contents adds to a vector whenever it makes one.
    return it != found.end() ? it->second.at(0) : AggregateTotals{};
}

// The histogram bucket of a value: its base-2 logarithm rounded down, with 0 and 1 both in bucket
// 0. For 5 the halving goes 5, 2, 1, which gives bucket 2.
std::size_t bucket(std::uint64_t v) {
    std::size_t b = 0;
    while (v > 1) {
        v /= 2;
        b++;
    }
    return b;
}

TEST(Aggregates, NamesKeysAndTheirLimits) {
    // The test's own hash is checked against a known value first, since keyOf and the choice of
    // slots below depend on it.
    ASSERT_EQ(fnv1a("a"), 0xaf63dc4c8601ec8cull) << "the test's FNV-1a";
    auto table = std::make_unique<Aggregates>();
    // 79 characters is the longest name accepted. The 80-character name and the empty one are
    // refused and counted, not shortened, which leaves a single entry.
    const std::string name79(79, 'n');
    table->observe(name79, PerformanceCategory::Cpu, 5);
    table->observe(std::string(80, 'n'), PerformanceCategory::Cpu, 5);
    table->observe("", PerformanceCategory::Cpu, 5);
    EXPECT_EQ(table->rejected(), 2u);
    auto found = contents(*table);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->first.first, name79);
    EXPECT_EQ(found.begin()->second[0].count, 1u);

    // The same name in two categories: two entries.
    table->observe("Stage.Draw", PerformanceCategory::Cpu, 10);
    table->observe("Stage.Draw", PerformanceCategory::Gpu, 20);
    table->observe("Stage.Draw", PerformanceCategory::Cpu, 30);
    found = contents(*table);
    // 10 and 30 add up under category 1, while the 20 stays apart under category 2.
    EXPECT_EQ(entry(found, "Stage.Draw", 1).sum, 40u);
    EXPECT_EQ(entry(found, "Stage.Draw", 2).sum, 20u);

    // A slot holding this name's key under another name is passed over.
    const std::uint64_t key = keyOf("Stage.Other", PerformanceCategory::Cpu);
    // A name's search starts at its key modulo 1024. The table shows its slots as const, so the
    // cast is what lets the test plant an entry there by hand.
    AggregateSlot& home = const_cast<AggregateSlot&>(table->slots()[key % 1024]);
    // The planted entry must not overwrite one of the names observed above, so the slot has to be
    // free.
    ASSERT_EQ(home.header.key.load(), 0u) << "choose another name";
    home.header.key.store(key);
    std::strcpy(home.header.name, "Stage.Colliding");
    home.header.category = 1;
    home.header.ready.store(1);
    // The home slot matches by key but not by name, so the search moves on and the observation
    // lands in the next slot under the same key. The planted entry's count stays 0.
    table->observe("Stage.Other", PerformanceCategory::Cpu, 7);
    found = contents(*table);
    EXPECT_EQ(entry(found, "Stage.Other", 1).count, 1u);
    EXPECT_EQ(entry(found, "Stage.Colliding", 1).count, 0u);
    EXPECT_EQ(table->slots()[(key + 1) % 1024].header.key.load(), key);

    // A sum that would overflow is rejected and changes nothing.
    table->observe("Stage.Huge", PerformanceCategory::Io, std::numeric_limits<std::uint64_t>::max() - 5);
    // The first sum is 5 below the largest 64-bit value, so adding 10 would wrap it round to 4.
    // The entry keeps its count of 1 and its maximum, and the rejected total goes from 2 to 3.
    table->observe("Stage.Huge", PerformanceCategory::Io, 10);
    found = contents(*table);
    EXPECT_EQ(entry(found, "Stage.Huge", 7).count, 1u);
    EXPECT_EQ(entry(found, "Stage.Huge", 7).maximum, std::numeric_limits<std::uint64_t>::max() - 5);
    EXPECT_EQ(table->rejected(), 3u);
}

TEST(Aggregates, The1025thPairIsRejected) {
    auto table = std::make_unique<Aggregates>();
    // 1024 names, one for each home slot, fill the table without probing.
    std::vector<std::string> names(1024);
    std::size_t placed = 0;
    // Tries S0, S1, S2 and so on, keeping a name only if its home slot has none yet, until each of
    // the 1024 slots has one. A name whose slot is taken is dropped.
    for (std::uint64_t n = 0; placed < 1024; n++) {
        const std::string name = "S" + std::to_string(n);
        std::string& at = names[keyOf(name, PerformanceCategory::Cpu) % 1024];
        if (at.empty()) {
            at = name;
            placed++;
        }
    }
    for (const std::string& name : names) {
        table->observe(name, PerformanceCategory::Cpu, 1);
    }
    EXPECT_EQ(table->rejected(), 0u);
    EXPECT_EQ(contents(*table).size(), 1024u);
    // A new name finds no free slot and is rejected, while names[17] is still found in the full
    // table, so its observation adds nothing to the rejected count.
    table->observe("One.More", PerformanceCategory::Cpu, 1);
    EXPECT_EQ(table->rejected(), 1u);
    table->observe(names[17], PerformanceCategory::Cpu, 1); // still counted
    EXPECT_EQ(table->rejected(), 1u);
}

// Eight threads observe known values; the merged counts, sums, extremes and
// buckets equal the test's arithmetic.
TEST(Aggregates, EightThreadsMergeToTheTestsArithmetic) {
    auto table = std::make_unique<Aggregates>();
    const char* names[] = {"Stage.A", "Stage.B"};
    // Squares spread the values over many buckets without a sum coming near overflow: the largest
    // is 1999 * 1999 * 8 + 1 = 31,968,009, in bucket 24. Thread 2 at i = 10 gives Stage.B 100 * 3
    // + 1 = 301, in bucket 8.
    const auto value = [](int thread, int i, int name) {
        return std::uint64_t(i) * std::uint64_t(i) * std::uint64_t(thread + 1) + std::uint64_t(name);
    };
    // Two threads meeting a new name at once may both claim a slot for it:
    // the names exist before the threads start.
    for (int n = 0; n < 2; n++) {
        table->observe(names[n], PerformanceCategory::Wait, 1);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        // The thread number is captured by value because the loop changes t while the threads run.
        // The table and the names are captured by reference and outlive the threads, which are
        // joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; i++) {
                for (int n = 0; n < 2; n++) {
                    table->observe(names[n], PerformanceCategory::Wait, value(t, i, n));
                }
            }
        });
    }
    // The slots are merged only after all the writers have ended, so the totals are final.
    for (std::thread& thread : threads) {
        thread.join();
    }
    const auto found = contents(*table);
    ASSERT_EQ(found.size(), 2u);
    for (int n = 0; n < 2; n++) {
        SCOPED_TRACE(names[n]);
        AggregateTotals expected;
        // Starts from the single observation of 1 made before the threads, which falls in bucket
        // 0. With 8 * 2000 more, each name ends at a count of 16,001.
        expected.count = 1;
        expected.sum = 1;
        expected.minimum = 1;
        expected.maximum = 1;
        expected.histogram[0] = 1;
        for (int t = 0; t < 8; t++) {
            // One thread repeats the same values in its own order; counts, sums, extremes and
            // buckets don't depend on the order. For Stage.A the minimum drops to 0 at i = 0, for
            // Stage.B it stays 1.
            for (int i = 0; i < 2000; i++) {
                const std::uint64_t v = value(t, i, n);
                expected.count++;
                expected.sum += v;
                expected.minimum = std::min(expected.minimum, v);
                expected.maximum = std::max(expected.maximum, v);
                expected.histogram[bucket(v)]++;
            }
        }
        const auto& slots = found.at({names[n], 3});
        ASSERT_EQ(slots.size(), 1u) << "one entry per name after the first observation";
        const AggregateTotals& got = slots[0];
        EXPECT_EQ(got.count, expected.count);
        EXPECT_EQ(got.sum, expected.sum);
        EXPECT_EQ(got.minimum, expected.minimum);
        EXPECT_EQ(got.maximum, expected.maximum);
        EXPECT_EQ(got.histogram, expected.histogram);
    }
    // Shows that no observation was turned away while the threads competed for the same two
    // entries.
    EXPECT_EQ(table->rejected(), 0u);
}

} // namespace
} // namespace xelu_profiler_test::gpu_queries_aggregates
