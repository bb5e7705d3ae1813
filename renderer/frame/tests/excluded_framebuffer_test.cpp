// Draw calls cut by the debugger's limit and the profiler's record of
// excluded framebuffers, read back from the profiler recording in the
// passive mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profiler_test_support.hpp"
#include "xelu/frame/pair_targets.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/records/framebuffer_pair.hpp"

namespace {

// An event cut down to the fields these tests compare: a is the correlation id, and b and c are
// the two arguments.
struct Instant {
    uint32_t category;
    std::string name;
    uint64_t a, b, c;
    friend bool operator==(const Instant&, const Instant&) = default;
};

// Taking the events also empties the session, so each call returns just what was recorded since
// the one before.
std::vector<Instant> instants(xelu_profiler_test::RecordingSession& session) {
    std::vector<Instant> found;
    for (const XELU::Event& e : session.take()) {
        found.push_back({uint32_t(e.category), e.name, e.correlation_id, e.argument0, e.argument1});
    }
    return found;
}

} // namespace

namespace XELU {
namespace {

TEST(ExcludedFramebuffer, TheDrawCallLimitCutsEveryPairAfterIt) {
    // Calls of three pairs (3, 0, 4) with the debugger's last draw call at 0
    // (limit 1), at 4 (limit 5), and no limit.
    struct Case {
        uint32_t limit;
        std::vector<uint32_t> allowed;
    };
    const std::vector<uint32_t> calls = {3, 0, 4};
    const Case cases[] = {{1, {1, 0, 0}}, {5, {3, 0, 2}}, {7, {3, 0, 4}}, {0, {0, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        std::vector<uint32_t> allowed;
        // Counts the calls of earlier pairs, including those that were cut. With limit 5 the pairs
        // get 3, then 0, then 5 - 3 = 2 of their 4 calls; with limit 1 the third pair starts at 3,
        // already past the limit, and gets 0.
        uint32_t before = 0;
        for (uint32_t n : calls) {
            allowed.push_back(allowedDrawCalls(before, c.limit, n));
            before += n;
        }
        EXPECT_EQ(allowed, c.allowed);
    }
}

TEST(ExcludedFramebuffer, EventsCarryTheReasonRangeAndBoundsOnlyWhileCapturing) {
    FramebufferPair pair;
    pair.reset();
    pair.drawColorArea = FixedRect(4, 8, 1280, 960);
    xelu_profiler_test::RecordingSession session;
    // With capturing off the same kind of call must leave no event at all.
    session.state().capturing.store(false);
    recordExcludedFramebuffer(7, 2, 1, ExclusionReason::PairDeclined, 5, 10, pair);
    EXPECT_TRUE(instants(session).empty());

    session.state().capturing.store(true);
    recordExcludedFramebuffer(7, 2, 1, ExclusionReason::DrawCallLimit, 5, 10, pair);
    // The pair index 2 sits in the upper 32 bits and the 1 in the lower, and the four instants
    // share this word so that they can be joined again.
    const uint64_t identity = (uint64_t(2) << 32) | 1;
    const std::vector<Instant> expected = {
        {8, "Renderer.ExcludedFramebuffer", 7, identity, (uint64_t(2) << 32) | 5},
        {8, "Renderer.ExcludedFramebuffer.DrawRange", 7, identity, (uint64_t(10) << 32) | 5},
        {8, "Renderer.ExcludedFramebuffer.BoundsLT", 7, identity, (uint64_t(4) << 32) | 8},
        {8, "Renderer.ExcludedFramebuffer.BoundsRB", 7, identity, (uint64_t(1280) << 32) | 960},
    };
    EXPECT_EQ(instants(session), expected);

    // An index of 2^32 does not fit the upper half of the identity word. A single overflow instant
    // with the unpacked numbers then takes the place of the four usual ones.
    recordExcludedFramebuffer(7, uint64_t(1) << 32, 3, ExclusionReason::PairDeclined, 5, 0, pair);
    const std::vector<Instant> overflow = {{8, "Recorder.FramebufferIdentityOverflow", 7, uint64_t(1) << 32, 3}};
    EXPECT_EQ(instants(session), overflow);
}

} // namespace
} // namespace XELU
