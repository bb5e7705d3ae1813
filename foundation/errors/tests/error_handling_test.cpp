// The report of an error that ended the session: one line "Fatal error:
// <what>" in the log and one message box for one fault, none more when the
// fault's own box has been shown already.
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "jorvo/errors/error_handling.hpp"

namespace {

namespace error_handling = kavrun::error_handling;

std::vector<std::string> boxes;

void record_box(const char* text) { boxes.emplace_back(text); }

class FatalReport : public testing::Test {
protected:
    void SetUp() override {
        boxes.clear();
        error_handling::set_callbacks({record_box});
    }
    void TearDown() override { error_handling::set_callbacks({}); }
};

TEST_F(FatalReport, ShowsEachFaultOnce) {
    struct Case {
        const char* label;
        std::exception_ptr error;
        std::string log;                // what standard error receives
        std::vector<std::string> shown; // the boxes
    };
    const Case cases[] = {
        {"a runtime error",
         std::make_exception_ptr(std::runtime_error("no device here")),
         "Fatal error: no device here\n",
         {"Fatal error: no device here"}},
        {"a logic error",
         std::make_exception_ptr(std::out_of_range("slot 9")),
         "Fatal error: slot 9\n",
         {"Fatal error: slot 9"}},
        {"an error whose box was shown",
         std::make_exception_ptr(error_handling::shown_error("no device here")),
         "Fatal error: no device here\n",
         {}},
        {"no std::exception",
         std::make_exception_ptr(42),
         "Fatal error: unknown exception\n",
         {"Fatal error: unknown exception"}},
        {"no error at all",
         std::exception_ptr{},
         "Fatal error: unknown exception\n",
         {"Fatal error: unknown exception"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        boxes.clear();
        testing::internal::CaptureStderr();
        error_handling::report_fatal_error(c.error);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
        EXPECT_EQ(boxes, c.shown);
    }
}

// Before the host has registered its box, the report still reaches the log.
TEST_F(FatalReport, WithoutAHostBoxGoesToTheLogAlone) {
    error_handling::set_callbacks({});
    testing::internal::CaptureStderr();
    error_handling::report_fatal_error(std::make_exception_ptr(std::runtime_error("early")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Fatal error: early\n");
    EXPECT_TRUE(boxes.empty());
}

} // namespace
