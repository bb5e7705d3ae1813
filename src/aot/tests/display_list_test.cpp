// The frame hooks that hold the game thread until its display list is parsed.
#include <csignal>
#include <cstdint>

#include <gtest/gtest.h>

#include "jorvo_tolvak.h"
#include "kavrun/mesgqueue.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace {

// Runs the begin and finish hooks by hand on reserved guest memory, with a register context that
// carries the task address in r17 and the stack pointer in r29. Begin lowers the stack by 32 bytes
// and builds a one-message queue there; finish takes the message and gives the bytes back, so the
// two must run in that order on one context. Addresses outside the allowed range have to end the
// process, so those cases are death tests.
constexpr std::uint32_t good_task = 0x80200000u;
constexpr std::uint32_t good_stack = 0x80300000u;

gpr sign_extended(std::uint32_t value) {
    return static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

class DisplayListLifetime : public testing::Test {
protected:
    void SetUp() override {
        memory_ = tolvak::GuestMemory::reserve();
        ASSERT_TRUE(memory_);
    }
    std::uint8_t* rdram() const { return memory_.rdram(); }
    // Maps a guest address to host memory: 0x80200030 is the word 0x200030 bytes into rdram. The
    // address must be word-aligned and not below 0x80000000.
    std::uint32_t& word(std::uint32_t address) const {
        return *reinterpret_cast<std::uint32_t*>(rdram() + (address - 0x80000000u));
    }
    tolvak_context context(std::uint32_t task, std::uint32_t sp) const {
        tolvak_context ctx{};
        ctx.r17 = sign_extended(task);
        ctx.r29 = sign_extended(sp);
        return ctx;
    }

private:
    tolvak::GuestMemory memory_;
};

TEST_F(DisplayListLifetime, RefusesATaskOrStackOutsideRdram) {
    // Each row breaks one rule and keeps the other address good. With sp at 0x80000018 the 32-byte
    // record would start at 0x7FFFFFF8, below RDRAM.
    const struct {
        const char* label;
        std::uint32_t task;
        std::uint32_t sp;
    } cases[] = {
        {"task ends past 8 MiB", 0x807FFFC8u, good_stack},   {"task below RDRAM", 0x7FFFFFF8u, good_stack},
        {"task not aligned", good_task + 4, good_stack},     {"stack not aligned", good_task, good_stack + 4},
        {"no room below the stack", good_task, 0x80000018u}, {"stack past 8 MiB", good_task, 0x80800008u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        tolvak_context ctx = context(c.task, c.sp);
        EXPECT_EXIT(jorvo_begin_display_list_read(rdram(), &ctx), testing::ExitedWithCode(1),
                    "Display-list lifetime failed: invalid task or stack");
    }
}

TEST_F(DisplayListLifetime, FinishRefusesARecordOutsideRdram) {
    // The record would start at 0x807FFFF0 and run to 0x80800010, 16 bytes past the end of RDRAM.
    tolvak_context ctx = context(good_task, 0x80800000u - 16);
    EXPECT_EXIT(jorvo_finish_display_list_read(rdram(), &ctx), testing::ExitedWithCode(1),
                "Display-list lifetime failed: invalid task or stack");
}

TEST_F(DisplayListLifetime, PairLowersTheStackForItsQueueAndRestoresIt) {
    const struct {
        std::uint32_t task;
        std::uint32_t sp;
    } cases[] = {
        {good_task, good_stack},
        {0x807FFFC0u, 0x80800000u}, // the last task and stack positions allowed
        {0x80000000u, 0x80000020u}, // the first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        word(c.task + 0x30) = 0x80123450u;
        tolvak_context ctx = context(c.task, c.sp);
        jorvo_begin_display_list_read(rdram(), &ctx);
        const std::uint32_t record = c.sp - 32;
        ASSERT_EQ(ctx.r29, sign_extended(record));
        // OSMesgQueue at the record: one message, its buffer at record + 24.
        EXPECT_EQ(word(record + 16), 1u);
        EXPECT_EQ(word(record + 20), record + 24);
        // Offset 8 counts the waiting messages: zero until the report is queued.
        EXPECT_EQ(word(record + 8), 0u);

        // The renderer's report of the parsed list arrives as a message.
        kavrun::enqueue_external_message(static_cast<kavrun::PTR>(record), 0, false, false);
        jorvo_finish_display_list_read(rdram(), &ctx);
        EXPECT_EQ(ctx.r29, sign_extended(c.sp));
        EXPECT_EQ(word(record + 8), 0u) << "the message was taken";
    }
}

} // namespace
