// The save and restore transaction on fake participants: the order of its
// steps in a save and in a restore, which section each step is given, and
// what a refusal at any step leaves behind: no commit, the pauses taken
// released in reverse order, the live RDRAM untouched, the reason passed on.
#include "jorvo/state/game/save_state_transaction.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_participants.hpp"
#include "jorvo/state/game/save_state_service.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::state {
namespace {

using test::FakeParticipants;
using Calls = std::vector<std::string>;

// The lists below are compared with the fake's call log as whole vectors, so a missing, extra or
// swapped step fails. They are initialised in the order they stand here; the joined lists copy
// this one and must stay below it.
const Calls pauses = {"pause video", "pause timers", "retire audio DMA", "pause audio", "pause save media"};
// The four "pause" steps in reverse. "retire audio DMA" has no counterpart, so five steps going in
// give four coming out.
const Calls resumes = {"resume save media", "resume audio", "resume timers", "resume video"};

Calls joined(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// "write file" comes before the resumes: the state reaches the file while everything is still
// paused.
const Calls save_calls = joined(
    {pauses,
     {"run on renderer", "thread bindings", "capture events", "capture memory", "capture overlays", "capture timers",
      "capture audio", "capture renderer", "game sidecars", "capture save media", "write file", "discard prepared"},
     resumes});

// The suffixes name the sections a step receives, numbered as in the file format. Memory takes
// sections 1 and 2 together, so the ten sections are spread over fewer than ten steps.
const Calls restore_prepares = {"prepare memory s1 s2",   "prepare events s5 next", "prepare overlays s3",
                                "prepare timers s4 next", "prepare audio s6",       "prepare save media s10",
                                "stage roots prepared",   "stage game s8 s9",       "prepare renderer s7"};
// Memory has no commit entry of its own, so the restore test checks the RDRAM bytes directly.
const Calls restore_commits = {"commit overlays", "commit messages", "commit video",   "commit save media",
                               "commit audio",    "commit timers",   "commit renderer"};
// "read file" stands ahead of the pauses, so a file that can't be read fails with nothing to
// release.
const Calls restore_calls = joined({{"read file"},
                                    pauses,
                                    {"run on renderer", "thread bindings"},
                                    restore_prepares,
                                    restore_commits,
                                    {"discard prepared"},
                                    resumes});

struct Outcome {
    std::string error; // empty on success
    std::string log;
};

class Transaction : public ::testing::Test {
protected:
    // Catches the exception between starting and ending the stderr capture, so a refused run still
    // ends it and the next run can start its own. The refusal's text comes back in the outcome.
    Outcome run(Action action, FakeParticipants& fake, const char* slot = "checkpoint") {
        Outcome result;
        ::testing::internal::CaptureStderr();
        try {
            detail::run_transaction(action, rdram_.data(), roots_, "/nonexistent/states/slot.jorvostate", slot, fake);
        } catch (const std::exception& error) {
            result.error = error.what();
        }
        result.log = ::testing::internal::GetCapturedStderr();
        return result;
    }

    // Zero is the untouched value because the buffer starts zeroed; a test that runs several
    // transactions must clear it again between them.
    bool rdram_untouched() const {
        return std::all_of(rdram_.begin(), rdram_.end(), [](std::uint8_t byte) { return byte == 0; });
    }

    // The size goes in parentheses: in braces it would be read as a list of byte values.
    // GoogleTest builds a new fixture for each test, so each starts with zeros.
    std::vector<std::uint8_t> rdram_ = std::vector<std::uint8_t>(tolvak::rdram_size);
    RootStates roots_{};
};

TEST_F(Transaction, ASaveCapturesTheTenSectionsInOrderAndWritesTheFileInsideThePauses) {
    FakeParticipants fake;
    const Outcome result = run(Action::save, fake, "manual");
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(fake.calls, save_calls);
    EXPECT_EQ(result.log,
              std::string("JORVO_STATE saved=1 slot=manual abi=1 durable=1 source=") + source_fingerprint() + "\n");
    EXPECT_TRUE(std::regex_match(source_fingerprint(), std::regex("[0-9a-f]{64}")));
    // The fake supplies the sections; the source comes from the build's own fingerprint, 64 hex
    // digits parsed to 32 bytes. Image equality covers both.
    Image expected = test::fake_image();
    expected.source = parse_fingerprint(source_fingerprint());
    EXPECT_EQ(fake.written, expected);
    EXPECT_TRUE(rdram_untouched());
}

// A write whose directory sync failed is a save with durable=0; its warning
// is left for the completion's notice, and the next transaction clears it.
TEST_F(Transaction, ANonDurableWriteLogsDurableZeroAndLeavesItsWarning) {
    FakeParticipants fake;
    fake.write_result = {false, "Directory sync failed"};
    const Outcome result = run(Action::save, fake);
    EXPECT_EQ(result.error, "");
    EXPECT_NE(result.log.find("JORVO_STATE saved=1 slot=checkpoint abi=1 durable=0 source="), std::string::npos);

    complete(Action::save, nullptr);
    std::string title;
    std::string message;
    ASSERT_TRUE(take_notification(title, message));
    EXPECT_EQ(title, "State saved with a warning");
    EXPECT_EQ(message, "Directory sync failed");

    FakeParticipants next;
    // This restore is refused at its very first step, so the plain title below has to hold even
    // when the second transaction got no further than reading.
    next.fail_at = "read file";
    run(Action::restore, next);
    complete(Action::save, nullptr);
    ASSERT_TRUE(take_notification(title, message));
    EXPECT_EQ(title, "State saved");
}

TEST_F(Transaction, ARestorePreparesEverythingBeforeItCommitsAnything) {
    FakeParticipants fake;
    const Outcome result = run(Action::restore, fake);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(fake.calls, restore_calls);
    EXPECT_EQ(result.log, "JORVO_STATE restored=1 slot=checkpoint abi=1 ordinary_save_unchanged=1\n");
    // The whole of RDRAM must hold the prepared bytes, from first to last, not just some region.
    EXPECT_TRUE(
        std::all_of(rdram_.begin(), rdram_.end(), [](std::uint8_t byte) { return byte == test::prepared_fill; }));
}

// A refusal at any step of a save or a restore: the reason comes out as the
// transaction's exception, nothing is committed or written to the log, the
// live RDRAM is untouched, and the pauses taken before the refusal are
// released in reverse order.
TEST_F(Transaction, ARefusalAtAnyStepCommitsNothingAndReleasesThePausesInReverse) {
    // Steps shared by both actions, so each is tried twice: 7 x 2 shared, 9 for save and 10 for
    // restore make 33 cases.
    const char* const opening_and_pauses[] = {"pause video",      "pause timers",    "retire audio DMA", "pause audio",
                                              "pause save media", "run on renderer", "thread bindings"};
    const char* const save_steps[] = {"capture events", "capture memory",     "capture overlays",
                                      "capture timers", "capture audio",      "capture renderer",
                                      "game sidecars",  "capture save media", "write file"};
    // Bare step names, without the section suffixes that the call log carries for some of them.
    const char* const restore_steps[] = {"read file",      "prepare memory",  "prepare events",     "prepare overlays",
                                         "prepare timers", "prepare audio",   "prepare save media", "stage roots",
                                         "stage game",     "prepare renderer"};
    struct Case {
        Action action;
        const char* step;
    };
    std::vector<Case> cases;
    for (const Action action : {Action::save, Action::restore}) {
        for (const char* step : opening_and_pauses) {
            cases.push_back({action, step});
        }
    }
    for (const char* step : save_steps) {
        cases.push_back({Action::save, step});
    }
    for (const char* step : restore_steps) {
        cases.push_back({Action::restore, step});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action == Action::save ? "save at " : "restore at ") + c.step);
        // The buffer is shared by all cases; clearing it keeps a failure in one from showing up in
        // those after it.
        std::fill(rdram_.begin(), rdram_.end(), 0);
        FakeParticipants fake;
        fake.fail_at = c.step;
        const Outcome result = run(c.action, fake);
        EXPECT_EQ(result.error, FakeParticipants::refusal(c.step));
        EXPECT_EQ(result.log, "");
        EXPECT_TRUE(rdram_untouched());

        Calls taken;
        Calls released;
        for (const std::string& call : fake.calls) {
            // rfind with position 0 gives 0 exactly when the call starts with the prefix, and npos
            // otherwise.
            EXPECT_NE(call.rfind("commit", 0), 0u) << call;
            // The pause that refused was not taken, so it is left out. Refused at "pause audio",
            // the list is video, timers, and the releases must read timers, video; "retire audio
            // DMA" lacks the prefix and is not counted.
            if (call.rfind("pause ", 0) == 0 && call != c.step) {
                taken.push_back(call.substr(6));
            }
            if (call.rfind("resume ", 0) == 0) {
                released.push_back(call.substr(7));
            }
        }
        std::reverse(taken.begin(), taken.end());
        EXPECT_EQ(released, taken);
        // The discard is tied to reaching "thread bindings": once that step is in the log exactly
        // one discard is due, and a refusal at an earlier pause must show none.
        const bool body_began = std::find(fake.calls.begin(), fake.calls.end(), "thread bindings") != fake.calls.end();
        EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "discard prepared"), body_began ? 1 : 0);
    }
}

// A restore of a slot never saved fails in its opening, before anything is
// paused.
TEST_F(Transaction, ARestoreOfASlotNeverSavedFailsBeforeAnyPause) {
    FakeParticipants fake;
    // The fake now really reads the path given by run(), which does not exist, so the error comes
    // from opening the file and not from a staged refusal.
    fake.read_for_real = true;
    const Outcome result = run(Action::restore, fake);
    EXPECT_EQ(result.error, "Cannot open save state");
    // A single entry also rules out any resume or discard after the failure.
    EXPECT_EQ(fake.calls, Calls{"read file"});
}

} // namespace
} // namespace jorvo::state
