// The simulation clock's hooks, the phases and steps they hand the renderer
// profiler (read back from a recording session of the real profiler), and
// the frontend text filter over an RDRAM of the test's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "jorvo/gameplay/frontend_text.hpp"
#include "jorvo/gameplay/gameplay.hpp"
#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/gameplay/simulation_clock.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"
#include "profiler_test_support.hpp"

namespace {

// Guest RDRAM in host order, all zero.
struct Rdram {
    // Written as a copy of a sized vector because a default member initializer cannot use
    // parentheses directly, and braces would make a vector holding that number as its one element.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(tolvak::rdram_size);
    std::uint8_t* get() { return bytes.data(); }
};

// The sample belongs to the thread that took it, so a commit on a new thread finds none. The
// registers start at 5 and 6 to show that zeros are really written, not just left over.
TEST(SimulationClock, CommitBeforeAnySampleOfTheThreadGivesZero) {
    tolvak_context ctx{};
    ctx.r2 = 5;
    ctx.r3 = 6;
    // A thread of its own: no sample was taken on it.
    std::thread([&] { jorvo_commit_simulation_time(nullptr, &ctx); }).join();
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(ctx.r3, 0u);
}

// The sample is sequence * 781,250 ticks, split as a 64-bit result in two registers: the high word
// in r2 and the low word in r3, each sign-extended from 32 bits. Sequence 5000 gives the low word
// 0xE8D4A510, so the upper half of r3 fills with ones.
TEST(SimulationClock, SamplesTheVideoTimelineAsOsGetTimeReturnsItsCount) {
    const struct {
        std::uint64_t sequence;
        gpr v0, v1;
    } cases[] = {
        {0, 0, 0},
        {1, 0, 781250},
        // 3,906,250,000 ticks: the low word has its top bit set.
        {5000, 0, 0xFFFFFFFFE8D4A510ull},
        // 4,687,500,000 ticks: the high word is 1.
        {6000, 1, 0x176592E0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sequence);
        tolvak_context ctx{};
        jorvo::clock::sample_at(&ctx, c.sequence);
        const std::uint64_t ticks = c.sequence * 781250;
        // The result is checked twice, against the formula and against the literals of the table,
        // so a mistake in the formula here would show as well.
        EXPECT_EQ(ctx.r2, tolvak::sign_extend(static_cast<std::uint32_t>(ticks >> 32)));
        EXPECT_EQ(ctx.r3, tolvak::sign_extend(static_cast<std::uint32_t>(ticks)));
        EXPECT_EQ(ctx.r2, c.v0);
        EXPECT_EQ(ctx.r3, c.v1);
        // The commit hands back this thread's sample.
        tolvak_context commit{};
        // The context is a new one, so the values can come only from the sample stored for this
        // thread. A later sample replaces the earlier one, as the loop shows.
        jorvo_commit_simulation_time(nullptr, &commit);
        EXPECT_EQ(commit.r2, ctx.r2);
        EXPECT_EQ(commit.r3, ctx.r3);
    }
}

TEST(SimulationClock, ThePeriodIsOneVideoInterruptOfCounterTicks) {
    Rdram rdram;
    // The period takes two words, the high one first. Both are preset to wrong values, 7 and twice
    // the expected 781,250, so the hook has to write both of them.
    tolvak::write_u32(rdram.get(), jorvo::address::simulation_period, 7);
    tolvak::write_u32(rdram.get(), jorvo::address::simulation_period + 4, 1562500);
    jorvo_initialize_simulation_period(rdram.get(), nullptr);
    EXPECT_EQ(tolvak::read_u32(rdram.get(), jorvo::address::simulation_period), 0u);
    EXPECT_EQ(tolvak::read_u32(rdram.get(), jorvo::address::simulation_period + 4), 781250u);
    jorvo_initialize_simulation_period(nullptr, nullptr); // nothing to write to
}

// Gives the event names in order and marks those that are not durations with "!", so one
// comparison checks names, order and kind.
std::vector<std::string> names(const std::vector<XELU::Event>& events) {
    std::vector<std::string> out;
    for (const XELU::Event& event : events) {
        out.push_back(std::string(event.name) + (event.kind == XELU::EventKind::Duration ? "" : "!"));
    }
    return out;
}

// The second argument begins a phase with 1 and ends it with 0. Eleven calls leave four events:
// phase 0 twice, as beginning it again closes the open scope, then phases 1 and 2 once each.
// Ending a phase that is not open, or naming phase 3, records nothing.
TEST(SimulationPhases, OpenOneScopePerPhaseAndCloseItOnce) {
    xelu_profiler_test::RecordingSession session;
    jorvo_profile_simulation_phase(0, 1);
    jorvo_profile_simulation_phase(0, 1); // begun again: the first closes
    jorvo_profile_simulation_phase(0, 0);
    jorvo_profile_simulation_phase(1, 0); // never begun
    jorvo_profile_simulation_phase(3, 1); // no such phase
    jorvo_profile_simulation_phase(3, 0);
    jorvo_profile_simulation_phase(1, 1);
    jorvo_profile_simulation_phase(1, 0);
    jorvo_profile_simulation_phase(2, 1);
    jorvo_profile_simulation_phase(2, 0);
    jorvo_profile_simulation_phase(2, 0);
    const std::vector<XELU::Event> events = session.take();
    EXPECT_EQ(names(events), (std::vector<std::string>{"Game.InputUpdate", "Game.InputUpdate", "Game.OptionalUpdate",
                                                       "Game.WorldUpdate"}));
    for (const XELU::Event& event : events) {
        EXPECT_EQ(event.category, XELU::PerformanceCategory::Cpu);
        EXPECT_EQ(event.argument0, 0u);
    }
}

TEST(SimulationPhases, NothingOpensWhileTheProfilerDoesNotCapture) {
    // Begun before the session exists, so no scope opens. The end inside the session then finds
    // nothing to close and must not record a duration whose start was never captured.
    jorvo_profile_simulation_phase(1, 1);
    xelu_profiler_test::RecordingSession session;
    jorvo_profile_simulation_phase(1, 0);
    EXPECT_TRUE(session.take().empty());
}

TEST(SimulationPhases, TheStepAndTheWorldContextAreCriticalInstants) {
    Rdram rdram;
    // 3 steps of time, 41 steps run.
    tolvak::write_u32(rdram.get(), jorvo::address::simulation_time, 0);
    // Time is kept in ticks over two words. 3 * 781,250 + 17 divided by 781,250 gives 3, and the
    // spare 17 ticks show that the step number is rounded down.
    tolvak::write_u32(rdram.get(), jorvo::address::simulation_time + 4, 3 * 781250 + 17);
    // A high word of 1 makes the step count exceed 32 bits, so the event has to carry both words:
    // (1 << 32) + 41.
    tolvak::write_u32(rdram.get(), jorvo::address::simulation_steps, 1);
    tolvak::write_u32(rdram.get(), jorvo::address::simulation_steps + 4, 41);
    tolvak_context ctx{};
    // Sign-extended as a guest register holds it. The event is expected to carry the low 32 bits
    // alone, 0x80000002.
    ctx.r16 = 0xFFFFFFFF80000002ull;

    jorvo_profile_simulation_iteration(rdram.get(), &ctx); // not recording: nothing
    xelu_profiler_test::RecordingSession session;
    jorvo_profile_simulation_iteration(rdram.get(), &ctx);
    jorvo_profile_world_context(true);
    jorvo_profile_world_context(false);
    const std::vector<XELU::Event> events = session.take();
    // An ASSERT, because the indexing below needs all three events to be there.
    ASSERT_EQ(names(events),
              (std::vector<std::string>{"Game.SimulationIteration!", "Host.Context.World!", "Host.Context.World!"}));
    EXPECT_EQ(events[0].category, XELU::PerformanceCategory::Counter);
    EXPECT_EQ(events[0].correlation_id, 3u);
    EXPECT_EQ(events[0].argument0, 0x80000002u);
    EXPECT_EQ(events[0].argument1, (1ull << 32) + 41);
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(events[i].category, XELU::PerformanceCategory::Frame);
        EXPECT_EQ(events[i].correlation_id, 0u);
        EXPECT_EQ(events[i].argument1, 0u);
    }
    EXPECT_EQ(events[1].argument0, 1u);
    EXPECT_EQ(events[2].argument0, 0u);
}

