// Concurrent writers of one destination: every call succeeds, the clean-up
// of stale temporaries never removes a live writer's file, and the
// destination always holds one complete file.

#include "jorvo/files/atomic_file.hpp"

#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"

#include <atomic>
#include <set>
#include <thread>

namespace jorvo::files {
namespace {

using jorvo_test::Bytes;
using jorvo_test::read_bytes;

// The set of valid contents is complete before the threads start and is only read after that, so
// the reader needs no lock.
TEST(AtomicFileConcurrency, ConcurrentWritersOfOneDestinationAllSucceed) {
    const jorvo_test::TempFolder dir{"jorvo_atomic"};
    const auto destination = dir / "slot.bin";
    constexpr int writers = 4;
    constexpr int rounds = 25;
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::set<Bytes> written;
    for (int w = 0; w < writers; ++w) {
        for (int r = 0; r < rounds; ++r) {
            // Length and fill byte both depend on writer and round: writer 2 in round 3 writes
            // 1113 bytes of value 53. Fill values run from 0 to 99, so all 100 contents differ and
            // a mix of two matches none.
            written.insert(Bytes(1000 + 37 * r + w, static_cast<std::uint8_t>(w * rounds + r)));
        }
    }
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            const Bytes seen = read_bytes(destination);
            // An empty read is not counted as torn, because the destination does not exist until
            // the first write is published.
            if (!seen.empty() && written.count(seen) == 0) {
                ++torn;
            }
        }
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (int r = 0; r < rounds; ++r) {
                const Bytes contents(1000 + 37 * r + w, static_cast<std::uint8_t>(w * rounds + r));
                try {
                    // Each writer alternates between the two operations, so both kinds compete for
                    // the same name.
                    if ((r + w) % 2 == 0) {
                        write_atomic(destination, contents);
                    } else {
                        write_atomic_stream(destination, 1 << 20, [&](std::FILE* stream) {
                            std::fwrite(contents.data(), 1, contents.size(), stream);
                        });
                    }
                } catch (const std::exception&) {
                    // Counted here because an exception that left the thread function would end
                    // the whole program.
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Set only after the writers have joined, so the reader watches through the last replacement.
    done = true;
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(written.count(read_bytes(destination)), 1u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"slot.bin"});
}

} // namespace
} // namespace jorvo::files
