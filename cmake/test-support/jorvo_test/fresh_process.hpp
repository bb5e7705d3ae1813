// Runs a test body in a new process of the test program: GoogleTest starts
// the program again for this one test, so the body sees the process-wide
// state the program starts with, whatever ran before it in any order.
// The child fails (exit status 1) when the body records a failure; its
// messages then appear in the parent's report.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#define JORVO_EXPECT_IN_FRESH_PROCESS(body)                                                                            \
    do {                                                                                                               \
        const std::string jorvo_style_ = GTEST_FLAG_GET(death_test_style);                                             \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                                                \
        EXPECT_EXIT(                                                                                                   \
            {                                                                                                          \
                body;                                                                                                  \
                std::exit(::testing::Test::HasFailure() ? 1 : 0);                                                      \
            },                                                                                                         \
            ::testing::ExitedWithCode(0), "");                                                                         \
        GTEST_FLAG_SET(death_test_style, jorvo_style_);                                                                \
    } while (false)