// Writes text (with its zero byte unless `terminated` is false) at address.
void put_text(std::uint8_t* rdram, std::uint32_t address, const std::string& text, bool terminated = true) {
    // Written byte by byte through the guest accessor, so the text lands where guest reads expect
    // it whatever the byte order of the host buffer.
    for (std::size_t i = 0; i < text.size(); ++i) {
        tolvak::write_u8(rdram, address + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(text[i]));
    }
    if (terminated) {
        tolvak::write_u8(rdram, address + static_cast<std::uint32_t>(text.size()), 0);
    }
}

TEST(FrontendText, EmptiesTheTenResourcesAndNoOther) {
    Rdram rdram;
    constexpr std::uint32_t text = 0x80200000;
    put_text(rdram.get(), text, "CHECKPOINT");
    // A text is emptied by moving the pointer to its zero byte, ten characters on for
    // "CHECKPOINT". The text itself stays intact, which is why one copy serves all 800 ids.
    const std::uint32_t end = text + 10;
    for (std::uint32_t resource = 0; resource < 800; ++resource) {
        // One id, a run of five and four more make the ten. The loop covers their neighbours too,
        // so a range that is off by one would fail.
        const bool emptied = resource == 1 || (resource >= 233 && resource <= 237) || resource == 385 ||
                             resource == 432 || resource == 568 || resource == 682;
        tolvak_context ctx{};
        ctx.r2 = tolvak::sign_extend(text);
        jorvo_filter_frontend_text(rdram.get(), &ctx, resource);
        EXPECT_EQ(ctx.r2, tolvak::sign_extend(emptied ? end : text)) << resource;
        EXPECT_EQ(jorvo::frontend::visible_text(rdram.get(), text, resource), emptied ? end : text) << resource;
    }
    // Cut to 16 bits, this id would be 233 and the text would be emptied.
    EXPECT_EQ(jorvo::frontend::visible_text(rdram.get(), text, 0x10000 + 233), text) << "the whole id is compared";
}

