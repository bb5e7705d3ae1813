/*
 * Checks how a build's progress object drives its prompt and how a cancel request travels back to
 * the build as an exception. The progress queues its UI work, so tests drain the fake UI's queue
 * before they look at the recorded prompts. Time comes from a manual clock in the tests that count
 * seconds, which makes elapsed times and the once-a-second limit exact. Cancellation is tried both
 * from the prompt's button and from a stop of the program, and the closing prompt is tied to the
 * end of the progress object's life.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "fake_ui.hpp"
#include "jorvo/local_aot/progress.hpp"

using jorvo::local_aot::Cancelled;
using jorvo::local_aot::Progress;

namespace {

// Follows the whole seconds directly, so an expected body is the stage line, a line break, the
// number and this text.
const std::string kTail = " seconds elapsed. First setup runs offline; later launches reuse the native module.";

// The clock a progress reads in these tests: it moves only when a test moves it.
Progress::Clock::time_point manual_now;
Progress::Clock::time_point read_manual_clock() { return manual_now; }

class ProgressPrompt : public ::testing::Test {
protected:
    // The manual clock is one global for the whole file. Without this line a test would start at
    // the time the one before it left behind.
    void SetUp() override {
        fake_ui::reset();
        manual_now = Progress::Clock::time_point{} + std::chrono::hours(1);
    }
    // The test body's locals are destroyed by now, so a progress made there has already ended when
    // the fake UI is reset.
    void TearDown() override { fake_ui::reset(); }

    // Returns copies in the order of the calls, so back() is the latest one. The list is a
    // snapshot: a test has to ask again after each drain.
    static std::vector<fake_ui::Prompt> of_kind(const std::string& kind) {
        std::vector<fake_ui::Prompt> found;
        for (const auto& call : fake_ui::calls()) {
            if (call.kind == kind) {
                found.push_back(call);
            }
        }
        return found;
    }
};

TEST_F(ProgressPrompt, OpensWithCancelButtonAndShowsStageCountsAndElapsedSeconds) {
    struct Case {
        const char* stage;
        std::uint32_t completed;
        std::uint32_t total;
        // Measured from the start of the progress, not from the case before.
        std::chrono::milliseconds since_start;
        std::string body;
    };
    const Case cases[] = {
        {"Linking native game code", 0, 0, std::chrono::milliseconds(0), "Linking native game code\n0" + kTail},
        {"Preparing offline tools", 300, 14694, std::chrono::milliseconds(999),
         "Preparing offline tools: 300 / 14694\n0" + kTail},
        {"Compiling native game code", 0, 40, std::chrono::milliseconds(61'500),
         "Compiling native game code: 0 / 40\n61" + kTail},
    };
    // Taken before the progress is made, while the clock stands still, so both count from the same
    // moment. Seconds are cut, not rounded: 999 ms shows 0 and 61,500 ms shows 61. A total of 0
    // leaves the counts out of the stage line.
    const auto start = manual_now;
    Progress progress(read_manual_clock);
    fake_ui::drain();
    const auto opened = of_kind("info");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].header, "Preparing native game code");
    EXPECT_EQ(opened[0].text, "Preparing your validated ROM locally. This one-time step can take several minutes. No "
                              "download is needed.");
    EXPECT_EQ(opened[0].button, "Cancel");
    EXPECT_EQ(opened[0].style, tolvakui::ButtonStyle::Secondary);

    for (const auto& c : cases) {
        manual_now = start + c.since_start;
        // A report is not held to the once-a-second limit: the second case comes 999 ms after the
        // first and must still show.
        progress.report(c.stage, c.completed, c.total, true);
        fake_ui::drain();
        const auto updates = of_kind("update");
        ASSERT_FALSE(updates.empty()) << c.stage;
        EXPECT_EQ(updates.back().text, c.body) << c.stage;
    }
}

TEST_F(ProgressPrompt, UnforcedRefreshesComeAtMostOncePerSecond) {
    Progress progress(read_manual_clock);
    progress.report("Compiling native game code", 1, 2, true);
    fake_ui::drain();
    // The report has already made an update, so the test compares with this count and not with
    // zero.
    const auto before = of_kind("update").size();
    progress.pulse(false, true);
    manual_now += std::chrono::milliseconds(500);
    progress.pulse(false, true);
    manual_now += std::chrono::milliseconds(499);
    progress.pulse(false, true);
    fake_ui::drain();
    EXPECT_EQ(of_kind("update").size(), before) << "every unforced pulse came within a second of the report";
    // The pulses so far came 0, 500 and 999 ms after the report. These 2 ms bring the sum to 1001,
    // past the limit, and the body shows 1 second.
    manual_now += std::chrono::milliseconds(2);
    progress.pulse(false, true);
    fake_ui::drain();
    ASSERT_EQ(of_kind("update").size(), before + 1);
    EXPECT_EQ(of_kind("update").back().text, "Compiling native game code: 1 / 2\n1" + kTail);
    // The refresh just made starts a new second, so a pulse at the same time adds nothing.
    progress.pulse(false, true);
    fake_ui::drain();
    EXPECT_EQ(of_kind("update").size(), before + 1) << "a second unforced pulse at the same moment";
}

TEST_F(ProgressPrompt, CancelShowsTheNotificationUntilTheBuildEnds) {
    std::optional<Progress> progress(std::in_place);
    fake_ui::drain();
    EXPECT_NO_THROW(progress->check());
    // The press takes effect at once: the notification is read below without another drain.
    ASSERT_TRUE(fake_ui::press_button());
    const auto notices = of_kind("notification");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].header, "Cancelling native code setup");
    EXPECT_EQ(notices[0].text,
              "Stopping the compiler and removing temporary files. The launcher will return when cleanup finishes.");

    // A cancellation stays set, so each later check or pulse throws again.
    EXPECT_THROW(progress->check(), Cancelled);
    EXPECT_THROW(progress->pulse(true, true), Cancelled);
    // Reads the message only. The two expectations above are what fail if nothing is thrown.
    try {
        progress->check();
    } catch (const Cancelled& cancelled) {
        EXPECT_STREQ(cancelled.what(), "Native code setup cancelled");
    }
    // The clean-up's report does not test for cancellation, and the
    // notification keeps its own text.
    EXPECT_NO_THROW(progress->report("Removing temporary setup files", 0, 0, false));
    fake_ui::drain();
    EXPECT_TRUE(of_kind("update").empty());
    EXPECT_TRUE(of_kind("close").empty());

    // Destroying the progress is what queues the closing of the notification.
    progress.reset();
    fake_ui::drain();
    EXPECT_EQ(of_kind("close").size(), 1u);
}

TEST_F(ProgressPrompt, ABuildThatEndsBeforeTheUiRunsOpensNothing) {
    { Progress brief; }
    fake_ui::drain();
    EXPECT_TRUE(fake_ui::calls().empty());
}

TEST_F(ProgressPrompt, CancelAfterTheBuildFinishedDoesNothing) {
    std::optional<Progress> progress(std::in_place);
    fake_ui::drain();
    progress.reset();
    fake_ui::drain();
    ASSERT_EQ(of_kind("close").size(), 1u);
    // The prompt is closed, so whether a button was there to press is left open. What counts is
    // that no notification follows.
    fake_ui::press_button();
    EXPECT_TRUE(of_kind("notification").empty());
}

TEST_F(ProgressPrompt, ProgramStopEndsTheBuildAsCancelled) {
    Progress progress;
    EXPECT_NO_THROW(progress.check());
    // No drain comes before the checks: the build sees the stop without the UI having to run.
    fake_ui::request_stop();
    EXPECT_THROW(progress.check(), Cancelled);
    EXPECT_THROW(progress.report("Generating local game code", 0, 0, true), Cancelled);
}

} // namespace
