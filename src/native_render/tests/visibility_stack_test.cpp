// The bounded stack of the room walk on the fixture RDRAM: a walk started,
// recursing and returning, what lies on its stack while it runs, and each
// misuse ending the process with its text.
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"
#include "tag_fixture.hpp"
#include "visibility.hpp"

namespace jorvo::render::test {
namespace {

// The block (in the guest heap's range, as an arena's is) and the game's
// stack pointer when the pass calls the walk.
constexpr std::uint32_t Storage = 0x81100000u;
constexpr std::uint32_t Caller = 0x80300000u;
// Entry + 0x20 is Storage + 0x5FE0, where the walk looks for the 16 bytes its caller left at sp +
// 0x20. The upper guard begins right after them, at Entry + 0x30.
constexpr std::uint32_t Entry = Storage + 0x5FC0u;
// Four copies fill the 16 bytes at each end of the block, and the end of a walk checks them.
constexpr std::uint32_t Guard = 0x71574950u;

class VisibilityStack : public ::testing::Test {
protected:
    void SetUp() override {
        rdram = fixture_rdram();
        // Filled with another pattern so that guards and copied words found later must have been
        // written by begin.
        std::memset(rdram + tolvak::guest_offset(Storage), 0xEE, visibility_stack_size);
        // Ends the process if a walk is still running, so a test has to end its walk before the
        // next SetUp.
        reset_visibility_stack();
        ctx = {};
    }
    void set_sp(std::uint32_t sp) { ctx.r29 = tolvak::sign_extend(sp); }
    std::uint32_t sp() const { return static_cast<std::uint32_t>(ctx.r29); }
    void begin(std::uint32_t caller = Caller) {
        // r29 carries the caller's stack pointer in and the block's out.
        set_sp(caller);
        jorvo_begin_visibility_stack(rdram, &ctx);
    }
    // Stands for one recursion of the walk whose frame lies at the given address.
    void check(std::uint32_t at) {
        set_sp(at);
        jorvo_check_visibility_stack(rdram, &ctx);
    }
    // The walk must come back with the stack pointer it was started with, hence the default.
    void end(std::uint32_t at = Entry) {
        set_sp(at);
        jorvo_end_visibility_stack(rdram, &ctx);
    }

