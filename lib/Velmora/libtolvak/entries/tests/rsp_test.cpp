// The RSP task entry: lookup tables, the task's way into data memory, the
// microcode's exit reasons and the task entries of the host table.
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "libtolvak/entries/entries.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/entries/rsp_task.hpp"
#include "libtolvak/rsp_vu.hpp"

namespace {

TEST(RspTables, MatchTheVectorUnitsPublishedValues) {
    tolvak::rsp::constants_init();
    const std::uint16_t reciprocals_start[] = {0xFFFF, 0xFF00, 0xFE01, 0xFD04};
    const std::uint16_t roots_start[] = {0x6A09, 0xFFFF};
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(rspReciprocals[k], reciprocals_start[k]) << k;
    }
    for (int k = 0; k < 2; k++) {
        EXPECT_EQ(rspInverseSquareRoots[k], roots_start[k]) << k;
    }
    // The last entry by hand: 2^26 / 1023 is about 65600.06, and taking off 0x10000 leaves 64,
    // which is 0x0040.
    EXPECT_EQ(rspReciprocals[511], 0x0040);
    EXPECT_EQ(rspInverseSquareRoots[511], 0x6A64);
    // Each entry is the fraction below the implied leading one of 2^26 / x
    // and of 2^21 / sqrt(x), within one unit.
    for (int k = 1; k < 512; k++) {
        // Starts at 1 because entry 0 would be 131072, one more than 0x10000 plus the largest
        // 16-bit value; the table holds 0xFFFF there, checked above.
        const double reciprocal = std::ldexp(1.0, 26) / (k + 512);
        EXPECT_NEAR(0x10000 + rspReciprocals[k], reciprocal, 1.0) << k;
    }
    for (int k = 0; k < 512; k++) {
        // Even and odd entries interleave two ranges: k = 0 gives a = 512 and a root near 92681.9,
        // so 0x6A09 is stored, while k = 1 gives 513 >> 1 = 256 and a root of 131072, stored as
        // 0xFFFF.
        const double a = (k & 1) ? (k + 512) >> 1 : k + 512;
        const double root = std::sqrt(std::ldexp(1.0, 44) / a) / 2;
        EXPECT_NEAR(0x10000 + rspInverseSquareRoots[k], root, 1.0) << k;
    }
}

struct Seen {
    std::uint32_t ucode = 0;
    std::uint32_t task_type = 0;
    std::uint8_t first_bytes[4]{};
};
// Globals, because the microcode is a plain function pointer with no argument through which a test
// could pass its own state.
Seen seen;
RspExitReason reason = RspExitReason::Broke;

RspExitReason recording_ucode(std::uint8_t*, std::uint32_t ucode_addr) {
    seen.ucode = ucode_addr;
    std::memcpy(&seen.task_type, dmem + 0xFC0, 4);
    for (int i = 0; i < 4; i++) {
        // Data memory keeps each 32-bit word in host order, so guest byte 0 is at index 3 and
        // guest byte 3 at index 0.
        seen.first_bytes[i] = dmem[i ^ 3];
    }
    return reason;
}

class RspTask : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(memory_);
        // Any task type other than M_AUDTASK gets a null microcode, which the "no microcode" case
        // below relies on.
        tolvak::rsp::set_callbacks(
            {[](const OSTask* task) -> RspUcodeFunc* { return task->type == M_AUDTASK ? recording_ucode : nullptr; }});
        seen = {};
        reason = RspExitReason::Broke;
        // The microcode's data, in guest byte order, at 0x80101000.
        for (std::uint32_t i = 0; i < 16; i++) {
            tolvak::write_u8(rdram(), 0x80101000u + i, static_cast<std::uint8_t>(0xA0 + i));
        }
        task_.type = M_AUDTASK;
        task_.ucode = 0x80100000u;
        task_.ucode_data = 0x80101000u;
    }
    // Replaces the callbacks with empty ones, so the recording microcode does not stay registered
    // after the test.
    void TearDown() override { tolvak::rsp::set_callbacks({}); }
    std::uint8_t* rdram() { return memory_.rdram(); }

    tolvak::GuestMemory memory_ = tolvak::GuestMemory::reserve();
    OSTask task_{};
};

TEST_F(RspTask, AnAudioTaskRunsItsMicrocodeWithTheTaskAndDataInDataMemory) {
    EXPECT_TRUE(tolvak::rsp::run_task(rdram(), &task_));
    EXPECT_EQ(seen.ucode, 0x80100000u);
    EXPECT_EQ(seen.task_type, static_cast<std::uint32_t>(M_AUDTASK));
    EXPECT_EQ(seen.first_bytes[0], 0xA0);
    EXPECT_EQ(seen.first_bytes[3], 0xA3);

    // The low three bits of the data address are ignored.
    task_.ucode_data = 0x80101005u;
    // 0x80101005 rounds down to 0x80101000, so the first byte is again 0xA0 and not 0xA5.
    EXPECT_TRUE(tolvak::rsp::run_task(rdram(), &task_));
    EXPECT_EQ(seen.first_bytes[0], 0xA0);
}

TEST_F(RspTask, ATaskThatCannotRunIsReportedAsFailed) {
    const struct {
        const char* label;
        std::uint32_t type;
        RspExitReason reason;
        std::string message;
    } cases[] = {
        {"no microcode", 3, RspExitReason::Broke, "No registered RSP ucode for 3 (returned `nullptr`)\n"},
        {"overrun", M_AUDTASK, RspExitReason::ImemOverrun, "RSP ucode 2 exited unexpectedly. exit_reason: 2\n"},
        {"overlay", M_AUDTASK, RspExitReason::SwapOverlay, "RSP ucode 2 exited unexpectedly. exit_reason: 5\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        task_.type = c.type;
        // Sets what recording_ucode returns; the first case never reaches it, since its lookup
        // yields null.
        reason = c.reason;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(tolvak::rsp::run_task(rdram(), &task_));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    }
}

TEST(RspEntries, ATaskNeverYields) {
    tolvak_context ctx{};
    // A nonzero start value, so that the zero below can only come from the entry writing r2.
    ctx.r2 = 0x1234;
    osSpTaskYielded_tolvak(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
}

} // namespace
