// Microcodes assembled from source, translated by RSPTolvak at build time
// and compiled with the module's flags, run against fake memories.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "kit_ops.hpp"
#include "libtolvak/rsp.hpp"
#include "libtolvak/rsp_vu.hpp"
#include "reference_model.hpp"
#include "rsp_memory.hpp"

// These are defined in the translated sources, so name and parameters must match what the
// translator writes or the test will not link.
RspExitReason demo_audio(std::uint8_t* rdram, std::uint32_t ucode_addr);
RspExitReason scalar_ops(std::uint8_t* rdram, std::uint32_t ucode_addr);
RspExitReason vector_ops(std::uint8_t* rdram, std::uint32_t ucode_addr);
RspExitReason exit_overrun(std::uint8_t* rdram, std::uint32_t ucode_addr);
RspExitReason exit_jump(std::uint8_t* rdram, std::uint32_t ucode_addr);
RspExitReason exit_unsupported(std::uint8_t* rdram, std::uint32_t ucode_addr);
RspExitReason exit_overlay(std::uint8_t* rdram, std::uint32_t ucode_addr);

namespace {

using rsptest::RspMemory;

constexpr std::uint32_t kTask = 0xFC0;
constexpr std::uint32_t kOutputBuff = kTask + 40;
constexpr std::uint32_t kDataPtr = kTask + 48;

// Depends on the seed alone, so the test can recompute an input when checking it. Every fifth seed
// gives an edge value: seed 5 gives -32768 and seed 1000 gives -1. The others are scrambled by a
// wrapping multiplication.
std::int16_t sample(std::uint32_t seed) {
    static constexpr std::int16_t kEdges[] = {32767, -32768, 0, 1, -1, 16384, -16384};
    if (seed % 5 == 0) {
        return kEdges[(seed / 5) % std::size(kEdges)];
    }
    return static_cast<std::int16_t>(seed * 2654435761u >> 13);
}

// The mix as plain arithmetic: both products at double weight, rounded once
// at bit 15, saturated to 16 bits.
std::int16_t expected_mix(std::int16_t a, std::int16_t gain_a, std::int16_t b, std::int16_t gain_b) {
    // With a, b and both gains at 32767 the upper part of the total is 65532, which saturates to
    // 32767. The sum needs more than 32 bits, hence the 64-bit operands.
    const std::int64_t total = 2 * (std::int64_t{a} * gain_a + std::int64_t{b} * gain_b) + 0x8000;
    std::int64_t value = total >> 16;
    if (value > 32767) {
        value = 32767;
    }
    if (value < -32768) {
        value = -32768;
    }
    return static_cast<std::int16_t>(value);
}

TEST(RspTranslatedDemo, MixesBothBlocksAndBreaks) {
    const struct {
        const char* label;
        std::int16_t gain_a;
        std::int16_t gain_b;
        // A group is eight samples or 16 bytes, so the largest count of 8 uses up a whole 128-byte
        // block.
        std::uint16_t groups;
    } cases[] = {
        {"half and quarter", 0x4000, 0x2000, 8},
        {"full scale saturates", 0x7FFF, 0x7FFF, 8},
        {"negative gains", -0x8000, 0x1234, 5},
        {"one group", 0x7FFF, -0x7FFF, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RspMemory memory;
        // Guest (KSEG0) addresses, as the game leaves them in the task.
        const std::uint32_t input = 0x80123400;
        const std::uint32_t output = 0x80200000;
        memory.set_dmem_u32(kDataPtr, input);
        memory.set_dmem_u32(kOutputBuff, output);
        const std::uint32_t physical = input & 0xFFFFFF;
        memory.set_rdram_u16(physical, static_cast<std::uint16_t>(c.gain_a));
        memory.set_rdram_u16(physical + 2, static_cast<std::uint16_t>(c.gain_b));
        memory.set_rdram_u16(physical + 4, c.groups);
        // The input is a 16-byte header, a 128-byte block, a 64-byte gap and a second block. Both
        // blocks are filled even when fewer groups are asked for, so mixing too many would
        // overwrite the mark after the output.
        for (std::uint32_t i = 0; i < 64; ++i) {
            memory.set_rdram_u16(physical + 16 + 2 * i, static_cast<std::uint16_t>(sample(i)));
            memory.set_rdram_u16(physical + 16 + 128 + 64 + 2 * i, static_cast<std::uint16_t>(sample(i + 1000)));
        }
        // The gap between the blocks must not be read.
        for (std::uint32_t i = 0; i < 32; ++i) {
            memory.set_rdram_u16(physical + 16 + 128 + 2 * i, 0xDEAD);
        }
        // This mark lies directly behind the last expected sample; for five groups that is at byte
        // 80.
        memory.set_rdram_u16((output & 0xFFFFFF) + 16 * c.groups, 0xBEEF);

        EXPECT_EQ(demo_audio(memory.rdram.data(), 0x80300000), RspExitReason::Broke);

        for (std::uint32_t i = 0; i < 8u * c.groups; ++i) {
            const std::int16_t want = expected_mix(sample(i), c.gain_a, sample(i + 1000), c.gain_b);
            ASSERT_EQ(static_cast<std::int16_t>(memory.rdram_u16((output & 0xFFFFFF) + 2 * i)), want) << "sample " << i;
        }
        // Exactly the mixed groups were written back.
        EXPECT_EQ(memory.rdram_u16((output & 0xFFFFFF) + 16 * c.groups), 0xBEEF);
        EXPECT_EQ(memory.dmem_u32(0x400), 0x4D495821u); // "MIX!"
        EXPECT_EQ(memory.dmem_u32(0x404), c.groups);
    }
}

TEST(RspTranslatedExits, EachWayOfStoppingHasItsReason) {
    const struct {
        const char* label;
        RspUcodeFunc* function;
        RspExitReason reason;
        bool ran; // whether the word at 0x100 was written first
    } cases[] = {
        {"falls off the end", exit_overrun, RspExitReason::ImemOverrun, true},
        {"jumps outside the text", exit_jump, RspExitReason::UnhandledJumpTarget, true},
        {"multiplies", exit_unsupported, RspExitReason::Unsupported, true},
        {"loads instruction memory", exit_overlay, RspExitReason::SwapOverlay, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new object starts with zeroed memory, so a nonzero word at 0x100 must come from the
        // microcode.
        RspMemory memory;
        EXPECT_EQ(c.function(memory.rdram.data(), 0), c.reason);
        EXPECT_EQ(memory.dmem_u32(0x100) != 0, c.ran);
    }
}

TEST(RspTranslatedScalarUnit, ArithmeticLogicMemoryAndFlow) {
    // The pairs separate signed from unsigned behaviour: 0xFFFFFFF9 is -7 and so below 2 as a
    // signed number, but far above it as an unsigned one.
    const std::uint32_t inputs[][2] = {
        {5, 3}, {0xFFFFFFF9u, 2}, {0x80000000u, 31}, {0, 0}, {0x12345678u, 0x9ABCDEF0u}, {100, 100},
    };
    for (const auto& input : inputs) {
        const std::uint32_t a = input[0];
        const std::uint32_t b = input[1];
        SCOPED_TRACE("a=" + std::to_string(a) + " b=" + std::to_string(b));
        RspMemory memory;
        memory.set_dmem_u32(0x000, a);
        memory.set_dmem_u32(0x004, b);
        for (std::uint32_t i = 0; i < 16; ++i) {
            // The byte at 0x11 is 0x94. Its top bit is set, so the sign-extending load must give
            // 0xFFFFFF94 and the zero-extending one 0x94.
            memory.set_dmem_u8(0x010 + i, static_cast<std::uint8_t>(0x81 + 0x13 * i));
        }
        const auto pattern = [&memory](std::uint32_t address) { return memory.dmem_u8(address); };
        ASSERT_EQ(scalar_ops(memory.rdram.data(), 0), RspExitReason::Broke);

        const auto sa = static_cast<std::int32_t>(a);
        const auto sb = static_cast<std::int32_t>(b);
        // Variable shifts use the low five bits of b, as the processor does and as C++ needs for a
        // defined result: 0x9ABCDEF0 shifts by 16. The rows at 0x1AC, 0x1C0 and 0x1C8 compare two
        // stored words with each other, since their value depends on where the code lies.
        const struct {
            std::uint32_t address;
            std::uint32_t value;
        } words[] = {
            {0x100, a + b},
            {0x104, a - b},
            {0x108, a & b},
            {0x10C, a | b},
            {0x110, a ^ b},
            {0x114, ~(a | b)},
            {0x118, sa < sb ? 1u : 0u},
            {0x11C, a < b ? 1u : 0u},
            {0x120, a << 7},
            {0x124, a >> 7},
            {0x128, static_cast<std::uint32_t>(sa >> 7)},
            {0x12C, a << (b & 31)},
            {0x130, a >> (b & 31)},
            {0x134, static_cast<std::uint32_t>(sa >> (b & 31))},
            {0x138, a - 5},
            {0x13C, sa < 100 ? 1u : 0u},
            {0x140, a < 0xFFFFFFFFu ? 1u : 0u},
            {0x144, a & 0xF0F0u},
            {0x148, a | 0x0F0Fu},
            {0x14C, a ^ 0xFFFFu},
            {0x150, 0x87650000u},
            {0x154, a + b},
            {0x158, a - b},
            {0x15C, a + 0x7FFF},
            {0x160, static_cast<std::uint32_t>(static_cast<std::int8_t>(pattern(0x11)))},
            {0x164, pattern(0x11)},
            {0x168, static_cast<std::uint32_t>(static_cast<std::int16_t>((pattern(0x13) << 8) | pattern(0x14)))},
            {0x16C, static_cast<std::uint32_t>((pattern(0x13) << 8) | pattern(0x14))},
            {0x170,
             (std::uint32_t{pattern(0x15)} << 24) | (pattern(0x16) << 16) | (pattern(0x17) << 8) | pattern(0x18)},
            {0x174, a},
            {0x190, a == b ? 1u : 3u},
            {0x194, a != b ? 1u : 3u},
            {0x198, sa <= 0 ? 1u : 3u},
            {0x19C, sa > 0 ? 1u : 3u},
            {0x1A0, sa < 0 ? 1u : 3u},
            {0x1A4, sa >= 0 ? 1u : 3u},
            {0x1A8, sa < 0 ? 1u : 3u},
            {0x1AC, memory.dmem_u32(0x1B0)},
            {0x1B4, sa >= 0 ? 1u : 3u},
            {0x1C0, memory.dmem_u32(0x1C4)},
            {0x1C8, memory.dmem_u32(0x1CC)},
            {0x1D0, 0},
            {0x1D4, 1},
            {0x1D8, 0},
            {0x1DC, 0x80},
            {0x1E0, static_cast<std::uint32_t>(static_cast<std::int16_t>(a))},
            {0x1E4, 0},
        };
        for (const auto& w : words) {
            EXPECT_EQ(memory.dmem_u32(w.address), w.value) << std::hex << "at 0x" << w.address;
        }
        // The byte, the unaligned halfword and the unaligned word stored.
        EXPECT_EQ(memory.dmem_u8(0x180), static_cast<std::uint8_t>(a));
        EXPECT_EQ(memory.dmem_u16(0x185), static_cast<std::uint16_t>(a));
        // The word covers 0x189 to 0x18C, so the zero checked at 0x18D shows that the store did
        // not run over.
        EXPECT_EQ(memory.dmem_u32(0x189), b);
        EXPECT_EQ(memory.dmem_u8(0x181), 0);
        EXPECT_EQ(memory.dmem_u8(0x18D), 0);
        // The links point into the instruction memory (12-bit addresses).
        EXPECT_LT(memory.dmem_u32(0x1C4), 0x1000u);
        EXPECT_GT(memory.dmem_u32(0x1C4), 0x80u);
    }
}

// The case list of vector_ops.s: (op, vs field, element).
struct VectorCase {
    rsptest::Op op;
    // A register number for most operations, but the destination lane for the divider operations
    // and Vmov.
    unsigned vs;
    unsigned e;
};

// Results are matched by position, so the order and number of cases must agree with the microcode.
std::vector<VectorCase> vector_cases() {
    std::vector<VectorCase> cases;
    unsigned index = 0;
    for (const auto& info : rsptest::kOps) {
        // 5 and 16 share no factor, so any sixteen operations in a row meet all sixteen element
        // values.
        unsigned e = (index * 5) % 16;
        if (info.op == rsptest::Op::Vsar) {
            // Only 8, 9 and 10 select a slice. Vsar stands at index 21, which gives 8, the high
            // slice.
            e = 8 + index % 3;
        }
        cases.push_back({info.op, 1, e});
        ++index;
    }
    // A high operation followed by a low one exercises the 32-bit divider input. Elements 9 and 10
    // take the halves from lanes 1 and 2.
    cases.push_back({rsptest::Op::Vrcph, 1, 9});
    cases.push_back({rsptest::Op::Vrcpl, 2, 10});
    cases.push_back({rsptest::Op::Vrsqh, 1, 11});
    cases.push_back({rsptest::Op::Vrsql, 3, 12});
    return cases;
}

TEST(RspTranslatedVectorUnit, EveryInstructionMatchesThePerElementModel) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(77);
    const auto cases = vector_cases();
    for (int round = 0; round < 24; ++round) {
        RspMemory memory;
        for (std::uint32_t a = 0; a < 0x20; a += 2) {
            const std::uint16_t edge[] = {0x7FFF, 0x8000, 0xFFFF, 0x0000, 0x0001};
            // About a quarter of the lanes get an edge value, so that saturation and sign changes
            // occur often.
            memory.set_dmem_u16(a, random() % 4 == 0 ? edge[random() % 5] : static_cast<std::uint16_t>(random()));
        }
        const std::uint32_t vco = random() & 0xFFFF;
        const std::uint32_t vcc = random() & 0xFFFF;
        const std::uint32_t vce = random() & 0xFF;
        memory.set_dmem_u32(0x20, vco);
        memory.set_dmem_u32(0x24, vcc);
        memory.set_dmem_u32(0x28, vce);
        ASSERT_EQ(vector_ops(memory.rdram.data(), 0), RspExitReason::Broke);

        // The same program on the model, starting from a cleared unit.
        tolvak::rsp::vu::RspState zero{};
        // The model's state is created once per round and lives through all cases, as the unit's
        // state does in the microcode.
        rsptest::RefState s = rsptest::to_reference(zero);
        for (unsigned i = 0; i < 8; ++i) {
            s.v[1][i] = memory.dmem_u16(2 * i);
            s.v[2][i] = memory.dmem_u16(16 + 2 * i);
        }
        const auto run = [&](rsptest::Op op, unsigned vd, unsigned vs, unsigned vt, unsigned e) {
            rsptest::execute(s, op, vd, vs, vt, e, memory.reciprocals.data(), memory.inverse_roots.data());
        };
        std::uint32_t row = 0x40;
        for (const VectorCase& c : cases) {
            // These two give every case the same accumulator, and the flags are reloaded after
            // them. Only the divider and register 3 carry over, which the paired divider cases and
            // Vnop depend on.
            run(rsptest::Op::Vmudh, 0, 1, 2, 0);
            run(rsptest::Op::Vmadn, 0, 2, 1, 0);
            for (unsigned i = 0; i < 8; ++i) {
                s.carry[i] = (vco >> i) & 1;
                s.not_equal[i] = (vco >> (8 + i)) & 1;
                s.compare[i] = (vcc >> i) & 1;
                s.clip[i] = (vcc >> (8 + i)) & 1;
                s.extension[i] = (vce >> i) & 1;
            }
            run(c.op, 3, c.vs, 2, c.e);
            // Indexing kOps by the enumerator works because the table lists the operations in the
            // order of Op.
            const std::string label = std::string(rsptest::kOps[static_cast<int>(c.op)].name) +
                                      " e=" + std::to_string(c.e) + " round " + std::to_string(round);
            for (unsigned i = 0; i < 8; ++i) {
                // A row holds vd and the three slices at 16 bytes each, then three flag words. The
                // first mismatch ends the test, because later rows could inherit the error.
                ASSERT_EQ(memory.dmem_u16(row + 2 * i), s.v[3][i]) << label << " vd lane " << i;
                ASSERT_EQ(memory.dmem_u16(row + 16 + 2 * i), s.acc_high[i]) << label << " high lane " << i;
                ASSERT_EQ(memory.dmem_u16(row + 32 + 2 * i), s.acc_mid[i]) << label << " middle lane " << i;
                ASSERT_EQ(memory.dmem_u16(row + 48 + 2 * i), s.acc_low[i]) << label << " low lane " << i;
            }
            std::uint32_t got_vco = 0;
            std::uint32_t got_vcc = 0;
            std::uint32_t got_vce = 0;
            for (unsigned i = 0; i < 8; ++i) {
                got_vco |= (s.carry[i] ? 1u << i : 0u) | (s.not_equal[i] ? 0x100u << i : 0u);
                got_vcc |= (s.compare[i] ? 1u << i : 0u) | (s.clip[i] ? 0x100u << i : 0u);
                got_vce |= s.extension[i] ? 1u << i : 0u;
            }
            // VCO and VCC read back sign-extended.
            EXPECT_EQ(memory.dmem_u32(row + 64), static_cast<std::uint32_t>(static_cast<std::int16_t>(got_vco)))
                << label;
            EXPECT_EQ(memory.dmem_u32(row + 68), static_cast<std::uint32_t>(static_cast<std::int16_t>(got_vcc)))
                << label;
            EXPECT_EQ(memory.dmem_u32(row + 72), got_vce) << label;
            // Rows are 80 bytes apart, of which 76 are compared. The 48 cases end at 0xF40, within
            // the 4 KiB of data memory.
            row += 80;
        }
    }
}

} // namespace