// The scan looks at 2,048 bytes at most and stops at the end of RDRAM. When it finds no zero byte,
// or the address is not accepted, the pointer comes back unchanged.
TEST(FrontendText, LeavesTextsItCannotScanAsTheyAre) {
    Rdram rdram;
    std::uint8_t* memory = rdram.get();
    const std::string unterminated(2048, 'x');
    put_text(memory, 0x80200000, unterminated, false);
    put_text(memory, 0x80200000 + 2048, "", true); // a zero byte just past the scan
    // With 2,047 characters the zero byte is at offset 0x7FF, the last one scanned, so the result
    // is 0x803007FF.
    put_text(memory, 0x80300000, std::string(2047, 'y'));
    // 0x807FFFF0 plus 16 is 0x80800000, the first address past RDRAM, so the scan runs out of
    // memory long before it reaches its limit.
    put_text(memory, 0x807FFFF0, std::string(16, 'z'), false); // runs to the end of RDRAM
    const struct {
        const char* label;
        std::uint64_t v0;
        gpr expected;
    } cases[] = {
        {"2,048 bytes without a zero byte", 0xFFFFFFFF80200000ull, 0xFFFFFFFF80200000ull},
        {"a zero byte at the last place scanned", 0xFFFFFFFF80300000ull, 0xFFFFFFFF803007FFull},
        {"the end of RDRAM comes first", 0xFFFFFFFF807FFFF0ull, 0xFFFFFFFF807FFFF0ull},
        {"0 stays", 0, 0},
        {"past RDRAM", 0xFFFFFFFF80800000ull, 0xFFFFFFFF80800000ull},
        {"KSEG1", 0xFFFFFFFFA0200000ull, 0xFFFFFFFFA0200000ull},
        {"written back sign-extended", 0x0000000080300000ull, 0xFFFFFFFF803007FFull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        tolvak_context ctx{};
        // One row has the upper half of the register clear. The filter works on the low 32 bits
        // and writes its result back sign-extended, so the upper half comes out as ones.
        ctx.r2 = c.v0;
        jorvo_filter_frontend_text(memory, &ctx, 233);
        EXPECT_EQ(ctx.r2, c.expected);
        EXPECT_EQ(jorvo::frontend::visible_text(memory, static_cast<std::uint32_t>(c.v0), 233),
                  static_cast<std::uint32_t>(c.expected));
    }
    tolvak_context ctx{};
    ctx.r2 = 0xFFFFFFFF80300000ull;
    jorvo_filter_frontend_text(nullptr, &ctx, 233);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF80300000ull) << "without RDRAM";
}

} // namespace
