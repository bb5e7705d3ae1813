/*
 * Checks that a prepared change takes effect through commit alone: the closure runs once there,
 * dropping the object runs nothing, and a second commit ends the process.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "jorvo/state/owner.hpp"

namespace jorvo::state {
namespace {

TEST(PreparedOwner, CommitRunsTheClosureOnceAndDiscardingRunsNothing) {
    std::vector<int> installed;
    {
        auto discarded = make_owner_commit([&installed] { installed.push_back(1); });
    }
    EXPECT_TRUE(installed.empty());

    // The captured unique_ptr makes this closure move-only, so make_owner_commit must not need to
    // copy it.
    auto prepared = make_owner_commit([&installed, state = std::make_unique<int>(7)] { installed.push_back(*state); });
    prepared->commit();
    EXPECT_EQ(installed, std::vector<int>{7});
    prepared.reset();
    EXPECT_EQ(installed, std::vector<int>{7});
}

TEST(PreparedOwnerDeathTest, SecondCommitEndsTheProgram) {
    // The threadsafe style runs the test binary afresh for the child instead of continuing from a
    // bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int count = 0;
            auto prepared = make_owner_commit([&count] { ++count; });
            prepared->commit();
            prepared->commit();
        },
        ::testing::ExitedWithCode(1), "Save-state owner committed twice");
}

} // namespace
} // namespace jorvo::state
