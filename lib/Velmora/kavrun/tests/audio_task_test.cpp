// An audio task from the game: the SP task thread runs the translated demo
// microcode through the RSP task entry and the game then gets its SP message.
#include <algorithm>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guest_harness.hpp"
#include "kavrun/kavrun.hpp"
#include "libtolvak/entries/entries.hpp"
#include "libtolvak/entries/rsp_task.hpp"
#include "libtolvak/rsp_vu.hpp"

RspExitReason demo_audio_ucode(std::uint8_t* rdram, std::uint32_t ucode_addr);

namespace {

using namespace kavrun_test;

constexpr std::uint32_t task_record = 0x80440000u;
constexpr std::uint32_t input = 0x80460000u;
constexpr std::uint32_t output = 0x80470000u;
// A group is eight samples, so each input and the output hold 24 samples, or 48 bytes.
constexpr int groups = 3;
constexpr std::int16_t gain_a = 0x4000;  // one half
constexpr std::int16_t gain_b = -0x2000; // minus one quarter

// Climbs from -13000 to 12553 over the 24 samples, while sample_b jumps between the two ends of
// the 16-bit range.
std::int16_t sample_a(int i) { return static_cast<std::int16_t>(i * 1111 - 13000); }
std::int16_t sample_b(int i) { return static_cast<std::int16_t>(i % 2 ? 32767 : -32768); }

// The mix in plain arithmetic: both products at double weight, rounded once
// at bit 15, saturated.
std::int16_t mixed(int i) {
    // For sample 0 the products are -212,992,000 and 268,435,456. Twice their sum is 110,886,912,
    // and after adding 0x8000 and shifting by 16 the result is 1692, which is -6500 + 8192.
    const std::int64_t total = 2 * (std::int64_t{sample_a(i)} * gain_a + std::int64_t{sample_b(i)} * gain_b) + 0x8000;
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(total >> 16, -32768, 32767));
}

using AudioTask = OsFixture;

TEST_F(AudioTask, TheMicrocodeMixesAndTheSpMessageFollows) {
    in_own_process([this] {
        kavrun::set_callbacks({tolvak::rsp::constants_init, tolvak::rsp::run_task},
                              {RecordingRenderer::create, nullptr}, {}, {}, {}, {}, {}, {});
        // Only audio tasks get a microcode function; another task type gets null.
        tolvak::rsp::set_callbacks(
            {[](const OSTask* task) -> RspUcodeFunc* { return task->type == M_AUDTASK ? demo_audio_ucode : nullptr; }});
        kavrun::init_events(rdram(), nullptr);
        boot_with_idle([](std::uint8_t* rdram, tolvak_context* ctx) {
            Guest g{rdram, ctx};
            g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 4);
            // The message value 0x5A is 90 in decimal, which is the "sp 90" expected in the trace.
            osSetEventMesg(rdram, OS_EVENT_SP, static_cast<kavrun::PTR>(mesg_queue(0)), 0x5A);
            tolvak::write_u16(rdram, input + 0, static_cast<std::uint16_t>(gain_a));
            tolvak::write_u16(rdram, input + 2, static_cast<std::uint16_t>(gain_b));
            tolvak::write_u16(rdram, input + 4, groups);
            for (int i = 0; i < 8 * groups; i++) {
                // The first input takes bytes 16 to 63 after the header and the second starts at
                // 208, so the two do not overlap.
                tolvak::write_u16(rdram, input + 16 + 2 * i, static_cast<std::uint16_t>(sample_a(i)));
                tolvak::write_u16(rdram, input + 208 + 2 * i, static_cast<std::uint16_t>(sample_b(i)));
            }
            // A mark right behind the 48 output bytes. It must still be there at the end, which
            // shows that the mix did not write past its last group.
            tolvak::write_u16(rdram, output + 16 * groups, 0xBEEF);
            auto* task = tolvak::guest_ptr<OSTask>(rdram, task_record);
            *task = OSTask{};
            task->type = M_AUDTASK;
            task->ucode = 0x80480000u;
            task->ucode_data = 0x80490000u;
            task->data_ptr = input;
            task->output_buff = output;
            // The task's address is passed in r4, sign-extended from 32 bits as the register
            // expects.
            ctx->r4 = tolvak::sign_extend(task_record);
            osSpTaskStartGo_tolvak(rdram, ctx);
            // The entry is added only after the message was received, so waiting for it below also
            // waits for the task.
            trace.add("sp " + std::to_string(g.recv_value(mesg_queue(0))));
        });
        ASSERT_TRUE(trace.wait_for(1));
        EXPECT_EQ(trace.entries(), std::vector<std::string>{"sp 90"});
        for (int i = 0; i < 8 * groups; i++) {
            EXPECT_EQ(static_cast<std::int16_t>(tolvak::read_u16(rdram(), output + 2 * i)), mixed(i)) << "sample " << i;
        }
        EXPECT_EQ(tolvak::read_u16(rdram(), output + 16 * groups), 0xBEEF);
        // The microcode's own completion mark in data memory.
        std::uint32_t mark;
        std::memcpy(&mark, dmem + 0x400, 4);
        EXPECT_EQ(mark, 0x4D495821u);
        // The Gfx thread filled the tables when it started.
        EXPECT_EQ(rspReciprocals[1], 0xFF00);
        finish();
    });
}

} // namespace
