#include "layout_task.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace uiengine::detail {
namespace {

// Counts down through `depth` nested steps; the innermost throws when asked.
Task<int> Nested(int depth, bool throw_at_bottom) {
    if (depth == 0) {
        if (throw_at_bottom) {
            throw std::runtime_error("innermost step failed");
        }
        co_return 0;
    }
    const int below = co_await Nested(depth - 1, throw_at_bottom);
    co_return below + 1;
}

TEST(LayoutTask, AnErrorInADeepStepReachesTheCallerAndTheNextRunStillWorks) {
    // Deeper than a thread's stack would hold as plain recursion.
    constexpr int depth = 200'000;
    struct Case {
        const char* label;
        bool throws;
    };
    for (const Case& c : {Case{"a step throws", true}, Case{"every step returns", false}, Case{"again", true}}) {
        SCOPED_TRACE(c.label);
        if (c.throws) {
            try {
                Nested(depth, true).Run();
                ADD_FAILURE() << "the error did not reach the caller";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(std::string(error.what()), "innermost step failed");
            }
        } else {
            EXPECT_EQ(Nested(depth, false).Run(), depth);
        }
    }
}

} // namespace
} // namespace uiengine::detail
