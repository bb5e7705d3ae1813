// Suspend detection from the two clocks, and the controller-feedback hook
// with virtual controllers that can and cannot rumble.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jorvo/deck/deck.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/overlays.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput_test/live_input.hpp"

namespace jorvo::deck {
namespace {

// Nanoseconds in a millisecond: the rows are written in milliseconds and scaled up when they are
// passed to observe().
constexpr std::uint64_t ms = 1'000'000;

// Times in milliseconds.
struct Observation {
    std::uint64_t steady_ms;
    std::uint64_t boot_ms;
    bool boot_valid;
    // The answer expected from observe() for this pair of readings, not an input.
    bool gap;
};

// One sequence of readings for one tracker. The label becomes part of the test's name, so it must
// be unique and hold just letters, digits and underscores.
struct ClockCase {
    const char* label;
    std::vector<Observation> observations;
};

class ClockRows : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockRows, ReportTheSuspendsBetweenObservations) {
    // One tracker lives through the whole sequence, because each reading is judged against what
    // came before it; the order of a row's observations matters.
    resume_recovery::ClockTracker tracker;
    for (std::size_t i = 0; i < GetParam().observations.size(); ++i) {
        const Observation& o = GetParam().observations[i];
        EXPECT_EQ(tracker.observe(o.steady_ms * ms, o.boot_ms * ms, o.boot_valid), o.gap) << "observation " << i;
    }
}

// What counts is how far the boot clock gained on the steady clock since the last reading. From
// 500'000 to 502'999 while the steady clock moves 1'000 is a gain of 1'999 ms, no gap; 503'000
// makes it 2'000, a gap. Without a boot clock the steady step itself is measured: 2'999 ms passes,
// 3'000 is a gap. After a clock went back, that reading becomes the new base, so a jump in the
// same reading is not reported.
const ClockCase clock_cases[] = {
    {"a_10_minute_suspend_is_one_gap",
     {{100'000, 500'000, true, false}, {101'000, 1'101'000, true, true}, {102'000, 1'102'000, true, false}}},
    {"the_first_observation_is_never_a_gap", {{100'000, 9'000'000, true, false}}},
    {"the_boot_clock_under_2_s_ahead_is_no_gap", {{100'000, 500'000, true, false}, {101'000, 502'999, true, false}}},
    {"the_boot_clock_2_s_ahead_is_a_gap", {{100'000, 500'000, true, false}, {101'000, 503'000, true, true}}},
    {"the_steady_clock_ahead_is_no_gap", {{100'000, 500'000, true, false}, {110'000, 505'000, true, false}}},
    {"without_a_boot_clock_a_3_s_stall_is_a_gap",
     {{100'000, 0, false, false}, {102'999, 0, false, false}, {105'999, 0, false, true}, {106'000, 0, false, false}}},
    {"a_steady_clock_going_back_starts_again",
     {{100'000, 500'000, true, false},
      {50'000, 2'000'000, true, false},
      {51'000, 2'001'000, true, false},
      {52'000, 2'010'000, true, true}}},
    {"a_boot_clock_going_back_starts_again",
     {{100'000, 500'000, true, false}, {200'000, 400'000, true, false}, {201'000, 401'000, true, false}}},
};

INSTANTIATE_TEST_SUITE_P(Rows, ClockRows, ::testing::ValuesIn(clock_cases),
                         [](const ::testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.label); });

TEST(ClockGap, TheProgramsTrackerSeesNoGapWhileRunning) {
    // The first answer is not checked, since it depends on whether the tracker was used before;
    // the second call then covers just the moment between the two.
    resume_recovery::detect_clock_gap();
    EXPECT_FALSE(resume_recovery::detect_clock_gap());
}

// The hook's guest halfword per channel, and a stub of the game's rumble
// set-up that records the registers it got and changes them.
constexpr std::uint32_t flags = 0x80109DC8;
// At namespace scope because the stub is a lambda without captures. SetUp empties it, so each test
// counts from zero.
std::vector<tolvak_context> setup_calls;

class Feedback : public tolvakinput::testing::LiveInputTest {
protected:
    void SetUp() override {
        LiveInputTest::SetUp();
        tolvakinput::players::set_single_player_mode(true);
        setup_calls.clear();
        // Stands in for the game's set-up routine at its guest address, so a call the hook makes
        // there arrives here.
        tolvak::overlays::add_loaded_function(static_cast<std::int32_t>(0x80010690),
                                              [](std::uint8_t*, tolvak_context* ctx) {
                                                  setup_calls.push_back(*ctx);
                                                  // Changed after the recording, so the record keeps
                                                  // what was passed in, while a hook that handed over
                                                  // the caller's own context would leave 99 in the
                                                  // caller's r4.
                                                  ctx->r4 = 99;
                                                  ctx->f_odd[0] = 0xDEADBEEF;
                                              });
    }
    // Halfwords lie two bytes apart: channel 2 is at 0x80109DCC.
    std::uint16_t flag(std::uint32_t channel) { return tolvak::read_u16(rdram_.data(), flags + 2 * channel); }
    // The caller's registers: channel in a0, the other registers marked.
    tolvak_context caller(std::uint32_t channel) {
        tolvak_context ctx{};
        ctx.r4 = channel;
        ctx.r16 = 0x1234;
        ctx.f1.u32l = 7;
        ctx.f_odd = &ctx.f0.u32h;
        return ctx;
    }

    // Zero-filled guest memory, so a flag reads 0 until a test or the hook writes it.
    std::vector<std::uint8_t> rdram_ = std::vector<std::uint8_t>(tolvak::rdram_size, 0);
};

TEST_F(Feedback, AChannelWithoutRumbleIsClearedAndNothingRuns) {
    tolvakinput::testing::VirtualController::Options still;
    still.rumble = false;
    tolvakinput::testing::VirtualController pad{still};
    tolvakinput::testing::pump();
    for (const std::uint32_t channel : {0u, 2u}) {
        // Set to 1 first, so that the 0 expected below proves the hook cleared it.
        tolvak::write_u16(rdram_.data(), flags + 2 * channel, 1);
        tolvak_context ctx = caller(channel);
        jorvo_prepare_controller_feedback(rdram_.data(), &ctx);
        EXPECT_EQ(flag(channel), 0) << channel;
    }
    EXPECT_TRUE(setup_calls.empty());
}

TEST_F(Feedback, ARumblingControllerRunsTheSetUpOnceOnACopy) {
    tolvakinput::testing::VirtualController pad;
    tolvakinput::testing::pump();
    tolvak_context ctx = caller(0x10000); // the channel is a0's low 16 bits
    const tolvak_context before = ctx;
    jorvo_prepare_controller_feedback(rdram_.data(), &ctx);
    EXPECT_EQ(flag(0), 1);
    ASSERT_EQ(setup_calls.size(), 1u);
    tolvak_context seen = setup_calls[0];
    // A plain copy of the context would still carry the caller's f_odd pointer, and the stub's
    // write through it would land outside the copy. Once the pointer is known to differ, it is
    // made equal so that the byte comparison covers the remaining registers.
    EXPECT_NE(seen.f_odd, before.f_odd) << "the copy's odd float registers are its own";
    seen.f_odd = before.f_odd;
    EXPECT_EQ(std::memcmp(&seen, &before, sizeof seen), 0) << "the set-up got the caller's registers unchanged";
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0) << "the caller's registers are untouched";

    jorvo_prepare_controller_feedback(rdram_.data(), &ctx);
    EXPECT_EQ(setup_calls.size(), 1u) << "once per channel";
}

TEST_F(Feedback, ABadChannelOrNoMemoryDoesNothing) {
    tolvakinput::testing::VirtualController pad;
    tolvakinput::testing::pump();
    // Channel 4 is refused although a pad that can rumble is present, so the number alone is the
    // reason; below, channel 0 is good and just the memory is missing.
    tolvak_context ctx = caller(4);
    jorvo_prepare_controller_feedback(rdram_.data(), &ctx);
    ctx = caller(0);
    jorvo_prepare_controller_feedback(nullptr, &ctx);
    EXPECT_TRUE(setup_calls.empty());
    // Looks past the four channels too, since a write for channel 4 would land at 0x80109DD0.
    for (std::uint32_t channel = 0; channel < 8; ++channel) {
        EXPECT_EQ(flag(channel), 0) << channel;
    }
}

} // namespace
} // namespace jorvo::deck