    std::uint8_t* rdram = nullptr;
    tolvak_context ctx{};
};

TEST_F(VisibilityStack, AWalkRunsOnTheBlockAndGivesTheGamesStackBack) {
    // What the caller left at sp + 0x20 for the walk.
    for (std::uint32_t i = 0; i < 16; i += 4) {
        tolvak::write_u32(rdram, Caller + 0x20 + i, 0xC0DE0000u + i);
    }
    EXPECT_FALSE(visibility_stack_contains(Storage + 0x100, 4)) << "prepared, no walk";
    prepare_visibility_stack(Storage);
    EXPECT_FALSE(visibility_stack_contains(Storage + 0x100, 4)) << "prepared, no walk";
    begin();
    EXPECT_EQ(ctx.r29, tolvak::sign_extend(Entry));
    for (std::uint32_t i = 0; i < 16; i += 4) {
        EXPECT_EQ(tolvak::read_u32(rdram, Storage + i), Guard);
        EXPECT_EQ(tolvak::read_u32(rdram, Storage + 0x5FF0 + i), Guard);
        EXPECT_EQ(tolvak::read_u32(rdram, Storage + 0x5FE0 + i), 0xC0DE0000u + i);
    }
    struct Range {
        std::uint32_t address;
        std::uint32_t size;
        bool contained;
    };
    // A range counts when all of it lies between the guards, from +16 up to +0x5FF0. Four bytes at
    // +0x5FEC end exactly there and pass, eight run into the guard. The last entry is the whole
    // usable span.
    const Range ranges[] = {
        {Storage + 16, 4, true},      {Storage + 8, 8, false},     {Storage + 12, 8, false},
        {Entry + 0x10, 4, true},      {Storage + 0x5FEC, 4, true}, {Storage + 0x5FEC, 8, false},
        {Storage + 0x5FF0, 4, false}, {Caller, 4, false},          {Storage + 16, 0x5FE0, true},
    };
    for (const Range& r : ranges) {
        EXPECT_EQ(visibility_stack_contains(r.address, r.size), r.contained) << std::hex << r.address << "+" << r.size;
    }
    // The walk recurses down to its last allowed frame.
    for (std::uint32_t frame = Entry; frame >= Storage + 0x1110; frame -= 0x110) {
        check(frame);
    }
    check(Storage + 0x1110);
    end();
    EXPECT_EQ(ctx.r29, tolvak::sign_extend(Caller));
    EXPECT_FALSE(visibility_stack_contains(Entry + 0x10, 4)) << "after the walk";
    // The block stays for the next walk of the task.
    begin(Caller - 0x40);
    EXPECT_EQ(sp(), Entry);
    end();
    EXPECT_EQ(sp(), Caller - 0x40);
    reset_visibility_stack();
}

// An empty TestBody and public names let the table's functions work on a fixture created by hand.
class VisibilityStackDeaths : public VisibilityStack {
public:
    void TestBody() override {}
    using VisibilityStack::begin;
    using VisibilityStack::check;
    using VisibilityStack::end;
    using VisibilityStack::rdram;
    using VisibilityStack::SetUp;
};

// Several entries share a text, since one message covers several causes.
struct Death {
    const char* text;
    std::function<void(VisibilityStackDeaths&)> run;
};

const Death Deaths[] = {
    {"native walk exceeded its bounded stack",
     [](VisibilityStackDeaths& d) {
         prepare_visibility_stack(Storage);
         d.begin();
         d.check(Storage + 0x1110);
         // Eight bytes below the lowest frame allowed, which the check before it accepts.
         d.check(Storage + 0x1108);
     }},
    {"native walk exceeded its bounded stack", [](VisibilityStackDeaths& d) { d.check(Entry); }},
    {"native walk exceeded its bounded stack",
     [](VisibilityStackDeaths& d) {
         prepare_visibility_stack(Storage);
         d.begin();
         // Above the starting frame: the limit holds in both directions.
         d.check(Entry + 8);
     }},
    {"invalid native caller", [](VisibilityStackDeaths& d) { d.begin(); }},
    {"invalid native caller",
     [](VisibilityStackDeaths& d) {
         prepare_visibility_stack(Storage);
         d.begin();
         // The second caller's stack pointer already lies on the block, as it would if a walk
         // started another.
         d.begin(Entry - 0x100);
     }},
    {"invalid native caller",
     [](VisibilityStackDeaths& d) {
         prepare_visibility_stack(Storage);
         // The 16 bytes to copy start at 0x807FFFF8 and would end at 0x80800008, past the region.
         d.begin(0x807FFFD8u);
     }},
    {"invalid native caller",
     [](VisibilityStackDeaths& d) {
         prepare_visibility_stack(Storage);
         // Four bytes off a multiple of eight.
         d.begin(Caller + 4);
     }},
    {"unbalanced native return",
     [](VisibilityStackDeaths& d) {
         prepare_visibility_stack(Storage);
         d.begin();
         d.end(Entry - 0x10);
     }},
    {"unbalanced native return", [](VisibilityStackDeaths& d) { d.end(); }},
    {"native traversal crossed its storage boundary",
     [](VisibilityStackDeaths& d) {
         prepare_visibility_stack(Storage);
         d.begin();
         // One damaged word in the lower guard is enough. The stack pointer is right, so the guard
         // is what fails; the next case damages the last word of the upper one.
         tolvak::write_u32(d.rdram, Storage + 4, 0);
         d.end();
     }},
    {"native traversal crossed its storage boundary",
     [](VisibilityStackDeaths& d) {
         prepare_visibility_stack(Storage);
         d.begin();
         tolvak::write_u32(d.rdram, Storage + 0x5FFC, 0x12345678u);
         d.end();
     }},
    {"invalid task storage or overlapping traversal",
     [](VisibilityStackDeaths&) { prepare_visibility_stack(Storage + 4); }},
    {"invalid task storage or overlapping traversal",
     [](VisibilityStackDeaths&) { prepare_visibility_stack(0xA0000000u - 0x5FF8u); }},
    {"invalid task storage or overlapping traversal",
     [](VisibilityStackDeaths&) { prepare_visibility_stack(0x7FFFF000u); }},
    {"invalid task storage or overlapping traversal",
     [](VisibilityStackDeaths& d) {
         prepare_visibility_stack(Storage);
         d.begin();
         // This address would do by itself; it is refused because a walk is still running on the
         // first block.
         prepare_visibility_stack(Storage + 0x8000);
     }},
    {"reset during traversal",
     [](VisibilityStackDeaths& d) {
         prepare_visibility_stack(Storage);
         d.begin();
         reset_visibility_stack();
     }},
};

TEST(VisibilityStackDeath, EachMisuseEndsTheProcessWithItsText) {
    for (const Death& death : Deaths) {
        SCOPED_TRACE(death.text);
        VisibilityStackDeaths f;
        f.SetUp();
        // Runs in a child process, so walks begun by the cases do not exist in the parent. If they
        // did, the next SetUp would end it with the reset failure.
        EXPECT_EXIT(death.run(f), testing::ExitedWithCode(1),
                    std::string("Native visibility stack failed: ") + death.text + "\n");
    }
    // The highest block the heap's range holds is accepted.
    prepare_visibility_stack(0xA0000000u - visibility_stack_size);
    // Drops the block again, as other tests expect to start with none prepared.
    reset_visibility_stack();
}

} // namespace
} // namespace jorvo::render::test
